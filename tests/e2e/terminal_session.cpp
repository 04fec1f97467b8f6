/*
 * Runs a command in a detached tmux session and steers it with one tmux command line per action:
 * keys go in through send-keys, the picture comes back through capture-pane. An object's socket
 * name holds the process id and a counter, which gives it a tmux server of its own. The
 * constructor starts that server and the destructor kills it. Waiting is done by polling the
 * captured screen.
 */
#include "tests/e2e/terminal_session.h"

#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <thread>

namespace {

// Single-quoted for sh.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char ch : text) {
        if (ch == '\'') {
            // Ends the quoted part, adds an escaped quote and opens a new part: a'b becomes
            // 'a'\''b'.
            out += "'\\''";
        } else {
            out += ch;
        }
    }
    return out + "'";
}

int next_session = 0;

}  // namespace

bool tmux_available() {
    return std::system("tmux -V >/dev/null 2>&1") == 0;
}

TerminalSession::TerminalSession(const std::string& command, int width,
                                 int height)
    : socket_("product-test-" + std::to_string(getpid()) + "-" +
              std::to_string(next_session++)) {
    // The empty configuration file keeps the user's own tmux settings out of the test.
    tmux("-f /dev/null new-session -d -s main -x " + std::to_string(width) +
         " -y " + std::to_string(height) + " " + quoted(command));
    // The pane keeps its last screen after the command has ended, so it can still be captured.
    tmux("set-option -g remain-on-exit on");
}

TerminalSession::~TerminalSession() {
    tmux("kill-server");
}

std::string TerminalSession::tmux(const std::string& arguments) {
    // Error messages are dropped, so a tmux command that fails mostly shows as empty output.
    const std::string command =
        "tmux -L " + socket_ + " " + arguments + " 2>/dev/null";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        std::size_t count = 0;
        while ((count = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
            output.append(chunk, count);
        }
        pclose(pipe);
    }
    return output;
}

void TerminalSession::send_keys(const std::vector<std::string>& keys) {
    std::string arguments = "send-keys -t main";
    for (const std::string& key : keys) {
        arguments += " " + quoted(key);
    }
    tmux(arguments);
}

void TerminalSession::send_text(const std::string& text) {
    // With -l a text such as Enter is typed letter by letter instead of being taken for a key's
    // name.
    tmux("send-keys -t main -l " + quoted(text));
}

void TerminalSession::send_bytes(const std::string& hex) {
    tmux("send-keys -t main -H " + hex);
}

std::vector<std::string> TerminalSession::screen() {
    std::vector<std::string> rows;
    std::istringstream in(tmux("capture-pane -p -t main"));
    for (std::string row; std::getline(in, row);) {
        rows.push_back(row);
    }
    return rows;
}

bool TerminalSession::wait_for(
    const std::function<bool(const std::vector<std::string>&)>& ready,
    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The screen is looked at once even when the timeout is zero.
    do {
        if (ready(screen())) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

bool TerminalSession::wait_for_text(const std::string& text,
                                    std::chrono::milliseconds timeout) {
    return wait_for(
        [&](const std::vector<std::string>& rows) {
            for (const std::string& row : rows) {
                if (row.find(text) != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        timeout);
}

std::pair<int, int> TerminalSession::cursor() {
    std::istringstream in(
        tmux("display-message -p -t main '#{cursor_x} #{cursor_y}'"));
    // Both stay -1 when tmux prints nothing.
    int x = -1;
    int y = -1;
    in >> x >> y;
    return {x, y};
}

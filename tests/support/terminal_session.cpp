/*
 * Runs a program inside a tmux server that belongs to one object, and talks to it through short
 * tmux commands. The constructor starts the server on a socket name of its own, and tmux() puts
 * that name in front of later commands, so they reach the same server until the destructor ends
 * it. Input goes out as send-keys; screen rows, cursor and terminal name come back as printed
 * output. tmux takes up input and sizes in its own time, so a caller sends first and then polls
 * for the result.
 */
#include "tests/support/terminal_session.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "tests/support/child_process.h"

namespace test_support {

namespace {

// Joined with the process id in the socket name, so that neither two sessions of one process nor
// two test processes share a server. The increment takes no lock: sessions are to be constructed
// from one thread.
int next_session = 0;

}  // namespace

// sh has no escape inside single quotes, so a quote in the text closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'. Empty text becomes '', which sh still takes as
// an argument.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char ch : text) {
        if (ch == '\'') {
            out += "'\\''";
        } else {
            out += ch;
        }
    }
    return out + "'";
}

std::string trimmed(std::string text) {
    // For text that is empty or all blanks the search gives npos, and npos + 1 wraps to 0, so
    // everything is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

bool tmux_available() {
    return first_output_line({"tmux", "-V"}).has_value();
}

TerminalSession::TerminalSession(const std::string& command, int width,
                                 int height)
    : socket_("product-test-" + std::to_string(getpid()) + "-" +
              std::to_string(next_session++)) {
    // The empty configuration keeps the user's own tmux settings out of the tests, and -d is
    // needed because there is no terminal to attach.
    tmux({"-f", "/dev/null", "new-session", "-d", "-s", "main", "-x",
          std::to_string(width), "-y", std::to_string(height), command});
    // Keeps the pane after its program ends, so that the last screen can still be captured. The
    // option needs a running server, hence its place after new-session.
    tmux({"set-option", "-g", "remain-on-exit", "on"});
}

TerminalSession::~TerminalSession() {
    tmux({"kill-server"});
}

std::string TerminalSession::tmux(const std::vector<std::string>& arguments) {
    ChildPlan plan;
    plan.program = "tmux";
    // The socket option belongs to tmux itself and has to stand before the command name.
    plan.arguments = {"-L", socket_};
    plan.arguments.insert(plan.arguments.end(), arguments.begin(),
                          arguments.end());
    plan.error = Stream::Null;
    plan.timeout = std::chrono::milliseconds(10000);
    return run_child(plan).output;
}

void TerminalSession::send_keys(const std::vector<std::string>& keys) {
    std::vector<std::string> arguments = {"send-keys", "-t", "main"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    tmux(arguments);
}

void TerminalSession::send_text(const std::string& text) {
    // With -l the text is typed as it stands: "Enter" gives five letters, not the key.
    tmux({"send-keys", "-t", "main", "-l", text});
}

void TerminalSession::send_bytes(const std::string& hex) {
    std::vector<std::string> arguments = {"send-keys", "-t", "main", "-H"};
    std::istringstream pairs(hex);
    for (std::string pair; pairs >> pair;) {
        arguments.push_back(pair);
    }
    tmux(arguments);
}

bool TerminalSession::resize(int width, int height) {
    tmux({"resize-window", "-t", "main", "-x", std::to_string(width), "-y",
          std::to_string(height)});
    std::string name =
        tmux({"display-message", "-p", "-t", "main", "#{pane_tty}"});
    // The printed name ends in a newline, which would make open fail.
    name.erase(name.find_last_not_of('\n') + 1);
    // tmux passes a new size on to the pane in its own time.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        // O_NOCTTY keeps the pane's terminal from becoming the controlling terminal of the test
        // process.
        const int terminal = open(name.c_str(), O_RDONLY | O_NOCTTY);
        winsize size = {};
        const bool known =
            terminal >= 0 && ioctl(terminal, TIOCGWINSZ, &size) == 0;
        if (terminal >= 0) {
            close(terminal);
        }
        if (known && size.ws_col == width && size.ws_row == height) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

std::vector<std::string> TerminalSession::screen() {
    std::vector<std::string> rows;
    std::istringstream in(tmux({"capture-pane", "-p", "-t", "main"}));
    for (std::string row; std::getline(in, row);) {
        rows.push_back(row);
    }
    return rows;
}

bool TerminalSession::wait_for(
    const std::function<bool(const std::vector<std::string>&)>& ready,
    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it gets one try even with a timeout of zero.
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
    std::istringstream in(tmux(
        {"display-message", "-p", "-t", "main", "#{cursor_x} #{cursor_y}"}));
    // Empty output leaves both at -1, which is no cursor position.
    int x = -1;
    int y = -1;
    in >> x >> y;
    return {x, y};
}

}  // namespace test_support

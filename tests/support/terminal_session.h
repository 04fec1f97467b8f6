// A program running in a tmux session of its own: keys go in with
// send-keys, the screen comes out with capture-pane. Every tmux command is
// bounded in time.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class TerminalSession {
  public:
    // Runs `command` with sh in a detached session of width × height.
    TerminalSession(const std::string& command, int width = 80,
                    int height = 24);
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // tmux key names ("Enter", "Left", "KPEnter", "C-y") or literal text.
    void send_keys(const std::vector<std::string>& keys);
    void send_text(const std::string& text);
    // Raw bytes, as hexadecimal pairs ("1b 5b 48").
    void send_bytes(const std::string& hex);

    // The window takes a new size, as a user's terminal window is resized;
    // true once the pane's terminal has it, so that its foreground job has
    // been sent SIGWINCH before any key typed from then on.
    bool resize(int width, int height);

    std::vector<std::string> screen();
    // Polls the screen until `ready` holds; false at the deadline.
    bool wait_for(
        const std::function<bool(const std::vector<std::string>&)>& ready,
        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    bool wait_for_text(
        const std::string& text,
        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    // The cursor's 0-based column and row.
    std::pair<int, int> cursor();

  private:
    std::string tmux(const std::vector<std::string>& arguments);
    std::string socket_;
};

bool tmux_available();

// The text without the blanks at its end, as a screen row is compared.
std::string trimmed(std::string text);

// `text` in single quotes for sh.
std::string quoted(const std::string& text);

}  // namespace test_support

// Wine's console window under a virtual X server of the test process's own:
// the X server, the X keyboard as each case starts it, and one console
// window with the program running in it, typed at through X (xdotool) and
// read through a helper attached to the console. Every step is bounded in
// time; whatever a case starts ends with the case.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/console_scripts.h"

namespace wine {

// Xvfb on a display it picks itself, so that it meets no other X server of
// the machine. It does not reset when its last client leaves, which would
// undo the keyboard layout a case sets.
class XServer {
  public:
    bool start(std::string* failure);
    void stop();
    const std::string& display() const { return display_; }

    // An X client's command (xdotool, setxkbmap, xset) on this display;
    // true when it ended with 0 in time. Its output goes to `output`.
    bool run(const std::vector<std::string>& command,
             std::string* output = nullptr) const;

    // The layout of the X keyboard, with Num Lock on, as a case starts.
    bool reset_keyboard(const std::string& layout, std::string* failure) const;

  private:
    std::unique_ptr<test_support::Child> server_;
    std::string display_;
};

XServer& x_server();

// What the helper reads of the console: every row of the screen buffer
// (its bytes, trailing blanks aside), the cursor and the visible window.
struct WindowScreen {
    test_support::ScreenShot shot;
    int window_top = 0;
    int window_bottom = 0;
    int width = 0;
    int height = 0;
};

struct WindowLaunch {
    std::string program;  // Linux path of the Windows program
    int start_row = 0;
    // The screen buffer's size; unset: the console's own (80 x 150).
    std::optional<std::pair<int, int>> size;
    bool output_redirected = false;  // standard output to out.txt
};

// One console window with its program. The runner keeps the console after
// the program's end, until the object goes.
class ConsoleWindow {
  public:
    ConsoleWindow(const WindowLaunch& launch,
                  const std::filesystem::path& folder);
    ~ConsoleWindow();
    ConsoleWindow(const ConsoleWindow&) = delete;
    ConsoleWindow& operator=(const ConsoleWindow&) = delete;

    // The window is there, has the keyboard, and the reader is attached.
    bool open(std::string* failure);

    bool send(const test_support::WindowInput& input, std::string* failure);
    // Once the program has taken every key (or has ended) and the screen
    // has been still for a moment.
    std::optional<WindowScreen> read(std::string* failure);

    // The program's full exit code, once it has ended.
    std::optional<std::uint32_t> exit_code() const;
    const std::filesystem::path& output_file() const { return output_; }
    // What the runner and the reader said on standard error.
    std::string errors() const;

  private:
    bool request(const std::string& line, const std::string& last_line,
                 std::string* answer, std::string* failure);
    bool xdotool(const std::vector<std::string>& arguments,
                 std::string* failure) const;
    // The X window of this console, when there is one yet.
    bool find_window(std::string* found) const;

    std::filesystem::path folder_;
    std::filesystem::path exit_;
    std::filesystem::path ready_;
    std::filesystem::path release_;
    std::filesystem::path output_;
    std::string title_;
    std::string window_;
    unsigned long runner_id_ = 0;
    unsigned long program_id_ = 0;
    std::unique_ptr<test_support::Child> runner_;
    std::unique_ptr<test_support::Child> reader_;
    std::size_t answered_ = 0;
};

// Windows' name for a Linux path, through Wine's drive Z:.
std::string windows_path(const std::filesystem::path& path);

}  // namespace wine

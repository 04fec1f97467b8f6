// Keys typed at the product's final wait and what the screen shows after
// each, as one table that every suite plays on its own console: the Linux
// program in tmux, the Windows program under Wine in tmux, and the Windows
// program in Wine's console window under a virtual X server.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/terminal_session.h"

namespace test_support {

// The data every script runs on, and the results it leaves.
extern const std::string ScriptData;
extern const std::string ScriptResults;

// A key event put straight into a console's input queue: a press and its
// release, with the fields no keyboard layout gives together.
struct CraftedKey {
    std::uint16_t virtual_key = 0;
    std::uint16_t scan_code = 0;
    std::uint8_t character = 0;
    std::uint32_t control_state = 0;
};

// How a console window gets the same input, through the X keyboard and
// mouse or into its input queue.
struct WindowInput {
    enum class Kind {
        None,     // no way in a window; the script says why
        Text,     // typed as it stands
        Keys,     // xdotool key names, typed one after another
        AltCode,  // keypad digits typed with an Alt key held, then Alt let go
        Click,    // the left mouse button, inside the window
        Crafted,  // a crafted key event
    };
    Kind kind = Kind::None;
    std::string value = {};  // the text, the key names, the keypad digits
    bool right_alt = false;  // an Alt code typed with the right Alt key
    CraftedKey crafted = {};
};

// One input, as a terminal gets it and as a console window gets it.
struct Keystrokes {
    enum class Kind { None, Text, Keys, Bytes };
    Kind kind = Kind::Text;
    std::string value = {};  // literal text, a tmux key name, hex byte pairs
    WindowInput window = {};
};

struct ScriptStep {
    const char* what = "";
    std::vector<Keystrokes> typed = {};
    // The screen's rows from the one the program starts on (trailing blanks
    // aside), and where the cursor then stands, counted from the cell the
    // program starts at. A terminal shows text, a window the bytes of its
    // screen buffer (code page 437): they differ past ASCII.
    std::vector<std::string> rows = {};
    int column = 0;
    int row = 0;
    // Where rows[0] is, counted from the start row: above it once the
    // screen has moved up.
    int first_row = 0;
};

struct ConsoleScript {
    const char* name = "";
    std::vector<ScriptStep> steps = {};
    // Ends the line and the run once the steps are done.
    Keystrokes end = {
        Keystrokes::Kind::Keys, "Enter", {WindowInput::Kind::Keys, "Return"}};
    int width = 80;
    int height = 24;
    // The rows hold only when the program starts at the top left cell.
    bool from_top_left = false;
    // Standard output goes to a file, which stays empty.
    bool output_redirected = false;
    // The end key is the terminal's interrupt key, which stays on for this
    // script: the run ends at once with ScriptLaunch::interrupted_exit, its
    // results written before the wait.
    bool ends_by_interrupt = false;
    // Why a player cannot play the script, if it cannot: no terminal at
    // all, Wine's terminal console, a console window.
    const char* not_in_terminal = nullptr;
    const char* not_in_wine_terminal = nullptr;
    const char* not_in_window = nullptr;

    // In a console window: the X keyboard layout the console starts with,
    // the row of its screen buffer the program starts on, and what the
    // screen shows once the run is over (a window outlives the run; the
    // terminal players do not look).
    const char* window_layout = "us";
    int window_start_row = 0;
    std::optional<ScriptStep> after_end = std::nullopt;
};

extern const std::vector<ConsoleScript> ConsoleScripts;

void PrintTo(const ConsoleScript& script, std::ostream* out);
std::string script_name(const testing::TestParamInfo<ConsoleScript>& info);

// Where the program starts: the text in front of it on its row (a shell's
// prompt), and that row.
struct ScreenOrigin {
    std::string before;
    int row = 0;
};

// A screen as a player reads it: every row, trailing blanks aside, and the
// cursor's 0-based column and row.
struct ScreenShot {
    std::vector<std::string> rows;
    int column = 0;
    int row = 0;
};

// The shot shows the step's rows and cursor.
bool shows_step(const ScreenShot& shot, const ScriptStep& step,
                const ScreenOrigin& origin);
// The cursor a step asks for, on the screen.
std::pair<int, int> expected_cursor(const ScriptStep& step,
                                    const ScreenOrigin& origin);
// Every row behind a bar, for a failure's message; bytes past ASCII in hex.
std::string screen_text(const ScreenShot& shot);

void send(TerminalSession& terminal, const Keystrokes& keys);

// Asks `ready` every 20 ms until it holds; false once `timeout` has passed.
bool wait_until(const std::function<bool()>& ready,
                std::chrono::milliseconds timeout);

// The console has set the terminal named in `tty_file` (as `tty` wrote
// it) up for single keys without echo: keys typed from then on reach the
// program, and what echoes is its own.
bool reads_keys(const std::filesystem::path& tty_file);

// The file's one line, once it is whole: without its line end.
std::optional<std::string> line_in(const std::filesystem::path& path);

// Every row of the screen, each behind a bar, for a failure's message.
std::string screen_text(TerminalSession& terminal);

// Waits until the screen and the cursor are as the step says.
testing::AssertionResult shows(TerminalSession& terminal,
                               const ScriptStep& step,
                               const ScreenOrigin& origin);

// Types every step's keys and checks the screen after each; `running`
// tells whether the program still runs, which it must after every step.
testing::AssertionResult play(TerminalSession& terminal,
                              const ConsoleScript& script,
                              const ScreenOrigin& origin,
                              const std::function<bool()>& running);

// How a suite starts the program in a tmux session of its own.
struct ScriptLaunch {
    // The shell's current folder, where its files go: tty.txt (the
    // terminal's name), exit (the program's exit code), out.txt (standard
    // output, when the script redirects it).
    std::filesystem::path folder;
    std::string setup;    // shell commands that run before the program
    std::string program;  // the program's command line for sh
    // Printed in front of the program, unless the script wants the top
    // left cell.
    std::string prompt;
    // Where the results file is to be found once the run is over.
    std::filesystem::path results;
    // The exit code the shell reports for a run that Ctrl+C ended.
    std::string interrupted_exit = {};
};

// Starts the program, waits until its console reads keys (the terminal in
// raw modes), plays the script and types its end; the program must end
// with exit code 0 (or the launch's interrupted_exit), leave ScriptResults
// and write nothing to a redirected standard output.
testing::AssertionResult run_script(const ConsoleScript& script,
                                    const ScriptLaunch& launch);

}  // namespace test_support

// Keys typed at the product's final wait and what the screen shows after
// each, as one table that every suite plays on its own terminal (the Linux
// program in tmux, or the Windows program under Wine in tmux).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/terminal_session.h"

namespace test_support {

// The data every script runs on, and the results it leaves.
extern const std::string ScriptData;
extern const std::string ScriptResults;

// One input to the terminal.
struct Keystrokes {
    enum class Kind { Text, Keys, Bytes };
    Kind kind = Kind::Text;
    std::string value = {};  // literal text, a tmux key name, hex byte pairs
};

struct ScriptStep {
    const char* what = "";
    std::vector<Keystrokes> typed = {};
    // The screen's rows from the one the program starts on (trailing blanks
    // aside), and where the cursor then stands, counted from the cell the
    // program starts at.
    std::vector<std::string> rows = {};
    int column = 0;
    int row = 0;
};

struct ConsoleScript {
    const char* name = "";
    std::vector<ScriptStep> steps = {};
    // Ends the line and the run once the steps are done.
    Keystrokes end = {Keystrokes::Kind::Keys, "Enter"};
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
    // Why the script cannot pass under Wine, if it cannot.
    const char* not_under_wine = nullptr;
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

void send(TerminalSession& terminal, const Keystrokes& keys);

// Asks `ready` every 20 ms until it holds; false once `timeout` has passed.
bool wait_until(const std::function<bool()>& ready,
                std::chrono::milliseconds timeout);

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

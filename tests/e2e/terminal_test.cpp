// The shared console scripts with the Linux program in tmux: after a shell
// prompt, so that the echo must start where the shell's cursor stood. Then
// what only a shell in front of the program shows: keys typed before the
// program starts, a stop and `fg` in an interactive shell, and the window
// resized during the wait.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/console_scripts.h"
#include "tests/support/file_names.h"
#include "tests/support/files.h"
#include "tests/support/terminal_session.h"

namespace {

using namespace test_support;
using std::chrono::milliseconds;

// Drive G: with the data file, and a folder for the shell's own
// files outside it.
class NativeTerminal : public testing::Test {
  protected:
    void SetUp() override {
        if (!tmux_available()) {
            GTEST_SKIP() << "tmux is not installed";
        }
        std::filesystem::create_directories(program_folder());
        ASSERT_TRUE(
            write_file(program_folder() / test_support::DataName, ScriptData));
    }

    std::filesystem::path program_folder() const {
        return place_.drive() / test_support::ProgramFolder;
    }

    // The program's command line for sh.
    std::string program() const {
        return "env " + quoted(place_.variable()) + " " + quoted(PRODUCT_BATCH);
    }

    // After the end key: the run ends by itself with 0 and leaves the
    // script's results.
    void expect_clean_end(TerminalSession& terminal) const {
        const std::filesystem::path exit_file = folder_.path() / "exit";
        ASSERT_TRUE(wait_until([&] { return line_in(exit_file).has_value(); },
                               milliseconds(10000)))
            << "still running; screen:\n"
            << screen_text(terminal);
        EXPECT_EQ(line_in(exit_file), "0");
        EXPECT_EQ(read_file(program_folder() / test_support::ResultsName),
                  ScriptResults);
    }

    DrivePrefix place_{"product-terminal"};
    ScratchFolder folder_{"product-terminal-shell"};
};

class NativeConsole : public NativeTerminal,
                      public testing::WithParamInterface<ConsoleScript> {};

TEST_P(NativeConsole, PlaysTheScript) {
    if (GetParam().not_in_terminal != nullptr) {
        GTEST_SKIP() << GetParam().not_in_terminal;
    }
    const ScriptLaunch launch = {
        .folder = folder_.path(),
        .setup = "",
        .program = program(),
        .prompt = "prompt> ",
        .results = program_folder() / test_support::ResultsName,
        // SIGINT, as a shell reports it.
        .interrupted_exit = "130"};
    EXPECT_TRUE(run_script(GetParam(), launch));
}

INSTANTIATE_TEST_SUITE_P(Scripts, NativeConsole,
                         testing::ValuesIn(ConsoleScripts), script_name);

// Enter typed while the shell still runs what comes before the program: the
// terminal, still editing lines itself, holds it as a line feed, and the
// program that takes the terminal over then finds it as the first key. The
// shell waits for the test's word (the file go) instead of a while, so that
// the Enter is surely in before the program starts.
TEST_F(NativeTerminal, AnEnterTypedBeforeStartUpEndsTheWait) {
    const std::filesystem::path folder = folder_.path();
    TerminalSession terminal(
        "cd " + quoted(folder.string()) +
        "; tty >tty.txt; until [ -e go ]; do sleep 0.05; done; " + program() +
        "; echo $? >exit");
    ASSERT_TRUE(
        wait_until([&] { return line_in(folder / "tty.txt").has_value(); },
                   milliseconds(30000)))
        << screen_text(terminal);
    terminal.send_keys({"Enter"});
    // The terminal's own echo of it: the cursor on the next row.
    ASSERT_TRUE(terminal.wait_for([&](const std::vector<std::string>&) {
        return terminal.cursor() == std::pair<int, int>{0, 1};
    })) << screen_text(terminal);
    ASSERT_FALSE(std::filesystem::exists(folder / "exit"));
    ASSERT_TRUE(write_file(folder / "go", ""));
    expect_clean_end(terminal);
}

// The shell waits for a command: its last row is the bare prompt.
bool prompt_shown(const std::vector<std::string>& rows) {
    const auto last = std::find_if(
        rows.rbegin(), rows.rend(),
        [](const std::string& row) { return !trimmed(row).empty(); });
    return last != rows.rend() && trimmed(*last) == "$";
}

// The program stopped during the wait, as another terminal, a debugger or
// the shell's own job control stops it, and brought back with `fg` in an
// interactive bash: it reads single keys again, and its echo goes on where
// the terminal's cursor stands after the shell's lines, each key once.
TEST_F(NativeTerminal, AfterAStopAndFgTheEchoGoesOnAtTheCursor) {
    if (!on_path("bash")) {
        GTEST_SKIP() << "bash is not installed";
    }
    const std::filesystem::path folder = folder_.path();
    const std::filesystem::path tty_file = folder / "tty.txt";
    for (const int stop : {SIGSTOP, SIGTSTP}) {
        SCOPED_TRACE(strsignal(stop));
        std::filesystem::remove(folder / "pid");
        std::filesystem::remove(folder / "exit");
        TerminalSession terminal(
            "cd " + quoted(folder.string()) +
                "; tty >tty.txt; exec env PS1='$ ' HISTFILE=/dev/null bash "
                "--norc --noprofile -i",
            200, 30);
        ASSERT_TRUE(terminal.wait_for(prompt_shown)) << screen_text(terminal);
        // The program's own process id, for the signal.
        terminal.send_text("sh -c 'echo $$ >pid; exec \"$@\"' sh " + program());
        terminal.send_keys({"Enter"});
        ASSERT_TRUE(wait_until(
            [&] {
                return line_in(folder / "pid").has_value() &&
                       reads_keys(tty_file);
            },
            milliseconds(30000)))
            << screen_text(terminal);
        terminal.send_text("abc");
        ASSERT_TRUE(terminal.wait_for_text("abc")) << screen_text(terminal);
        const int abc_row = terminal.cursor().second;
        const pid_t pid = std::stoi(*line_in(folder / "pid"));
        ASSERT_EQ(kill(pid, stop), 0);
        ASSERT_TRUE(terminal.wait_for_text("Stopped")) << screen_text(terminal);
        ASSERT_TRUE(terminal.wait_for(prompt_shown)) << screen_text(terminal);
        // `fg` ends with the job's exit code.
        const std::string fg = "fg; echo $? >exit";
        terminal.send_text(fg);
        terminal.send_keys({"Enter"});
        ASSERT_TRUE(wait_until([&] { return reads_keys(tty_file); },
                               milliseconds(10000)))
            << "no single keys after fg; screen:\n"
            << screen_text(terminal);
        // bash has written the job's command line under `fg`: the cursor
        // waits at the start of the next row.
        int row = -1;
        ASSERT_TRUE(
            terminal.wait_for([&](const std::vector<std::string>& rows) {
                const auto [x, y] = terminal.cursor();
                const auto typed =
                    std::find(rows.begin(), rows.end(), "$ " + fg);
                row = y;
                return x == 0 && typed != rows.end() &&
                       y > typed - rows.begin() + 1;
            }))
            << screen_text(terminal);
        terminal.send_text("XY");
        terminal.send_keys({"Home"});
        terminal.send_text("Z");
        EXPECT_TRUE(
            terminal.wait_for([&](const std::vector<std::string>& rows) {
                return static_cast<int>(rows.size()) > row &&
                       trimmed(rows[row]) == "ZY" &&
                       terminal.cursor() == std::pair<int, int>{1, row};
            }))
            << screen_text(terminal);
        // Nothing else of the keys anywhere: not on the row of the first
        // ones, not below.
        const std::vector<std::string> rows = terminal.screen();
        EXPECT_EQ(trimmed(rows[abc_row]), "abc") << screen_text(terminal);
        for (std::size_t below = row + 1; below < rows.size(); ++below) {
            EXPECT_EQ(trimmed(rows[below]), "") << screen_text(terminal);
        }
        terminal.send_keys({"Enter"});
        expect_clean_end(terminal);
        // The shell goes on below the line, over none of its own rows.
        EXPECT_TRUE(
            terminal.wait_for([&](const std::vector<std::string>& after) {
                return static_cast<int>(after.size()) > row + 1 &&
                       trimmed(after[row]) == "ZY" &&
                       trimmed(after[row + 1]) == "$" &&
                       std::equal(after.begin() + abc_row, after.begin() + row,
                                  rows.begin() + abc_row);
            }))
            << screen_text(terminal);
    }
}

// The window narrowed during the wait: what is typed past the new edge
// wraps there; widened again, the echo goes on right after the last key and
// wraps at the wide edge, with no gap.
TEST_F(NativeTerminal, AResizeDuringTheWaitWrapsAtTheNewWidth) {
    const std::filesystem::path folder = folder_.path();
    TerminalSession terminal("cd " + quoted(folder.string()) +
                                 "; tty >tty.txt; " + program() +
                                 "; echo $? >exit",
                             100, 24);
    ASSERT_TRUE(wait_until([&] { return reads_keys(folder / "tty.txt"); },
                           milliseconds(30000)))
        << screen_text(terminal);
    const std::string first = "0123456789";
    terminal.send_text(first);
    ASSERT_TRUE(terminal.wait_for_text(first)) << screen_text(terminal);
    ASSERT_TRUE(terminal.resize(60, 24));
    std::string typed;
    for (int i = 0; i < 70; ++i) {
        typed += static_cast<char>('a' + i % 26);
    }
    terminal.send_text(typed);
    EXPECT_TRUE(terminal.wait_for([&](const std::vector<std::string>& rows) {
        return rows.size() >= 2 &&
               trimmed(rows[0]) == first + typed.substr(0, 50) &&
               trimmed(rows[1]) == typed.substr(50) &&
               terminal.cursor() == std::pair<int, int>{20, 1};
    })) << screen_text(terminal);
    ASSERT_TRUE(terminal.resize(100, 24));
    const std::string wide = std::string(85, 'W');
    terminal.send_text(wide);
    EXPECT_TRUE(terminal.wait_for([&](const std::vector<std::string>& rows) {
        return rows.size() >= 3 &&
               trimmed(rows[1]) == typed.substr(50) + wide.substr(0, 80) &&
               trimmed(rows[2]) == wide.substr(80) &&
               terminal.cursor() == std::pair<int, int>{5, 2};
    })) << screen_text(terminal);
    terminal.send_keys({"Enter"});
    expect_clean_end(terminal);
}

}  // namespace

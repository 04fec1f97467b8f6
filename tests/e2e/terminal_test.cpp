// The shared console scripts with the Linux program in tmux: after a shell
// prompt, so that the echo must start where the shell's cursor stood. Then
// what only a shell in front of the program shows: keys typed before the
// program starts.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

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
    ASSERT_TRUE(wait_until([&] { return line_in(folder / "exit").has_value(); },
                           milliseconds(10000)))
        << "still running; screen:\n"
        << screen_text(terminal);
    EXPECT_EQ(line_in(folder / "exit"), "0");
    EXPECT_EQ(read_file(program_folder() / test_support::ResultsName),
              ScriptResults);
}

}  // namespace

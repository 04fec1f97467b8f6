// The shared console scripts with the Windows product under Wine, in a tmux
// session whose own command is the program, so that its screen starts at
// the top row, where Wine puts the cursor.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/console_scripts.h"
#include "tests/support/file_names.h"
#include "tests/support/files.h"
#include "tests/support/terminal_session.h"
#include "tests/wine/wine_session.h"

namespace {

using namespace test_support;

// `wine PRODUCT` with the session's variables, for sh. The run's bound is
// the script's own: its waits have deadlines, its tmux server goes at the
// end, which hangs the terminal up, and the session's wineserver -k ends
// whatever is left. Not timeout(1): it passes each Ctrl+C on to wine, which
// then meets two at once, as no user's does, and under Wine that can crash
// the program on its way out (exit code 139).
std::string wine_command() {
    std::string command = "env";
    for (const std::string& variable : wine::session().environment()) {
        command += " " + quoted(variable);
    }
    return command + " wine " + quoted(PRODUCT_EXE);
}

// Drive G: holds the data file alone; the shell's own files lie
// in a folder outside it.
class WineConsole : public testing::TestWithParam<ConsoleScript> {
  protected:
    void SetUp() override {
        if (!tmux_available()) {
            GTEST_SKIP() << "tmux is not installed";
        }
        ASSERT_TRUE(wine::session().hold_data_file(ScriptData));
    }

    static std::filesystem::path program_folder() {
        return wine::session().program_folder();
    }

    ScratchFolder folder_{"wine_console"};
};

// Wine leaves the terminal's signal keys on: Ctrl+Z and Ctrl+C must stay
// plain keys, except in the script that ends the run with Ctrl+C. Standard
// error stays on the terminal even when standard output is redirected:
// Wine's console draws on the terminal only when one of them is one.
TEST_P(WineConsole, PlaysTheScript) {
    const ConsoleScript& script = GetParam();
    if (script.not_in_terminal != nullptr) {
        GTEST_SKIP() << script.not_in_terminal;
    }
    if (script.not_in_wine_terminal != nullptr) {
        GTEST_SKIP() << script.not_in_wine_terminal;
    }
    const ScriptLaunch launch = {
        .folder = folder_.path(),
        .setup = "stty susp undef intr undef quit undef",
        .program = wine_command(),
        .prompt = "",
        .results = program_folder() / test_support::ResultsName,
        // STATUS_CONTROL_C_EXIT, of which the shell sees the low byte.
        .interrupted_exit = "58"};
    EXPECT_TRUE(run_script(script, launch));
}

INSTANTIATE_TEST_SUITE_P(Scripts, WineConsole,
                         testing::ValuesIn(ConsoleScripts), script_name);

}  // namespace

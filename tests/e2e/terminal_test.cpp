// The shared console scripts with the Linux program in tmux: after a shell
// prompt, so that the echo must start where the shell's cursor stood.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/console_scripts.h"
#include "tests/support/files.h"
#include "tests/support/terminal_session.h"

namespace {

using namespace test_support;

class NativeConsole : public testing::TestWithParam<ConsoleScript> {
  protected:
    void SetUp() override {
        if (!tmux_available()) {
            GTEST_SKIP() << "tmux is not installed";
        }
        std::filesystem::create_directories(program_folder());
        ASSERT_TRUE(write_file(program_folder() / "cinitele.dat", ScriptData));
    }

    std::filesystem::path program_folder() const {
        return place_.drive() / "Program";
    }

    DrivePrefix place_{"product-terminal"};
    ScratchFolder folder_{"product-terminal-shell"};
};

TEST_P(NativeConsole, PlaysTheScript) {
    const ScriptLaunch launch = {.folder = folder_.path(),
                                 .setup = "",
                                 .program = "env " + quoted(place_.variable()) +
                                            " " + quoted(PRODUCT_BATCH),
                                 .prompt = "prompt> ",
                                 .results = program_folder() / "vysledky.dat"};
    EXPECT_TRUE(run_script(GetParam(), launch));
}

INSTANTIATE_TEST_SUITE_P(Scripts, NativeConsole,
                         testing::ValuesIn(ConsoleScripts), script_name);

}  // namespace

// The shared console scripts with the Windows product in Wine's console
// window, as a Windows user meets it: keys come through the X keyboard of a
// virtual X server, the screen is read from the console's screen buffer.
// A runner gives the program the window and records its full exit code.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/support/console_scripts.h"
#include "tests/support/file_names.h"
#include "tests/support/files.h"
#include "tests/wine/window_session.h"
#include "tests/wine/wine_session.h"

namespace {

using namespace test_support;
using std::chrono::milliseconds;

// STATUS_CONTROL_C_EXIT, whole.
constexpr std::uint32_t InterruptedExit = 0xC000013A;

class WindowEnvironment : public testing::Environment {
  public:
    // The X server first: every Wine process of the run, the prefix's own
    // included, knows its display.
    void SetUp() override {
        std::string failure;
        ASSERT_TRUE(wine::x_server().start(&failure)) << failure;
        setenv("DISPLAY", wine::x_server().display().c_str(), 1);
        ASSERT_TRUE(wine::session().start(&failure)) << failure;
    }
    void TearDown() override {
        wine::session().stop();
        wine::x_server().stop();
    }
};

const testing::Environment* const Environment =
    testing::AddGlobalTestEnvironment(new WindowEnvironment);

// A step is shown once the screen holds its rows and cursor, and the
// window shows the cursor.
testing::AssertionResult window_shows(wine::ConsoleWindow& window,
                                      const ScriptStep& step,
                                      const ScreenOrigin& origin) {
    // Generous: a loaded machine slows Wine down a great deal.
    const auto deadline =
        std::chrono::steady_clock::now() + milliseconds(20000);
    std::string failure;
    for (;;) {
        const std::optional<wine::WindowScreen> screen = window.read(&failure);
        if (!screen) {
            return testing::AssertionFailure() << failure;
        }
        const bool visible = screen->shot.row >= screen->window_top &&
                             screen->shot.row <= screen->window_bottom;
        if (visible && shows_step(screen->shot, step, origin)) {
            return testing::AssertionSuccess();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            const std::pair<int, int> cursor = expected_cursor(step, origin);
            return testing::AssertionFailure()
                   << "after " << step.what << ": cursor at "
                   << screen->shot.column << "," << screen->shot.row
                   << ", expected " << cursor.first << "," << cursor.second
                   << "; the window shows rows " << screen->window_top << " to "
                   << screen->window_bottom << "; screen:\n"
                   << screen_text(screen->shot);
        }
    }
}

testing::AssertionResult play(wine::ConsoleWindow& window,
                              const ConsoleScript& script) {
    const ScreenOrigin origin = {"", script.window_start_row};
    std::string failure;
    for (const ScriptStep& step : script.steps) {
        for (const Keystrokes& keys : step.typed) {
            if (!window.send(keys.window, &failure)) {
                return testing::AssertionFailure()
                       << "at " << step.what << ": " << failure;
            }
        }
        testing::AssertionResult shown = window_shows(window, step, origin);
        if (!shown) {
            return shown;
        }
        if (window.exit_code()) {
            return testing::AssertionFailure()
                   << "the program ended after " << step.what;
        }
    }
    if (!window.send(script.end.window, &failure)) {
        return testing::AssertionFailure() << "the end key: " << failure;
    }
    if (!wait_until([&] { return window.exit_code().has_value(); },
                    milliseconds(10000))) {
        const std::optional<wine::WindowScreen> screen = window.read(&failure);
        return testing::AssertionFailure()
               << "still running after the end key; screen:\n"
               << (screen ? screen_text(screen->shot) : failure);
    }
    const std::uint32_t expected =
        script.ends_by_interrupt ? InterruptedExit : 0;
    if (*window.exit_code() != expected) {
        return testing::AssertionFailure()
               << "exit code " << *window.exit_code() << ", not " << expected;
    }
    if (script.after_end) {
        return window_shows(window, *script.after_end, origin);
    }
    return testing::AssertionSuccess();
}

// Drive G: holds the data file alone; the runner's files lie in a
// folder outside it.
class WindowConsole : public testing::TestWithParam<ConsoleScript> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(wine::session().hold_data_file(ScriptData));
    }

    static std::filesystem::path program_folder() {
        return wine::session().program_folder();
    }

    ScratchFolder folder_{"wine_window"};
};

TEST_P(WindowConsole, PlaysTheScript) {
    const ConsoleScript& script = GetParam();
    if (script.not_in_window != nullptr) {
        GTEST_SKIP() << script.not_in_window;
    }
    std::string failure;
    // X keeps the layout and Num Lock from case to case.
    ASSERT_TRUE(wine::x_server().reset_keyboard(script.window_layout, &failure))
        << failure;
    wine::WindowLaunch launch = {.program = PRODUCT_EXE,
                                 .start_row = script.window_start_row,
                                 .size = std::nullopt,
                                 .output_redirected = script.output_redirected};
    // A terminal's own size stands for the console's: only a script that
    // asks for another size gets one.
    const ConsoleScript defaults;
    if (script.width != defaults.width || script.height != defaults.height) {
        launch.size = {script.width, script.height};
    }
    wine::ConsoleWindow window(launch, folder_.path());
    ASSERT_TRUE(window.open(&failure)) << failure;
    EXPECT_TRUE(play(window, script)) << window.errors();
    EXPECT_EQ(read_file(program_folder() / test_support::ResultsName),
              ScriptResults);
    if (script.output_redirected) {
        EXPECT_EQ(read_file(window.output_file()), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, WindowConsole,
                         testing::ValuesIn(ConsoleScripts), script_name);

}  // namespace

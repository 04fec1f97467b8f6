// scripts/run-sample, the newcomer's first command, played in tmux with the
// Windows program that the Wine tests build: the terminal as a Windows
// console's keyboard for the run (Ctrl+\ a key, no echo of its own), the
// terminal's modes as before afterwards, and a run that made no results
// file saying so. One Wine prefix serves every case; the launcher is told
// to use it and the built program instead of building its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/console_scripts.h"
#include "tests/support/files.h"
#include "tests/support/terminal_session.h"

namespace {

using namespace test_support;
using std::chrono::milliseconds;

const std::filesystem::path Launcher =
    std::filesystem::path(PRODUCT_SOURCE_DIR) / "scripts" / "run-sample";

// The shown line that tells the program is about to start.
const std::string Started = "(Ctrl+C interrupts it).";

// A run of the launcher in a shell of its own terminal, which notes the
// terminal's name and modes before and after, and the launcher's exit code.
class Launch {
  public:
    explicit Launch(const std::string& variables)
        : terminal_("cd " + quoted(folder_.path().string()) +
                    " && tty >tty.txt && stty -g >before.txt; env -u DISPLAY " +
                    variables + " " + quoted(Launcher.string()) +
                    "; echo $? >exit.txt; stty -g >after.txt") {}

    TerminalSession& terminal() { return terminal_; }

    std::optional<std::string> file_line(const std::string& name) const {
        return line_in(folder_ / name);
    }

    // The terminal's own modes as they are now.
    std::optional<termios> modes() const {
        const std::optional<std::string> name = file_line("tty.txt");
        if (!name) {
            return std::nullopt;
        }
        const int descriptor = open(name->c_str(), O_RDONLY | O_NOCTTY);
        if (descriptor < 0) {
            return std::nullopt;
        }
        termios modes = {};
        const bool read = tcgetattr(descriptor, &modes) == 0;
        close(descriptor);
        return read ? std::optional<termios>(modes) : std::nullopt;
    }

    // The launcher's exit code, once it has ended.
    std::optional<std::string> wait_for_exit(milliseconds timeout) const {
        wait_until([&] { return file_line("after.txt").has_value(); }, timeout);
        return file_line("exit.txt");
    }

  private:
    ScratchFolder folder_{"run-sample-shell"};
    TerminalSession terminal_;
};

bool canonical(const std::optional<termios>& modes) {
    return modes && (modes->c_lflag & ICANON) != 0;
}

int rows_with(const std::vector<std::string>& rows, const std::string& text) {
    return static_cast<int>(
        std::count_if(rows.begin(), rows.end(), [&](const std::string& row) {
            return row.find(text) != std::string::npos;
        }));
}

class RunSample : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!tmux_available()) {
            skip_ = "tmux is not installed";
            return;
        }
        scratch_ = new ScratchFolder("run-sample");
        // Two attempts of at most 105 s each, as the Wine tests make theirs.
        ChildPlan plan;
        plan.program = (std::filesystem::path(PRODUCT_SOURCE_DIR) / "cmake" /
                        "wine-prefix")
                           .string();
        plan.arguments = {prefix().string()};
        plan.environment = {"WINE_PREFIX_ATTEMPTS=2",
                            "WINE_PREFIX_BOOT_SECONDS=75",
                            "WINE_PREFIX_SETTLE_SECONDS=30"};
        plan.output = Stream::Null;
        plan.timeout = milliseconds(240000);
        const ChildResult made = run_child(plan);
        if (!made.exited || made.exit_code != 0) {
            failure_ =
                "cmake/wine-prefix could not make a prefix: " + describe(made) +
                "\n" + made.error;
        }
    }

    static void TearDownTestSuite() {
        if (scratch_ != nullptr) {
            end_wineserver();
            delete scratch_;
            scratch_ = nullptr;
        }
    }

    void SetUp() override {
        if (!skip_.empty()) {
            GTEST_SKIP() << skip_;
        }
        ASSERT_TRUE(failure_.empty()) << failure_;
    }

    static std::filesystem::path work() { return scratch_->path() / "work"; }
    static std::filesystem::path prefix() { return work() / "prefix"; }

    // The next wine starts cold: the slow start of a newcomer's first run.
    static void end_wineserver() {
        ChildPlan plan;
        plan.program = "wineserver";
        plan.arguments = {"-k"};
        plan.environment = {"WINEPREFIX=" + prefix().string()};
        plan.output = Stream::Null;
        plan.error = Stream::Null;
        plan.timeout = milliseconds(20000);
        run_child(plan);
        plan.arguments = {"-w"};
        run_child(plan);
    }

    // The launcher's variables: the built program, the prefix, a bound.
    static std::string variables(const std::string& data = "") {
        std::string text = "RUN_SAMPLE_EXE=" + quoted(PRODUCT_EXE) +
                           " RUN_SAMPLE_WORK=" + quoted(work().string()) +
                           " RUN_SAMPLE_LIMIT=90";
        if (!data.empty()) {
            text += " RUN_SAMPLE_DATA=" + quoted(data);
        }
        return text;
    }

    static void expect_modes_kept(const Launch& launch) {
        const std::optional<std::string> before =
            launch.file_line("before.txt");
        ASSERT_TRUE(before.has_value());
        EXPECT_EQ(launch.file_line("after.txt"), before)
            << "stty -g differs after the run";
    }

    static inline ScratchFolder* scratch_ = nullptr;
    static inline std::string skip_;
    static inline std::string failure_;
};

// Keys typed while Wine still starts show once; Ctrl+\ does not end the
// run, which goes on taking keys and ends at Enter with 0. A terminal that
// echoed the keys itself leaves a stray first key behind them: Wine draws
// the program's echo by relative moves from where the terminal's echo left
// the cursor. Left and X then show the run going on without drawing over
// that place.
TEST_F(RunSample, EarlyKeysShowOnceAndCtrlBackslashIsAKey) {
    end_wineserver();
    Launch launch(variables());
    TerminalSession& terminal = launch.terminal();
    ASSERT_TRUE(terminal.wait_for_text(Started, milliseconds(60000)))
        << screen_text(terminal);
    ASSERT_TRUE(launch.modes().has_value());
    terminal.send_text("early");
    // Only keys that came before Wine took the terminal tell anything.
    if (!canonical(launch.modes())) {
        GTEST_SKIP() << "Wine took the terminal before the keys were typed";
    }
    ASSERT_TRUE(wait_until([&] { return !canonical(launch.modes()); },
                           milliseconds(60000)))
        << "Wine never took the terminal\n"
        << screen_text(terminal);
    terminal.send_keys({"C-\\", "Left", "Left", "Left", "Left", "Left"});
    terminal.send_text("X");
    ASSERT_TRUE(terminal.wait_for_text("Xarly"))
        << "the run did not go on after Ctrl+\\\n"
        << screen_text(terminal);
    const std::vector<std::string> rows = terminal.screen();
    EXPECT_EQ(rows_with(rows, "arly"), 1) << screen_text(terminal);
    const auto echo = std::find_if(
        rows.begin(), rows.end(),
        [](const auto& row) { return row.find("Xarly") != std::string::npos; });
    ASSERT_NE(echo, rows.end());
    EXPECT_EQ(trimmed(*echo), "Xarly") << screen_text(terminal);
    EXPECT_EQ(rows_with(rows, "Exit code"), 0) << screen_text(terminal);
    terminal.send_keys({"Enter"});
    EXPECT_EQ(launch.wait_for_exit(milliseconds(30000)), "0")
        << screen_text(terminal);
    EXPECT_TRUE(terminal.wait_for_text("Exit code: 0"))
        << screen_text(terminal);
    EXPECT_TRUE(
        terminal.wait_for_text("Results file G:\\Program\\vysledky.dat:"))
        << screen_text(terminal);
    expect_modes_kept(launch);
}

// A drive without the data file: the program stops with run-time error 3,
// and the launcher says that there are no results instead of failing to
// show them; its exit code is the program's.
TEST_F(RunSample, RunWithoutResultsSaysSo) {
    const ScratchFolder empty_drive("run-sample-drive");
    Launch launch(variables(empty_drive.path().string()));
    TerminalSession& terminal = launch.terminal();
    EXPECT_EQ(launch.wait_for_exit(milliseconds(60000)), "3")
        << screen_text(terminal);
    EXPECT_TRUE(terminal.wait_for_text("Runtime error 3 at 0x"))
        << screen_text(terminal);
    EXPECT_TRUE(terminal.wait_for_text("No results file was made"))
        << screen_text(terminal);
    EXPECT_EQ(rows_with(terminal.screen(), "cat:"), 0) << screen_text(terminal);
    expect_modes_kept(launch);
}

// --window needs a display; without one it says so before anything else.
TEST(RunSampleWindow, SaysThatItNeedsADisplay) {
    const struct {
        const char* name;
        std::vector<std::string> environment;
        const char* said;
    } cases[] = {
        {"no DISPLAY", {}, "DISPLAY is not set"},
        {"a display that is not there",
         {"DISPLAY=:57913"},
         "DISPLAY=:57913 does not answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildPlan plan;
        plan.program = "env";
        plan.arguments = {"-u", "DISPLAY"};
        for (const std::string& variable : c.environment) {
            plan.arguments.push_back(variable);
        }
        plan.arguments.push_back(Launcher.string());
        plan.arguments.push_back("--window");
        // Nothing may be built: a run that got that far is the fault.
        plan.environment = {"RUN_SAMPLE_EXE=/nonexistent/product-batch.exe"};
        plan.timeout = milliseconds(30000);
        const ChildResult result = run_child(plan);
        EXPECT_EQ(describe(result), "exit 2");
        EXPECT_NE(result.error.find("--window needs a display"),
                  std::string::npos)
            << result.error;
        EXPECT_NE(result.error.find(c.said), std::string::npos) << result.error;
        EXPECT_EQ(result.output, "");
    }
}

}  // namespace

// scripts/run-sample, the newcomer's first command, played in tmux or on a
// pseudo-terminal of the test's own with the Windows program that the Wine
// tests build: the terminal as a Windows console's keyboard for the run
// (Ctrl+\ a key, no echo of its own), the terminal's modes as before
// afterwards, a run that made no results file saying so, Ctrl+C at any
// moment ending the run as interrupted, and --window, under the console
// window tests' X server, leaving nothing typed in the terminal. One Wine
// prefix serves the cases in the terminal; the launcher is told to use it
// and the built program instead of building its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/console_scripts.h"
#include "tests/support/file_names.h"
#include "tests/support/files.h"
#include "tests/support/terminal_session.h"
#include "tests/wine/window_session.h"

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

bool same_modes(const termios& first, const termios& second) {
    return first.c_iflag == second.c_iflag && first.c_oflag == second.c_oflag &&
           first.c_cflag == second.c_cflag && first.c_lflag == second.c_lflag &&
           std::equal(std::begin(first.c_cc), std::end(first.c_cc),
                      std::begin(second.c_cc));
}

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
        plan.program = WINE_PREFIX_TOOL;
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
    static void end_wineserver() { end_wine(prefix()); }

    // Every process of the prefix ends, its wineserver included.
    static void end_wine(const std::filesystem::path& wine_prefix) {
        ChildPlan plan;
        plan.program = WINE_SETUP_TOOL;
        plan.arguments = {wine_prefix.string(), "end"};
        plan.output = Stream::Null;
        plan.error = Stream::Null;
        plan.timeout = milliseconds(60000);
        run_child(plan);
    }

    // The launcher's variables: the built program, the folder of the
    // prefix and the drive, a bound.
    static std::vector<std::string> variable_list(
        const std::string& data = "",
        const std::filesystem::path& folder = work()) {
        std::vector<std::string> list = {
            std::string("RUN_SAMPLE_EXE=") + PRODUCT_EXE,
            "RUN_SAMPLE_WORK=" + folder.string(), "RUN_SAMPLE_LIMIT=90"};
        if (!data.empty()) {
            list.push_back("RUN_SAMPLE_DATA=" + data);
        }
        return list;
    }

    // The same for a shell's command line.
    static std::string variables(const std::string& data = "") {
        std::string text;
        for (const std::string& variable : variable_list(data)) {
            const std::size_t name_end = variable.find('=') + 1;
            text += (text.empty() ? "" : " ") + variable.substr(0, name_end) +
                    quoted(variable.substr(name_end));
        }
        return text;
    }

    // The launcher on a pseudo-terminal of this process's own, in the
    // terminal's foreground: what it shows is read as it comes, so that a
    // key can be typed at a known moment after a line. With a display, it
    // runs the program in Wine's console window there.
    static ChildPlan launcher_plan(
        const std::vector<std::string>& variables = variable_list(),
        const std::string& display = "") {
        ChildPlan plan;
        plan.program = "env";
        if (display.empty()) {
            plan.arguments = {"-u", "DISPLAY", Launcher.string()};
        } else {
            plan.arguments = {"DISPLAY=" + display, Launcher.string(),
                              "--window"};
        }
        plan.environment = variables;
        plan.session = Session::OwnTerminal;
        plan.input = Stream::Terminal;
        plan.output = Stream::Terminal;
        plan.timeout = milliseconds(120000);
        return plan;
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
    EXPECT_TRUE(terminal.wait_for_text(std::string("Results file ") +
                                       test_support::ResultsPath + ":"))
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

// Ctrl+C at any moment after the launcher said that the program starts,
// from its first millisecond on, while Wine is still starting: the run
// ends as interrupted, with the code of a run that Ctrl+C ended, never 0
// and never as if nothing was pressed; the launcher itself fails nowhere,
// and the terminal's modes are as before. Also after a cold start of Wine
// (the newcomer's first run), and with SIGINT sent to the launcher alone,
// which Wine never sees.
TEST_F(RunSample, CtrlCAtAnyMomentEndsTheRunAsInterrupted) {
    const struct {
        int delay_ms;
        bool cold;
        bool to_launcher_alone;
    } cases[] = {
        {0, true, false},   {0, false, false},   {1, false, false},
        {2, false, false},  {5, false, false},   {10, true, false},
        {10, false, false}, {20, false, false},  {50, false, false},
        {100, true, false}, {300, false, false}, {1000, false, false},
        {0, false, true},   {50, false, true},   {1000, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.delay_ms) + " ms after the line" +
                     (c.cold ? ", Wine cold" : "") +
                     (c.to_launcher_alone ? ", to the launcher alone" : ""));
        if (c.cold) {
            end_wineserver();
        }
        Child launch(launcher_plan());
        ASSERT_TRUE(launch.wait_for_terminal(Started, milliseconds(60000)))
            << launch.terminal();
        std::this_thread::sleep_for(milliseconds(c.delay_ms));
        if (c.to_launcher_alone) {
            launch.signal(SIGINT);
        } else {
            launch.type("\x03");
        }
        // A lost Ctrl+C leaves the program waiting, and Enter then ends
        // it as a run that went well.
        const bool ended = launch.wait_for_exit(milliseconds(20000));
        EXPECT_TRUE(ended) << "the run went on after Ctrl+C";
        if (!ended) {
            launch.type("\r");
        }
        const ChildResult result = launch.finish();
        EXPECT_EQ(describe(result), "exit 58") << result.terminal;
        EXPECT_NE(result.terminal.find("Interrupted: exit code 0xC000013A"),
                  std::string::npos)
            << result.terminal;
        EXPECT_EQ(result.terminal.find("Exit code"), std::string::npos)
            << result.terminal;
        EXPECT_EQ(result.error.find(": line "), std::string::npos)
            << result.error;
        const std::optional<termios> after = launch.terminal_modes();
        ASSERT_TRUE(after.has_value());
        EXPECT_TRUE(same_modes(*after, launch.original_terminal_modes()));
    }
}

// Whether a process of the prefix runs the product: its command line names
// the program, its environment the prefix.
bool product_runs_in(const std::filesystem::path& wine_prefix) {
    const std::string variable = "WINEPREFIX=" + wine_prefix.string() + '\0';
    std::error_code failed;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc", failed)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::optional<std::string> command =
            read_file(entry.path() / "cmdline");
        const std::optional<std::string> environment =
            read_file(entry.path() / "environ");
        if (command && environment &&
            command->find("product-batch.exe") != std::string::npos &&
            ('\0' + *environment).find('\0' + variable) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// SIGTERM or SIGHUP for the launcher alone during the run: it ends with the
// signal's code, and the run with it, the terminal's modes as before.
TEST_F(RunSample, ASignalThatEndsTheLauncherEndsTheRun) {
    const struct {
        int number;
        const char* exit_code;
    } cases[] = {{SIGTERM, "exit 143"}, {SIGHUP, "exit 129"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.number));
        Child launch(launcher_plan());
        ASSERT_TRUE(launch.wait_for_terminal(Started, milliseconds(60000)))
            << launch.terminal();
        ASSERT_TRUE(wait_until([] { return product_runs_in(prefix()); },
                               milliseconds(60000)));
        launch.signal(c.number);
        launch.wait_for_exit(milliseconds(60000));
        const ChildResult result = launch.finish();
        EXPECT_EQ(describe(result), c.exit_code) << result.terminal;
        EXPECT_FALSE(product_runs_in(prefix())) << "the program runs on";
        EXPECT_EQ(result.error.find(": line "), std::string::npos)
            << result.error;
        const std::optional<termios> after = launch.terminal_modes();
        ASSERT_TRUE(after.has_value());
        EXPECT_TRUE(same_modes(*after, launch.original_terminal_modes()));
        end_wineserver();
    }
}

// The window that `wine start` opens for the program, by the title Wine
// gives it (the program's Windows path); empty while there is none.
std::string product_window() {
    std::string found;
    if (!wine::x_server().run(
            {"xdotool", "search", "--name", "product-batch\\.exe$"}, &found)) {
        return "";
    }
    return found.substr(0, found.find_first_not_of("0123456789"));
}

// --window: the program reads its window, and what is typed into the
// starting terminal meanwhile, while the launcher prepares the run (held
// here at the prefix's lock) or while the program runs, is neither echoed
// nor left for the shell to run afterwards. Ctrl+C typed there ends the
// run as interrupted, its window included.
TEST_F(RunSample, WindowRunLeavesNothingTypedInTheTerminal) {
    if (!on_path("Xvfb") || !on_path("xdotool")) {
        GTEST_SKIP() << "the console window needs Xvfb and xdotool";
    }
    std::string failure;
    ASSERT_TRUE(wine::x_server().start(&failure)) << failure;
    const struct {
        const char* name;
        bool interrupted;
        const char* said;
        const char* exit_code;
    } cases[] = {
        {"Enter in the window", false, "Exit code: 0", "exit 0"},
        {"Ctrl+C in the terminal", true, "Interrupted: exit code 0xC000013A",
         "exit 58"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder without a prefix, whose making waits for the lock.
        const ScratchFolder folder("run-sample-window");
        const std::filesystem::path prefix = folder / "prefix";
        const int lock =
            open((prefix.string() + ".lock").c_str(), O_CREAT | O_RDWR, 0644);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);
        Child launch(launcher_plan(variable_list("", folder.path()),
                                   wine::x_server().display()));
        const bool held = launch.wait_for_terminal("Creating a Wine prefix",
                                                   milliseconds(60000));
        launch.type("echo EARLY\r");
        close(lock);
        ASSERT_TRUE(held) << launch.terminal();
        ASSERT_TRUE(launch.wait_for_terminal("in Wine's console window",
                                             milliseconds(60000)))
            << launch.terminal();
        launch.type("echo TYPED\r");
        std::string window;
        EXPECT_TRUE(
            wait_until([&] { return !(window = product_window()).empty(); },
                       milliseconds(60000)))
            << launch.terminal();
        if (c.interrupted) {
            launch.type("\x03");
        } else if (!window.empty()) {
            EXPECT_TRUE(wine::x_server().run(
                {"xdotool", "windowfocus", "--sync", window, "key", "Return"}));
        }
        launch.wait_for_exit(milliseconds(60000));
        const std::optional<int> waiting = launch.terminal_input_waiting();
        const ChildResult result = launch.finish();
        EXPECT_EQ(describe(result), c.exit_code) << result.terminal;
        EXPECT_NE(result.terminal.find(c.said), std::string::npos)
            << result.terminal;
        EXPECT_EQ(result.terminal.find("EARLY"), std::string::npos)
            << result.terminal;
        EXPECT_EQ(result.terminal.find("TYPED"), std::string::npos)
            << result.terminal;
        EXPECT_EQ(waiting, 0) << "bytes left for the shell";
        EXPECT_TRUE(wait_until([] { return product_window().empty(); },
                               milliseconds(10000)))
            << "the program's window stays";
        const std::optional<termios> after = launch.terminal_modes();
        ASSERT_TRUE(after.has_value());
        EXPECT_TRUE(same_modes(*after, launch.original_terminal_modes()));
        end_wine(prefix);
    }
    wine::x_server().stop();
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

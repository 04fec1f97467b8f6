/*
 * Runs short shell scripts and forked functions as children and checks what comes back: how they
 * ended, what they wrote to each stream, and what passed over the terminal and the side channels.
 * Runs without a conversation go through run_child; the others hold a Child, exchange input,
 * signals or report bytes with it, and mostly end with finish() to get the result. Functions that
 * take SideChannels run in the forked copy, so they tell the test what they saw through report
 * bytes and exit codes instead of expectations. Waits for something that must happen are long and
 * end early, while waits that must fail are short because they are always sat out in full.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"

namespace {

using namespace test_support;
using std::chrono::milliseconds;

// The script is a single argument, so quotes and $ in it are for sh alone to interpret. Callers
// change the returned plan where its defaults (no input, output and error on pipes, no terminal)
// do not fit.
ChildPlan shell(const std::string& script) {
    ChildPlan plan;
    plan.program = "sh";
    plan.arguments = {"-c", script};
    return plan;
}

TEST(ChildRun, HowTheChildEnds) {
    struct Case {
        const char* script;
        std::string described;
        bool exited;
        int exit_code;
        int signal;
    };
    // $$ is the shell's own process id, so the signal ends the child itself and exit_code keeps
    // its -1. 255 is the largest code that fits the eight bits of an exit status.
    const Case cases[] = {
        {"exit 0", "exit 0", true, 0, 0},
        {"exit 3", "exit 3", true, 3, 0},
        {"exit 255", "exit 255", true, 255, 0},
        {"kill -TERM $$", "signal 15 (Terminated)", false, -1, SIGTERM},
        {"kill -TRAP $$", "signal 5 (Trace/breakpoint trap)", false, -1,
         SIGTRAP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const ChildResult result = run_child(shell(c.script));
        EXPECT_TRUE(result.started);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exited, c.exited);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.signal, c.signal);
        EXPECT_EQ(describe(result), c.described);
    }
}

TEST(ChildRun, AProgramThatIsNotThereExitsWith127) {
    ChildPlan plan;
    // Without a slash the name is searched on PATH. The failed search shows up as an ordinary exit
    // with 127, the code shells use for a command not found.
    plan.program = "no-such-program-here";
    const ChildResult result = run_child(plan);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 127);
}

TEST(ChildRun, StandardStreamsStayApart) {
    // The error text is written between two pieces of output, so streams that were mixed would
    // show it inside "outmore".
    const ChildResult result =
        run_child(shell("printf out; printf err >&2; printf more"));
    EXPECT_EQ(result.output, "outmore");
    EXPECT_EQ(result.error, "err");
    EXPECT_EQ(result.terminal, "");
}

// More than a pipe holds, both ways: neither side may wait for the other.
TEST(ChildRun, InputTextLargerThanAPipeComesBackWhole) {
    std::string text;
    // Each line holds a different number, so a lost, repeated or swapped block changes the text.
    // The loop ends on the size reached, not on the count.
    for (int i = 0; text.size() < 300000; ++i) {
        text += std::to_string(i) + "\n";
    }
    ChildPlan plan = shell("cat");
    plan.input = Stream::Pipe;
    plan.input_text = text;
    const ChildResult result = run_child(plan);
    EXPECT_EQ(describe(result), "exit 0");
    // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of 300000 bytes; only
    // the received size is shown.
    EXPECT_TRUE(result.output == text) << result.output.size() << " bytes";
}

TEST(ChildRun, WithoutInputTheChildReadsNothing) {
    // cat meets the end of input at once on /dev/null. If it waited for input instead, "end" would
    // not be printed before the deadline.
    const ChildResult result = run_child(shell("cat; echo end"));
    EXPECT_EQ(result.output, "end\n");
}

TEST(ChildRun, EnvironmentOverridesAndFolder) {
    ScratchFolder folder;
    ChildPlan plan = shell("printf '%s|%s|%s' \"$A\" \"$HOME\" \"$(pwd)\"");
    plan.environment = {"A=1", "HOME=/nowhere", "A=2"};
    plan.folder = folder.path().string();
    const ChildResult result = run_child(plan);
    // The expected folder is made canonical because the scratch path may lead through a symbolic
    // link, while the child's pwd is expected to give the resolved path.
    EXPECT_EQ(
        result.output,
        "2|/nowhere|" + std::filesystem::canonical(folder.path()).string());
}

TEST(ChildRun, StackLimit) {
    ChildPlan plan = shell("ulimit -s");
    // 8 << 20 is 8388608 bytes; ulimit -s counts in units of 1024 bytes and so prints 8192.
    plan.stack_limit = 8ul << 20;
    EXPECT_EQ(run_child(plan).output, "8192\n");
}

// The deadline ends the whole group, also what the child started.
TEST(ChildRun, TheDeadlineKillsTheProcessGroup) {
    ScratchFolder folder;
    const std::filesystem::path pid_file = folder / "pid";
    // $! is the process id of the background sleep. The second sleep keeps the shell itself busy
    // well past the 500 ms deadline.
    ChildPlan plan =
        shell("sleep 30 & echo $! >'" + pid_file.string() + "'; sleep 30");
    plan.timeout = milliseconds(500);
    const ChildResult result = run_child(plan);
    EXPECT_TRUE(result.timed_out);
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(describe(result), "timed out");
    const std::string pid = read_file(pid_file).value_or("");
    ASSERT_FALSE(pid.empty());
    // echo ended the id with a newline, which is cut off here: "1234\n" gives /proc/1234/stat.
    const std::string stat = "/proc/" + pid.substr(0, pid.size() - 1) + "/stat";
    bool gone = false;
    // Up to 200 looks 10 ms apart, about two seconds, since a killed process does not vanish at
    // the same moment as the shell that started it.
    for (int i = 0; i < 200 && !gone; ++i) {
        const std::string state = read_file(stat).value_or("");
        // The state letter follows the command name in parentheses, as in "1234 (sleep) Z 1". The
        // name may hold a ')' too, hence the search from the end. A missing file reads as empty
        // and counts as gone, as does a zombie, which is dead but not yet reaped; testing npos
        // first keeps compare from throwing.
        const std::size_t end = state.rfind(')');
        gone = end == std::string::npos || state.compare(end, 4, ") Z ") == 0;
        std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the background sleep outlived the deadline";
}

TEST(ChildRun, ATerminalStreamNeedsASessionWithATerminal) {
    ChildPlan plan = shell("exit 0");
    // The session stays Inherited, so there is no pseudo-terminal for this stream to go to.
    plan.output = Stream::Terminal;
    const ChildResult result = run_child(plan);
    EXPECT_FALSE(result.started);
    EXPECT_EQ(describe(result), "not started");
}

TEST(ChildRun, OnTheTerminal) {
    // stty and tty examine standard input, which is the terminal, while their answers go to the
    // output pipe. stty prints rows before columns, hence "30 100" for a plan of 100 columns and
    // 30 rows.
    ChildPlan plan = shell("stty size; tty; read line; echo \"[$line]\"");
    plan.session = Session::OwnTerminal;
    plan.input = Stream::Terminal;
    plan.columns = 100;
    plan.rows = 30;
    Child child(plan);
    ASSERT_TRUE(child.wait_for_output("/dev/pts/", milliseconds(5000)))
        << child.output();
    // In normal modes the terminal hands over input by whole lines, so the newline is what lets
    // read return.
    EXPECT_TRUE(child.type("abc\n"));
    EXPECT_TRUE(child.wait_for_output("[abc]", milliseconds(5000)));
    const ChildResult result = child.finish();
    EXPECT_EQ(describe(result), "exit 0");
    EXPECT_EQ(result.output.substr(0, 7), "30 100\n");
    // The terminal echoed what was typed, as a terminal in its normal modes.
    EXPECT_NE(result.terminal.find("abc"), std::string::npos);
}

// A function of the test in a child on the terminal: it asks for the
// cursor's position and reports the answer through the side channel,
// waiting for it up to `wait_ms`.
int ask_cursor_position(SideChannels side, int wait_ms) {
    // The standard streams of this child are not on the terminal, so it is opened as the
    // controlling terminal of the session.
    const int terminal = open("/dev/tty", O_RDWR);
    if (terminal < 0) {
        return 2;
    }
    termios modes = {};
    tcgetattr(terminal, &modes);
    // Taken and reported before cfmakeraw below changes the modes, so the test learns how the
    // terminal was set up for the child.
    const bool raw = (modes.c_lflag & (ICANON | ECHO)) == 0 &&
                     modes.c_cc[VINTR] == _POSIX_VDISABLE;
    if (write(side.report, &raw, 1) != 1) {
        return 3;
    }
    // The answer ends in R, not in a newline. In line mode poll would not see it as readable, and
    // echo would write it back to the terminal.
    cfmakeraw(&modes);
    tcsetattr(terminal, TCSANOW, &modes);
    if (write(terminal, "\x1b[6n", 4) != 4) {
        return 4;
    }
    char answer[16] = {};
    pollfd ready = {terminal, POLLIN, 0};
    ssize_t count = 0;
    if (poll(&ready, 1, wait_ms) > 0) {
        count = read(terminal, answer, sizeof answer);
    }
    // The length goes first so the test knows how many bytes to read next. It is at most 16 and
    // fits a char; a timeout or a failed read is sent as 0.
    const char size = static_cast<char>(count > 0 ? count : 0);
    if (write(side.report, &size, 1) != 1 ||
        write(side.report, answer, static_cast<std::size_t>(size)) != size) {
        return 5;
    }
    char go = 0;
    // The byte received becomes the exit code, so "\x07" gives exit 7, apart from the codes 2 to 6
    // that name the step that failed.
    return read(side.go, &go, 1) == 1 ? go : 6;
}

TEST(ChildRun, CursorQueriesAreAnsweredAsAsked) {
    struct Case {
        const char* what;
        bool raw;
        std::string answer;
    };
    const Case cases[] = {
        {"normal modes, a terminal that answers", false, "\x1b[5;10R"},
        {"raw modes, a terminal that never answers", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChildPlan plan;
        // No answer is awaited for a while only; one that comes ends the
        // wait at once.
        const int wait_ms = c.answer.empty() ? 300 : 10000;
        plan.body = [wait_ms](SideChannels side) {
            return ask_cursor_position(side, wait_ms);
        };
        plan.side_channels = true;
        plan.session = Session::OwnTerminal;
        plan.raw_terminal = c.raw;
        plan.cursor_answer = c.answer;
        Child child(plan);
        // Starts as the opposite of what is expected, so the check below holds only if the report
        // really overwrote it.
        bool raw = !c.raw;
        ASSERT_TRUE(child.read_report(&raw, 1, milliseconds(5000)));
        EXPECT_EQ(raw, c.raw);
        char size = -1;
        ASSERT_TRUE(child.read_report(&size, 1, milliseconds(5000)));
        std::string answer(static_cast<std::size_t>(size), '\0');
        // For the terminal that never answers this asks for 0 bytes, which has to succeed.
        ASSERT_TRUE(child.read_report(answer.data(), answer.size(),
                                      milliseconds(5000)));
        EXPECT_EQ(answer, c.answer);
        EXPECT_TRUE(child.send_go("\x07"));
        const ChildResult result = child.finish();
        EXPECT_EQ(describe(result), "exit 7");
        EXPECT_NE(result.terminal.find("\x1b[6n"), std::string::npos);
    }
}

int open_terminal(SideChannels) {
    // Exit 0 means there was no terminal to open, exit 1 that there was one.
    return open("/dev/tty", O_RDWR) < 0 ? 0 : 1;
}

TEST(ChildRun, AnOwnSessionWithoutTerminalHasNone) {
    ChildPlan plan;
    plan.body = open_terminal;
    plan.session = Session::Own;
    EXPECT_EQ(describe(run_child(plan)), "exit 0");
    // The same function again with only the session changed, which shows that the first result
    // came from the missing terminal and not from something else.
    plan.session = Session::OwnTerminal;
    EXPECT_EQ(describe(run_child(plan)), "exit 1");
}

// Reads the terminal until it ends; SIGHUP, which the hang-up sends, ends
// the child first unless it is ignored.
int read_until_hang_up(SideChannels side, bool ignore_hang_up) {
    // Must come before the report: once the test has read "r" it may hang up, and the signal has
    // to be ignored by then.
    if (ignore_hang_up) {
        signal(SIGHUP, SIG_IGN);
    }
    if (write(side.report, "r", 1) != 1) {
        return 2;
    }
    char byte = 0;
    // After a hang-up the read may return 0 or fail, and both count as the end. A byte that
    // arrives instead is reported as "k", which no case accepts.
    const bool ended = read(STDIN_FILENO, &byte, 1) <= 0;
    return write(side.report, ended ? "e" : "k", 1) == 1 ? 0 : 3;
}

TEST(ChildRun, AHangUpEndsTheTerminalOfTheChild) {
    struct Case {
        bool ignore_hang_up;
        std::string described;
        std::vector<std::string> reports;  // any of these
    };
    // The kernel wakes the reader before it sends SIGHUP, so a child that
    // takes the signal may still report the end first.
    const Case cases[] = {
        {true, "exit 0", {"re"}},
        {false, "signal 1 (Hangup)", {"r", "re"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.described);
        ChildPlan plan;
        plan.body = [&c](SideChannels side) {
            return read_until_hang_up(side, c.ignore_hang_up);
        };
        plan.side_channels = true;
        plan.session = Session::OwnTerminal;
        plan.input = Stream::Terminal;
        Child child(plan);
        char ready = 0;
        ASSERT_TRUE(child.read_report(&ready, 1, milliseconds(5000)));
        EXPECT_EQ(ready, 'r');
        // It goes on reading until the hang-up.
        EXPECT_FALSE(child.wait_for_exit(milliseconds(100)));
        child.hang_up();
        EXPECT_FALSE(child.type("x"));
        EXPECT_TRUE(child.wait_for_exit(milliseconds(5000)));
        std::string reports = "r";
        char last = 0;
        // Reports written before the child ended can still be read after it. The loop stops when
        // the channel ends, or after a second without a byte.
        while (child.read_report(&last, 1, milliseconds(1000))) {
            reports += last;
        }
        EXPECT_NE(std::find(c.reports.begin(), c.reports.end(), reports),
                  c.reports.end())
            << reports;
        EXPECT_EQ(describe(child.finish()), c.described);
    }
}

// A child of the child with the streams it inherits reads and writes the
// first child's.
int run_inheriting_streams(SideChannels) {
    ChildPlan plan = shell("cat; printf ' out'; printf ' err' >&2");
    plan.input = Stream::Inherited;
    plan.output = Stream::Inherited;
    plan.error = Stream::Inherited;
    const ChildResult result = run_child(plan);
    // The inner result holds no text, as its streams were not pipes; the test reads that text from
    // the outer child. 99 stands for an inner shell that did not exit by itself.
    return result.exited ? result.exit_code : 99;
}

TEST(ChildRun, InheritedStreamsAreTheParentsOwn) {
    ChildPlan plan;
    plan.body = run_inheriting_streams;
    plan.input = Stream::Pipe;
    plan.input_text = "in";
    const ChildResult result = run_child(plan);
    EXPECT_EQ(describe(result), "exit 0");
    EXPECT_EQ(result.output, "in out");
    EXPECT_EQ(result.error, " err");
}

TEST(ChildRun, ATalkOverPipes) {
    ChildPlan plan = shell("echo ready; read line; echo \"got $line\"");
    plan.input = Stream::Pipe;
    Child child(plan);
    ASSERT_TRUE(child.wait_for_output("ready", milliseconds(5000)));
    // The shell is blocked in read, so nothing more may appear before the line is sent.
    EXPECT_FALSE(child.wait_for_output("got", milliseconds(100)));
    EXPECT_TRUE(child.write_input("hi\n"));
    EXPECT_TRUE(child.wait_for_output("got hi\n", milliseconds(5000)));
    EXPECT_TRUE(child.wait_for_exit(milliseconds(5000)));
    EXPECT_EQ(describe(child.finish()), "exit 0");
}

TEST(ChildRun, ClosingInputEndsAReader) {
    ChildPlan plan = shell("cat >/dev/null; echo done");
    plan.input = Stream::Pipe;
    Child child(plan);
    // cat ends only at the end of its input, so the child must still be running while the pipe is
    // open.
    EXPECT_FALSE(child.wait_for_exit(milliseconds(200)));
    child.close_input();
    EXPECT_TRUE(child.wait_for_exit(milliseconds(5000)));
    const ChildResult result = child.finish();
    EXPECT_EQ(describe(result), "exit 0");
    EXPECT_EQ(result.output, "done\n");
}

TEST(ChildRun, AStopIsSeenAndAnEndIsNoStop) {
    ChildPlan plan = shell("read line; kill -STOP $$; exit 4");
    plan.input = Stream::Pipe;
    Child child(plan);
    // Waiting for input is no stop.
    EXPECT_FALSE(child.wait_for_stop(milliseconds(100)));
    EXPECT_TRUE(child.write_input("go\n"));
    EXPECT_TRUE(child.wait_for_stop(milliseconds(5000)));
    // A stopped process does not run on by itself; without SIGCONT the script would never reach
    // its exit 4.
    child.signal(SIGCONT);
    // It ends instead: no stop, and the end it met is its result.
    EXPECT_FALSE(child.wait_for_stop(milliseconds(5000)));
    EXPECT_EQ(describe(child.finish()), "exit 4");
}

// The child's side of the side channels: a report, then a wait that only
// the test ends.
TEST(ChildRun, AFunctionReportsAndWaitsUntilLetGo) {
    ChildPlan plan;
    // The exit code tells the two ways out apart: 1 when the report could not be sent, 7 after the
    // wait has ended.
    plan.body = [](SideChannels side) {
        const int value = 42;
        if (!side.send(&value, sizeof value)) {
            return 1;
        }
        side.wait_for_go();
        return 7;
    };
    plan.side_channels = true;
    Child child(plan);
    int value = 0;
    ASSERT_TRUE(child.read_report(&value, sizeof value, milliseconds(5000)));
    EXPECT_EQ(value, 42);
    EXPECT_FALSE(child.wait_for_exit(milliseconds(100)));
    child.let_go();
    EXPECT_EQ(describe(child.finish()), "exit 7");
}

TEST(ScopedVariable, SetsOrRemovesAVariableUntilItGoes) {
    const char* const name = "PRODUCT_TEST_SCOPED";
    // Starts from a known state: the variable is absent, so the outer object has to remove it
    // again at the end rather than put a value back.
    unsetenv(name);
    {
        const ScopedVariable set(name, "during");
        EXPECT_EQ(run_child(shell("printf %s \"$PRODUCT_TEST_SCOPED\"")).output,
                  "during");
        {
            // Nested in the other object, so what it restores is "during" and not the absence from
            // before both.
            const ScopedVariable removed(name, std::nullopt);
            EXPECT_EQ(std::getenv(name), nullptr);
        }
        EXPECT_STREQ(std::getenv(name), "during");
    }
    EXPECT_EQ(std::getenv(name), nullptr);
}

TEST(ChildRun, FirstOutputLine) {
    EXPECT_EQ(first_output_line({"sh", "-c", "echo one; echo two"}), "one");
    // A non-zero status discards the line even though it was printed.
    EXPECT_EQ(first_output_line({"sh", "-c", "echo one; exit 1"}),
              std::nullopt);
    EXPECT_TRUE(on_path("sh"));
    EXPECT_FALSE(on_path("no-such-program-here"));
}

}  // namespace

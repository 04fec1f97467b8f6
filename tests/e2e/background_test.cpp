// The Linux program started in the background at a terminal, as `prog &`
// or `timeout 5 prog` start it: a process group of its own that the shell
// does not give the terminal. With its input elsewhere it runs through and
// leaves the terminal alone; with its input the terminal it stops, as any
// job that reads the keyboard does, and goes on once it is brought to the
// foreground.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/file_names.h"
#include "tests/support/files.h"

namespace {

using namespace test_support;
using std::chrono::milliseconds;

const std::string Data = "1 1\n2 3\n-4 5\n";
const std::string Results = "6\r\n-20\r\n";

constexpr milliseconds ReportWait{10000};

struct JobReport {
    bool stopped;  // by a signal, before it ended
    bool exited;
    int exit_code;
    int signal;
    bool timed_out;
};

void report(SideChannels pipes, const JobReport& job) {
    if (write(pipes.report, &job, sizeof job) != sizeof job) {
        _exit(90);
    }
}

// The shell of the terminal: it starts the program as a background job and
// tells the test whether the job stopped. A stopped job is then brought to
// the foreground as `fg` does when `resume` is set and the test says go, or
// killed.
int run_job(SideChannels pipes, const std::string& prefix, Stream input,
            bool resume) {
    ChildPlan plan;
    plan.program = PRODUCT_BATCH;
    plan.environment = {prefix};
    plan.input = input;
    plan.input_text = "\n";
    plan.output = Stream::Inherited;
    plan.error = Stream::Inherited;
    plan.session = Session::Inherited;
    plan.timeout = std::chrono::seconds(15);
    Child job(plan);
    JobReport result = {};
    result.stopped = job.wait_for_stop(milliseconds(3000));
    report(pipes, result);
    if (result.stopped && resume) {
        char go = 0;
        while (read(pipes.go, &go, 1) < 0 && errno == EINTR) {
        }
        tcsetpgrp(STDIN_FILENO, job.pid());
        kill(-job.pid(), SIGCONT);
    } else if (result.stopped) {
        job.signal(SIGKILL);
    }
    const ChildResult ended = job.finish();
    result.exited = ended.exited;
    result.exit_code = ended.exit_code;
    result.signal = ended.signal;
    result.timed_out = ended.timed_out;
    report(pipes, result);
    return 0;
}

class Background : public testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(place_.drive() /
                                            test_support::ProgramFolder);
        ASSERT_TRUE(write_file(place_.drive() / test_support::ProgramFolder /
                                   test_support::DataName,
                               Data));
    }

    ChildPlan shell(Stream input, bool resume) const {
        ChildPlan plan;
        plan.body = [prefix = place_.variable(), input,
                     resume](SideChannels pipes) {
            return run_job(pipes, prefix, input, resume);
        };
        plan.side_channels = true;
        plan.session = Session::OwnTerminal;
        plan.input = Stream::Terminal;
        plan.output = Stream::Terminal;
        plan.error = Stream::Terminal;
        plan.cursor_answer = "\x1b[3;1R";
        plan.timeout = std::chrono::seconds(30);
        return plan;
    }

    std::optional<std::string> results() const {
        return read_file(place_.drive() / test_support::ProgramFolder /
                         test_support::ResultsName);
    }

    DrivePrefix place_{"product-background"};
};

bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
           a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::string describe(const JobReport& job) {
    if (job.timed_out) {
        return "timed out";
    }
    if (!job.exited) {
        return "signal " + std::to_string(job.signal);
    }
    return "exit " + std::to_string(job.exit_code);
}

// `echo | prog &`: nothing to wait for at the terminal, so the run goes
// through without asking it for the cursor or switching its modes.
TEST_F(Background, WithInputElsewhereRunsThroughAndLeavesTheTerminalAlone) {
    Child terminal(shell(Stream::Pipe, false));
    JobReport job = {};
    ASSERT_TRUE(terminal.read_report(&job, sizeof job, ReportWait));
    EXPECT_FALSE(job.stopped) << "the job stopped in the background";
    ASSERT_TRUE(terminal.read_report(&job, sizeof job, ReportWait));
    EXPECT_EQ(describe(job), "exit 0");
    EXPECT_EQ(results(), Results);
    const std::optional<termios> modes = terminal.terminal_modes();
    ASSERT_TRUE(modes.has_value());
    EXPECT_TRUE(same_modes(*modes, terminal.original_terminal_modes()));
    EXPECT_EQ(describe(terminal.finish()), "exit 0");
    EXPECT_EQ(terminal.terminal().find("\x1b[6n"), std::string::npos)
        << "the cursor was asked for";
}

// `prog &` reading the keyboard: it stops until `fg`, then takes the
// terminal, ends at Enter and gives the terminal back as it was.
TEST_F(Background, WithInputTheTerminalStopsUntilBroughtToTheForeground) {
    Child terminal(shell(Stream::Inherited, true));
    JobReport job = {};
    ASSERT_TRUE(terminal.read_report(&job, sizeof job, ReportWait));
    EXPECT_TRUE(job.stopped) << "the job read the keyboard in the background";
    EXPECT_FALSE(results().has_value()) << "it ran before it was let";
    const std::optional<termios> stopped = terminal.terminal_modes();
    ASSERT_TRUE(stopped.has_value());
    EXPECT_TRUE(same_modes(*stopped, terminal.original_terminal_modes()))
        << "the modes changed in the background";
    terminal.send_go("g");
    // Raw mode says that it has the keyboard now.
    bool raw = false;
    for (int i = 0; i < 500 && !raw; ++i) {
        terminal.pump(milliseconds(10));
        const std::optional<termios> modes = terminal.terminal_modes();
        raw = modes.has_value() && (modes->c_lflag & ICANON) == 0;
    }
    ASSERT_TRUE(raw) << "not in raw mode after fg";
    terminal.type("ok\r");
    ASSERT_TRUE(terminal.read_report(&job, sizeof job, ReportWait));
    EXPECT_EQ(describe(job), "exit 0");
    EXPECT_EQ(results(), Results);
    EXPECT_EQ(describe(terminal.finish()), "exit 0");
    const std::optional<termios> modes = terminal.terminal_modes();
    ASSERT_TRUE(modes.has_value());
    EXPECT_TRUE(same_modes(*modes, terminal.original_terminal_modes()));
    // The echo starts where the terminal said its cursor was.
    EXPECT_TRUE(std::regex_search(terminal.terminal(),
                                  std::regex("\x1b\\[3;1H(\x1b\\[[0-9;]*m)?o")))
        << testing::PrintToString(terminal.terminal());
}

}  // namespace

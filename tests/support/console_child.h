// The console's calls made as a program makes them in a terminal: a
// function of the test program runs in a forked child on a pseudo-terminal
// of its own and reports what the calls gave, one plain value at a time,
// through its side channel (SideChannels::send). The test reads the reports
// (next_report, or report_of for a child that reports once), types, resizes
// and signals meanwhile, and looks at what reached the terminal and at the
// terminal's modes.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/platform.h"
#include "tests/support/child_process.h"

namespace test_support {

// ERROR_BROKEN_PIPE: what the console calls give once the terminal is gone.
inline constexpr OsError ErrorBrokenPipe = 109;

// How long the test waits for one report of the child.
inline constexpr std::chrono::milliseconds ReportWait{5000};

using ConsoleBody = std::function<int(SideChannels)>;

// The monotonic clock in milliseconds, for the child's own deadlines and
// the times it reports.
inline std::uint64_t now_ms() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
}

// A console call's result, and the last error after it.
struct Outcome {
    bool ok;
    OsError error;
};

inline Outcome outcome(bool ok) {
    return {ok, os_get_last_error()};
}

// One cell drawn at the top left, as the screen writer draws.
inline bool draw_cell(OsHandle handle) {
    const ConsoleCell cell = {'z', 0x07};
    ConsoleRect region = {0, 0, 0, 0};
    return os_write_console_output(handle, &cell, {1, 1}, {0, 0}, &region);
}

// In the child: standard input becomes a pipe, so that the keyboard is no
// console input and the terminal keeps its own modes (and flow control).
inline void input_from_pipe() {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[0], STDIN_FILENO) != STDIN_FILENO) {
        _exit(2);
    }
}

// The body's result is the exit code; it leaves as the program does,
// through os_exit_process, which puts the terminal back.
inline ChildPlan console_child(ConsoleBody body) {
    ChildPlan plan;
    plan.body = [body = std::move(body)](SideChannels pipes) -> int {
        os_exit_process(static_cast<std::uint32_t>(body(pipes)));
    };
    plan.side_channels = true;
    plan.timeout = std::chrono::seconds(20);
    return plan;
}

// A console child on a new pty of `columns` by `rows`, in a session of its
// own whose controlling terminal that is, with standard input, output and
// error on it. The terminal sends `cursor_answer` for each cursor position
// request, or never answers when it is empty.
inline ChildPlan on_pty(ConsoleBody body, std::string cursor_answer = "",
                        unsigned short columns = 80, unsigned short rows = 24) {
    ChildPlan plan = console_child(std::move(body));
    plan.session = Session::OwnTerminal;
    plan.input = Stream::Terminal;
    plan.output = Stream::Terminal;
    plan.error = Stream::Terminal;
    plan.columns = columns;
    plan.rows = rows;
    plan.cursor_answer = std::move(cursor_answer);
    return plan;
}

// The child's next report, which it sent as a Report; nothing when it did
// not come in time.
template <typename Report>
std::optional<Report> next_report(Child& child,
                                  std::chrono::milliseconds wait = ReportWait) {
    static_assert(std::is_trivially_copyable_v<Report>);
    Report report{};
    if (!child.read_report(&report, sizeof report, wait)) {
        return std::nullopt;
    }
    return report;
}

// The terminal's modes now; a pty always has some.
inline termios modes(const Child& child) {
    const std::optional<termios> current = child.terminal_modes();
    EXPECT_TRUE(current.has_value());
    return current.value_or(termios{});
}

// What a child that reports once left: its report, its end (with all it
// wrote on the terminal), and, on a pty, the terminal's modes after it and
// before it.
template <typename Report>
struct Reported {
    std::optional<Report> report;
    ChildResult result;
    termios modes = {};
    termios original = {};
};

// Runs the child to its end: the test reads its one report, then lets it
// go.
template <typename Report>
Reported<Report> report_of(const ChildPlan& plan,
                           std::chrono::milliseconds wait = ReportWait) {
    Child child(plan);
    Reported<Report> run;
    run.report = next_report<Report>(child, wait);
    run.result = child.finish();
    if (plan.session == Session::OwnTerminal) {
        run.modes = modes(child);
    }
    run.original = child.original_terminal_modes();
    return run;
}

// The console's raw mode over the terminal's own `original` modes: keys one
// by one without echo or flow control, Ctrl+Z and Ctrl+\ as keys, Ctrl+C
// still the terminal's interrupt, output processed as before.
inline void expect_raw(const termios& modes, const termios& original) {
    EXPECT_EQ(modes.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_NE(modes.c_lflag & ISIG, 0u);
    EXPECT_EQ(modes.c_iflag & (IXON | ICRNL), 0u);
    EXPECT_NE(modes.c_oflag & OPOST, 0u);
    EXPECT_EQ(modes.c_cc[VSUSP], _POSIX_VDISABLE);
    EXPECT_EQ(modes.c_cc[VQUIT], _POSIX_VDISABLE);
    EXPECT_EQ(modes.c_cc[VINTR], original.c_cc[VINTR]);
}

inline void expect_restored(const termios& modes, const termios& original) {
    EXPECT_EQ(modes.c_lflag, original.c_lflag);
    EXPECT_EQ(modes.c_iflag, original.c_iflag);
    EXPECT_EQ(modes.c_oflag, original.c_oflag);
    EXPECT_EQ(std::memcmp(modes.c_cc, original.c_cc, sizeof modes.c_cc), 0);
}

}  // namespace test_support

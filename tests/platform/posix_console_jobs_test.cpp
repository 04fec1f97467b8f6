// The POSIX console as a job of a shell: a stop gives the terminal back and
// the way back takes it again, in the foreground only; the screen's changes
// (a resize, a stop) come as window size events; and a terminal that hangs
// up ends the console. Each case runs a shell, or the console calls, in a
// child on a pty of its own, which reports what it saw.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/platform.h"
#include "tests/support/child_process.h"
#include "tests/support/console_child.h"

namespace {

using std::chrono::milliseconds;
using namespace test_support;

bool draw_at(std::uint8_t character, std::uint16_t attribute, int x, int y) {
    const ConsoleCell cell = {character, attribute};
    ConsoleRect region = {
        static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
        static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
    return os_write_console_output(1, &cell, {1, 1}, {0, 0}, &region);
}

// Draws a cell, then waits through the stops; when let go, draws two more.
int draw_around_stops(SideChannels pipes) {
    std::uint32_t count = 0;
    os_get_number_of_console_input_events(0, &count);
    draw_at('c', 0x07, 0, 0);
    pipes.send(count);
    while (!pipes.go_yet()) {
        os_pause_for_input(0, 10);
        os_get_number_of_console_input_events(0, &count);
    }
    draw_at('c', 0x07, 0, 0);
    draw_at('d', 0x07, 1, 0);
    return 0;
}

// Asks for the cursor while in the foreground, then ends when let go.
int ask_then_wait(SideChannels pipes) {
    ConsoleScreenBufferInfo info = {};
    const bool ok = os_get_console_screen_buffer_info(1, &info);
    pipes.send(ok);
    pipes.wait_for_go();
    return 0;
}

// A stop takes effect only in a process group that a shell could continue:
// the child acts as that shell for a job, a process group of its own on the
// shell's terminal, in the foreground until the shell takes the terminal
// back.
ChildPlan job_plan(ConsoleBody body, Stream input) {
    ChildPlan plan =
        console_child([body = std::move(body)](SideChannels job_pipes) {
            while (tcgetpgrp(STDOUT_FILENO) != getpgrp()) {
                usleep(1000);
            }
            return body(job_pipes);
        });
    plan.input = input;
    plan.output = Stream::Inherited;
    plan.error = Stream::Inherited;
    // Before the shell's own deadline, which would leave the job behind.
    plan.timeout = std::chrono::seconds(15);
    return plan;
}

// The shell passes the job's report on, and whether it stopped, twice; it
// lets the job go when the test lets the shell go.
int run_stopped_job(SideChannels pipes) {
    Child job(job_plan(draw_around_stops, Stream::Inherited));
    const pid_t pid = job.pid();
    if (pid <= 0) {
        return 2;
    }
    pipes.send(pid);
    tcsetpgrp(STDIN_FILENO, pid);
    const auto count = next_report<std::uint32_t>(job);
    if (!count) {
        return 3;
    }
    pipes.send(*count);
    for (int round = 0; round < 2; ++round) {
        const bool stopped = job.wait_for_stop(ReportWait);
        pipes.send(stopped);
    }
    pipes.wait_for_go();
    const ChildResult result = job.finish();
    return result.exited ? result.exit_code : 5;
}

TEST(ConsoleOnPty, StopGivesTheTerminalBackAndContinueTakesItAgain) {
    Child child(on_pty(run_stopped_job));
    const pid_t job = next_report<pid_t>(child).value_or(0);
    ASSERT_GT(job, 0);
    ASSERT_TRUE(next_report<std::uint32_t>(child));
    expect_raw(modes(child), child.original_terminal_modes());
    // Twice: the way back from a stop is ready for the next one.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        kill(job, SIGTSTP);
        const auto stopped = next_report<bool>(child);
        ASSERT_TRUE(stopped);
        EXPECT_TRUE(*stopped);
        expect_restored(modes(child), child.original_terminal_modes());
        kill(job, SIGCONT);
        termios current = modes(child);
        for (int i = 0; i < 100 && (current.c_lflag & ICANON) != 0; ++i) {
            child.pump(milliseconds(10));
            current = modes(child);
        }
        expect_raw(current, child.original_terminal_modes());
    }
    EXPECT_EQ(describe(child.finish()), "exit 0");
    expect_restored(modes(child), child.original_terminal_modes());
    // After the last return to raw mode the cells are drawn again.
    const std::size_t back = child.terminal().rfind("\x1b=");
    ASSERT_NE(back, std::string::npos);
    const std::string after = child.terminal().substr(back);
    EXPECT_NE(after.find("\x1b[1;1Hc"), std::string::npos)
        << testing::PrintToString(after);
    EXPECT_NE(after.find("\x1b[1;2Hd"), std::string::npos)
        << testing::PrintToString(after);
}

struct BackgroundEnd {
    bool asked;
    bool stopped;
    int exit_code;
};

// The job asks for the cursor in the foreground, with its input elsewhere;
// then the shell takes the terminal back, as after Ctrl+Z and `bg`, and
// lets the job end there.
int run_job_sent_to_background(SideChannels pipes) {
    Child job(job_plan(ask_then_wait, Stream::Null));
    const pid_t pid = job.pid();
    if (pid <= 0) {
        return 2;
    }
    tcsetpgrp(STDIN_FILENO, pid);
    BackgroundEnd result = {};
    const auto asked = next_report<bool>(job);
    if (!asked) {
        return 3;
    }
    result.asked = *asked;
    // As a shell does: its own change of the foreground stops it not.
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    job.let_go();
    result.stopped = job.wait_for_stop(ReportWait);
    if (result.stopped) {
        job.signal(SIGKILL);
    }
    const ChildResult ended = job.finish();
    result.exit_code = ended.exited ? ended.exit_code : -1;
    pipes.send(result);
    return 0;
}

TEST(ConsoleOnPty, JobSentToTheBackgroundAfterTheCursorRequestEndsThere) {
    const auto run = report_of<BackgroundEnd>(
        on_pty(run_job_sent_to_background, "\x1b[2;2R"));
    ASSERT_TRUE(run.report);
    EXPECT_EQ(describe(run.result), "exit 0");
    EXPECT_TRUE(run.report->asked);
    // The modes were put back when the request ended: the way out has no
    // change of modes left, which would stop it in the background.
    EXPECT_FALSE(run.report->stopped);
    EXPECT_EQ(run.report->exit_code, 0);
    expect_restored(run.modes, run.original);
}

// What the job sees of a change of its screen: the window size event's
// size, then the buffer information it takes after the event.
struct ScreenChange {
    bool ok;
    ConsoleCoord event_size;
    ConsoleScreenBufferInfo info;
};

std::size_t cursor_requests(const std::string& terminal) {
    std::size_t count = 0;
    for (std::size_t at = terminal.find("\x1b[6n"); at != std::string::npos;
         at = terminal.find("\x1b[6n", at + 1)) {
        ++count;
    }
    return count;
}

// Reports the buffer information, then, for each window size event until
// the test lets it go, the event's size and the information after it.
int follow_screen_changes(SideChannels pipes) {
    ScreenChange change = {};
    change.ok = os_get_console_screen_buffer_info(1, &change.info);
    pipes.send(change);
    while (!pipes.go_yet()) {
        os_pause_for_input(0, 10);
        std::uint32_t count = 0;
        InputRecord record = {};
        while (os_get_number_of_console_input_events(0, &count) && count > 0 &&
               os_read_console_input(0, &record, 1, &count)) {
            if (record.event_type == WindowBufferSizeEvent) {
                change = {};
                std::memcpy(&change.event_size, record.event.other,
                            sizeof change.event_size);
                // Asked twice, as the logic may: the second needs no
                // request of its own.
                os_get_console_screen_buffer_info(1, &change.info);
                change.ok = os_get_console_screen_buffer_info(1, &change.info);
                pipes.send(change);
            }
        }
    }
    return 0;
}

void expect_place(const ScreenChange& change, ConsoleCoord size,
                  ConsoleCoord cursor) {
    EXPECT_TRUE(change.ok);
    EXPECT_EQ(change.info.size.x, size.x);
    EXPECT_EQ(change.info.size.y, size.y);
    EXPECT_EQ(change.info.window.right, size.x - 1);
    EXPECT_EQ(change.info.window.bottom, size.y - 1);
    EXPECT_EQ(change.info.cursor_position.x, cursor.x);
    EXPECT_EQ(change.info.cursor_position.y, cursor.y);
}

// A narrower terminal moves its cursor (tmux folds long rows): the size
// event tells the new size, and the buffer information after it the new
// size and the cursor asked for again.
TEST(ConsoleOnPty, AResizeComesAsASizeEventAndTheCursorIsAskedAgain) {
    Child child(on_pty(follow_screen_changes, "\x1b[5;70R", 100, 30));
    const auto before = next_report<ScreenChange>(child);
    ASSERT_TRUE(before);
    expect_place(*before, {100, 30}, {69, 4});
    child.set_cursor_answer("\x1b[6;60R");
    ASSERT_TRUE(child.resize(60, 20));
    const auto change = next_report<ScreenChange>(child);
    ASSERT_TRUE(change) << "no size event";
    EXPECT_EQ(change->event_size.x, 60);
    EXPECT_EQ(change->event_size.y, 20);
    expect_place(*change, {60, 20}, {59, 5});
    EXPECT_EQ(cursor_requests(child.terminal()), 2u);
    child.let_go();
    EXPECT_EQ(describe(child.finish()), "exit 0");
}

// One event as the child took it.
struct Taken {
    std::uint16_t type;
    std::uint8_t character;
    bool down;
    ConsoleCoord size;
};

struct TakenReport {
    std::uint32_t queued;  // before the resize
    std::uint32_t count;
    Taken events[300];
};

// Takes the typed keys in until `records` events wait, then, once let go,
// takes every event that waits.
int queue_keys_then_take_all(SideChannels pipes, std::uint32_t records) {
    TakenReport report = {};
    const std::uint64_t start = now_ms();
    while (os_get_number_of_console_input_events(0, &report.queued) &&
           report.queued < records && now_ms() - start < 5000) {
        os_pause_for_input(0, 10);
    }
    pipes.send(report.queued);
    pipes.wait_for_go();
    std::uint32_t waiting = 0;
    while (report.count < std::size(report.events) &&
           os_get_number_of_console_input_events(0, &waiting) && waiting > 0) {
        InputRecord record = {};
        std::uint32_t taken = 0;
        os_read_console_input(0, &record, 1, &taken);
        Taken& event = report.events[report.count++];
        event.type = record.event_type;
        event.character = static_cast<std::uint8_t>(record.event.key.character);
        event.down = record.event.key.key_down != 0;
        std::memcpy(&event.size, record.event.other, sizeof event.size);
    }
    pipes.send(report);
    return 0;
}

// Keys taken in before a resize come before its event; with the queue
// full, the event waits for room, behind them all the same.
TEST(ConsoleOnPty, KeysTakenInBeforeAResizeComeBeforeItsEvent) {
    for (const std::uint32_t keys : {2u, 128u}) {
        SCOPED_TRACE(keys);
        Child child(on_pty(
            [keys](SideChannels pipes) {
                return queue_keys_then_take_all(pipes, 2 * keys);
            },
            "\x1b[1;1R", 80, 24));
        std::string typed;
        for (std::uint32_t i = 0; i < keys; ++i) {
            typed += static_cast<char>('a' + i % 26);
        }
        ASSERT_TRUE(child.type(typed));
        ASSERT_EQ(next_report<std::uint32_t>(child), 2 * keys);
        ASSERT_TRUE(child.resize(60, 20));
        child.let_go();
        const auto taken = next_report<TakenReport>(child);
        ASSERT_TRUE(taken);
        const TakenReport& report = *taken;
        const std::size_t records = 2 * std::size_t{keys};
        ASSERT_EQ(report.count, records + 1);
        for (std::size_t i = 0; i < records; ++i) {
            EXPECT_EQ(report.events[i].type, KeyEvent) << i;
            EXPECT_EQ(report.events[i].character, typed[i / 2]) << i;
            EXPECT_EQ(report.events[i].down, i % 2 == 0) << i;
        }
        const Taken& last = report.events[records];
        EXPECT_EQ(last.type, WindowBufferSizeEvent);
        EXPECT_EQ(last.size.x, 60);
        EXPECT_EQ(last.size.y, 20);
        EXPECT_EQ(describe(child.finish()), "exit 0");
    }
}

// What the shell does with a stopped job.
enum class AfterStop {
    Foreground,                // `fg`
    BackgroundThenForeground,  // `bg`, then `fg`
    EndInBackground,           // `bg`, and the job ends there
};

// The shell of a job that the test stops: it gives the job the terminal;
// once the job has stopped it takes the terminal back in its own modes and
// writes its line, as a shell does. Each time the test says go it continues
// the job as `after` says: as `bg` does (in the background) or as `fg`
// does. The job's reports go on to the test, and whether it stopped.
int run_job_through_a_stop(SideChannels pipes, AfterStop after) {
    termios shell_modes = {};
    tcgetattr(STDIN_FILENO, &shell_modes);
    Child job(job_plan(follow_screen_changes, Stream::Inherited));
    const pid_t pid = job.pid();
    if (pid <= 0) {
        return 2;
    }
    pipes.send(pid);
    tcsetpgrp(STDIN_FILENO, pid);
    const auto pass_on = [&] {
        const auto change = next_report<ScreenChange>(job);
        return change && pipes.send(*change);
    };
    if (!pass_on()) {
        return 3;
    }
    const bool stopped = job.wait_for_stop(ReportWait);
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    tcsetattr(STDIN_FILENO, TCSANOW, &shell_modes);
    constexpr char Line[] = "\r\n[1]+  Stopped\r\n$ fg\r\n";
    if (write(STDOUT_FILENO, Line, sizeof Line - 1) < 0) {
        return 4;
    }
    pipes.send(stopped);
    pipes.wait_for_go();
    if (after != AfterStop::Foreground) {
        kill(pid, SIGCONT);
        if (!pass_on()) {
            return 5;
        }
        pipes.wait_for_go();
    }
    if (after != AfterStop::EndInBackground) {
        tcsetpgrp(STDIN_FILENO, pid);
        kill(pid, SIGCONT);
        if (!pass_on()) {
            return 6;
        }
        pipes.wait_for_go();
    }
    const ChildResult result = job.finish();
    return result.exited ? result.exit_code : 7;
}

// The keypad's mode as the terminal was told it, in order: '=' for each
// ESC = (application), '>' for each ESC > (numeric, as it was).
std::string keypad_changes(const std::string& terminal) {
    std::string changes;
    for (std::size_t at = terminal.find('\x1b'); at != std::string::npos;
         at = terminal.find('\x1b', at + 1)) {
        if (at + 1 < terminal.size() &&
            (terminal[at + 1] == '=' || terminal[at + 1] == '>')) {
            changes += terminal[at + 1];
        }
    }
    return changes;
}

// Whatever stopped the job, the shell had the terminal meanwhile: back in
// the foreground, the job puts raw mode and the keypad mode on again and
// asks where the cursor is now. Continued in the background it leaves the
// shell's terminal alone. The way out resets the keypad only while its mode
// is on: SIGTSTP reset it already, SIGSTOP, which no handler sees, did not.
TEST(ConsoleOnPty, AfterAStopTheForegroundJobTakesTheTerminalAndCursorAgain) {
    const struct {
        const char* name;
        int signal;
        AfterStop after;
        const char* keypad;  // as keypad_changes gives it
    } cases[] = {
        {"SIGSTOP, then fg", SIGSTOP, AfterStop::Foreground, "==>"},
        {"SIGTSTP, then fg", SIGTSTP, AfterStop::Foreground, "=>=>"},
        {"SIGSTOP, then bg, then fg", SIGSTOP,
         AfterStop::BackgroundThenForeground, "==>"},
        {"SIGTSTP, then bg, ends there", SIGTSTP, AfterStop::EndInBackground,
         "=>"},
        {"SIGSTOP, then bg, ends there", SIGSTOP, AfterStop::EndInBackground,
         "=>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child child(on_pty(
            [after = c.after](SideChannels pipes) {
                return run_job_through_a_stop(pipes, after);
            },
            "\x1b[3;5R"));
        const termios& original = child.original_terminal_modes();
        const pid_t job = next_report<pid_t>(child).value_or(0);
        ASSERT_GT(job, 0);
        const auto started = next_report<ScreenChange>(child);
        ASSERT_TRUE(started);
        expect_place(*started, {80, 24}, {4, 2});
        expect_raw(modes(child), original);
        // The shell's lines moved the cursor.
        child.set_cursor_answer("\x1b[7;1R");
        kill(job, c.signal);
        ASSERT_TRUE(next_report<bool>(child).value_or(false));
        const std::size_t asked = cursor_requests(child.terminal());
        if (c.after != AfterStop::Foreground) {
            child.send_go("b");
            const auto change = next_report<ScreenChange>(child);
            ASSERT_TRUE(change) << "no size event after bg";
            expect_place(*change, {80, 24}, {4, 2});
            expect_restored(modes(child), original);
            EXPECT_EQ(cursor_requests(child.terminal()), asked);
        }
        if (c.after != AfterStop::EndInBackground) {
            child.send_go("f");
            const auto change = next_report<ScreenChange>(child);
            ASSERT_TRUE(change) << "no size event after fg";
            expect_place(*change, {80, 24}, {0, 6});
            expect_raw(modes(child), original);
            EXPECT_EQ(cursor_requests(child.terminal()), asked + 1);
        }
        child.let_go();
        EXPECT_EQ(describe(child.finish()), "exit 0");
        expect_restored(modes(child), original);
        EXPECT_EQ(keypad_changes(child.terminal()), c.keypad);
    }
}

// The terminal goes away while SIGHUP is ignored: from then on the console
// fails its calls without touching the terminal, and the pause still waits.
enum class HangUpMet { ByKeyboard, ByScreen };

struct HangUpReport {
    std::uint64_t loops;
    std::uint64_t elapsed_ms;
    std::uint32_t count_successes;  // after the first failure
    std::uint32_t count_failures;
    OsError count_error;
    Outcome first_info;  // the first call after the hang-up
    Outcome info;
    Outcome draw;
    Outcome cursor;
    Outcome scroll;
    Outcome read;
    Outcome new_output;  // a new "CONOUT$" handle drawn on
};

int wait_through_hang_up(SideChannels pipes, HangUpMet met) {
    signal(SIGHUP, SIG_IGN);
    if (met == HangUpMet::ByScreen) {
        const int null_device = open("/dev/null", O_RDONLY);
        dup2(null_device, STDIN_FILENO);
    }
    ConsoleScreenBufferInfo info = {};
    const bool ready = os_get_console_screen_buffer_info(1, &info);
    pipes.send(ready);
    pipes.wait_for_go();
    HangUpReport result = {};
    if (met == HangUpMet::ByScreen) {
        result.first_info =
            outcome(os_get_console_screen_buffer_info(1, &info));
    }
    const std::uint64_t start = now_ms();
    while (now_ms() - start < 300) {
        os_pause_for_input(0, 1);
        std::uint32_t count = 0;
        if (os_get_number_of_console_input_events(0, &count)) {
            result.count_successes += result.count_failures > 0 ? 1 : 0;
        } else {
            result.count_error = os_get_last_error();
            ++result.count_failures;
        }
        ++result.loops;
    }
    result.elapsed_ms = now_ms() - start;
    result.info = outcome(os_get_console_screen_buffer_info(1, &info));
    result.draw = outcome(draw_cell(1));
    result.cursor = outcome(os_set_console_cursor_position(1, {1, 1}));
    const ConsoleRect whole = {0, 0, 79, 23};
    const ConsoleCell blank = {' ', 0x07};
    result.scroll = outcome(
        os_scroll_console_screen_buffer(1, &whole, &whole, {0, -1}, &blank));
    InputRecord record = {};
    std::uint32_t taken = 0;
    result.read = outcome(os_read_console_input(0, &record, 1, &taken));
    const OsHandle output = os_create_file(
        ConsoleOutputName, GenericRead | GenericWrite,
        FileShareRead | FileShareWrite, nullptr, OpenExisting, 0);
    result.new_output = outcome(draw_cell(output));
    pipes.send(result);
    return 0;
}

TEST(ConsoleOnPty, HangUpWithSighupIgnoredEndsTheConsoleWithoutSpinning) {
    const struct {
        const char* name;
        HangUpMet met;
        OsError count_error;     // of the event count, and of the read
        std::uint64_t pause_ms;  // that each pause lasts at least
    } cases[] = {
        {"met by the keyboard", HangUpMet::ByKeyboard, ErrorBrokenPipe, 5},
        // Standard input is no terminal: only the screen meets it.
        {"met by the screen", HangUpMet::ByScreen, ErrorInvalidHandle, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child child(on_pty(
            [met = c.met](SideChannels pipes) {
                return wait_through_hang_up(pipes, met);
            },
            "\x1b[1;1R"));
        ASSERT_TRUE(next_report<bool>(child).value_or(false));
        child.pump(milliseconds(20));
        // The terminal closes; what the program draws now reaches no one.
        child.hang_up();
        child.let_go();
        const auto report = next_report<HangUpReport>(child);
        ASSERT_TRUE(report);
        const HangUpReport& result = *report;
        EXPECT_EQ(describe(child.finish()), "exit 0");
        if (c.met == HangUpMet::ByScreen) {
            EXPECT_FALSE(result.first_info.ok);
            EXPECT_EQ(result.first_info.error, ErrorBrokenPipe);
        }
        EXPECT_GT(result.count_failures, 0u);
        EXPECT_EQ(result.count_successes, 0u);
        EXPECT_EQ(result.count_error, c.count_error);
        // A pause that ends at once would make thousands of rounds.
        EXPECT_LE(result.loops, result.elapsed_ms / c.pause_ms + 2)
            << result.loops << " rounds in " << result.elapsed_ms << " ms";
        for (const Outcome& call : {result.info, result.draw, result.cursor,
                                    result.scroll, result.new_output}) {
            EXPECT_FALSE(call.ok);
            EXPECT_EQ(call.error, ErrorBrokenPipe);
        }
        EXPECT_FALSE(result.read.ok);
        EXPECT_EQ(result.read.error, c.count_error);
    }
}

}  // namespace

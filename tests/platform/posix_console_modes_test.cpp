// The POSIX console's terminal and its handles: which handles are the
// console, raw mode while it is in use and the terminal put back on every
// way out, a terminal that is only the screen, and "CONOUT$". Each case on
// a terminal runs the console calls in a child on a pty of its own, which
// reports what they gave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "tests/support/child_process.h"
#include "tests/support/console_child.h"
#include "tests/support/files.h"

namespace {

using std::chrono::milliseconds;
using namespace test_support;

TEST(ConsoleHandles, FilesAndPipesAreNoConsole) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    char path[] = "/tmp/posix_console_XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    unlink(path);
    for (const int descriptor : {ends[0], ends[1], file}) {
        const auto handle = static_cast<OsHandle>(descriptor);
        ConsoleScreenBufferInfo info = {};
        EXPECT_FALSE(os_get_console_screen_buffer_info(handle, &info));
        EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
        const ConsoleCell cell = {'x', 7};
        ConsoleRect region = {0, 0, 0, 0};
        EXPECT_FALSE(
            os_write_console_output(handle, &cell, {1, 1}, {0, 0}, &region));
        EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
        EXPECT_FALSE(os_set_console_cursor_position(handle, {0, 0}));
        EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
        std::uint32_t count = 5;
        EXPECT_FALSE(os_get_number_of_console_input_events(handle, &count));
        EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
        InputRecord record = {};
        EXPECT_FALSE(os_read_console_input(handle, &record, 1, &count));
        EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
        EXPECT_EQ(count, 0u);
    }
    // Without a terminal the pause is a sleep of the time asked for.
    const auto start = std::chrono::steady_clock::now();
    os_pause_for_input(static_cast<OsHandle>(ends[0]), 30);
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(29));
    close(ends[0]);
    close(ends[1]);
    close(file);
}

// The child uses the console, waits, and leaves by the way the test names.
enum class WayOut { ExitProcess, Exit, Fault, Pause };

std::int32_t passing_filter(FaultPointers*) {
    return FaultContinueSearch;
}

int use_console_then_leave(SideChannels pipes, WayOut way) {
    if (way == WayOut::Fault) {
        os_set_unhandled_exception_filter(passing_filter);
    }
    std::uint32_t count = 0;
    const bool ok = os_get_number_of_console_input_events(0, &count);
    pipes.send(ok);
    if (way == WayOut::Pause) {
        for (;;) {
            os_pause_for_input(0, 10);
            os_get_number_of_console_input_events(0, &count);
        }
    }
    pipes.wait_for_go();
    switch (way) {
        case WayOut::Exit:
            std::exit(7);
        case WayOut::Fault:
            asm volatile("int3");
            return 8;
        default:
            return 5;
    }
}

TEST(ConsoleOnPty, RawModeWhileInUseAndTerminalRestoredOnEveryWayOut) {
    const struct {
        const char* name;
        WayOut way;
        int signal;  // sent by the test, 0 for none
        const char* typed;
        int exit_code;
        int killed_by;
        bool signals_off;  // the terminal sends no signals before the run
    } cases[] = {
        {"os_exit_process", WayOut::ExitProcess, 0, nullptr, 5, 0, false},
        {"exit", WayOut::Exit, 0, nullptr, 7, 0, false},
        {"fault passed on", WayOut::Fault, 0, nullptr, -1, SIGTRAP, false},
        {"Ctrl+C", WayOut::Pause, 0, "\x03", -1, SIGINT, false},
        {"Ctrl+C, signals off before", WayOut::Pause, 0, "\x03", -1, SIGINT,
         true},
        {"SIGTERM", WayOut::Pause, SIGTERM, nullptr, -1, SIGTERM, false},
        {"SIGHUP", WayOut::Pause, SIGHUP, nullptr, -1, SIGHUP, false},
        {"SIGQUIT", WayOut::Pause, SIGQUIT, nullptr, -1, SIGQUIT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child child(
            on_pty([way = c.way, off = c.signals_off](SideChannels pipes) {
                if (off) {
                    termios modes = {};
                    tcgetattr(STDIN_FILENO, &modes);
                    modes.c_lflag &= ~static_cast<tcflag_t>(ISIG);
                    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
                }
                return use_console_then_leave(pipes, way);
            }));
        termios before = child.original_terminal_modes();
        if (c.signals_off) {
            before.c_lflag &= ~static_cast<tcflag_t>(ISIG);
        }
        EXPECT_TRUE(next_report<bool>(child).value_or(false));
        child.pump(milliseconds(50));
        // Ctrl+C interrupts even where the terminal's own modes say not.
        expect_raw(modes(child), before);
        if (c.signal != 0) {
            child.signal(c.signal);
        }
        if (c.typed != nullptr) {
            EXPECT_TRUE(child.type(c.typed));
        }
        const ChildResult result = child.finish();
        if (c.killed_by != 0) {
            EXPECT_EQ(result.signal, c.killed_by) << describe(result);
        } else {
            EXPECT_EQ(result.exit_code, c.exit_code) << describe(result);
        }
        expect_restored(modes(child), before);
        const std::size_t keypad = child.terminal().find("\x1b=");
        EXPECT_NE(keypad, std::string::npos);
        EXPECT_NE(child.terminal().find("\x1b>", keypad), std::string::npos);
    }
}

// Standard input that is no terminal: the console draws, and the terminal
// keeps its modes but for the cursor position request.
enum class NoKeyboard { Pipe, NullDevice, File };

struct OutputOnlyReport {
    bool info_ok;
    ConsoleCoord cursor;
    bool drawn;
    bool moved;
    bool input_ok;  // standard input as console input
    OsError input_error;
    bool terminal_input_ok;  // the terminal itself as console input
    OsError terminal_input_error;
};

int draw_without_keyboard(SideChannels pipes, NoKeyboard keyboard) {
    int input = -1;
    int ends[2] = {-1, -1};
    char path[] = "/tmp/posix_console_input_XXXXXX";
    switch (keyboard) {
        case NoKeyboard::Pipe:
            if (pipe(ends) != 0) {
                return 2;
            }
            input = ends[0];
            break;
        case NoKeyboard::NullDevice:
            input = open("/dev/null", O_RDONLY);
            break;
        case NoKeyboard::File:
            input = mkstemp(path);
            unlink(path);
            break;
    }
    if (input < 0 || dup2(input, STDIN_FILENO) != STDIN_FILENO) {
        return 2;
    }
    OutputOnlyReport result = {};
    ConsoleScreenBufferInfo info = {};
    result.info_ok = os_get_console_screen_buffer_info(1, &info);
    result.cursor = info.cursor_position;
    const ConsoleCell cell = {'x', 0x07};
    ConsoleRect region = {3, 2, 3, 2};
    result.drawn = os_write_console_output(1, &cell, {1, 1}, {0, 0}, &region);
    result.moved = os_set_console_cursor_position(1, {4, 2});
    std::uint32_t count = 0;
    result.input_ok = os_get_number_of_console_input_events(0, &count);
    result.input_error = os_get_last_error();
    result.terminal_input_ok = os_get_number_of_console_input_events(1, &count);
    result.terminal_input_error = os_get_last_error();
    pipes.send(result);
    pipes.wait_for_go();
    return 0;
}

TEST(ConsoleOnPty, WithoutTheKeyboardTheTerminalKeepsItsModes) {
    const struct {
        const char* name;
        const char* answer;  // to the cursor position request
        NoKeyboard input;
        ConsoleCoord cursor;
    } cases[] = {
        {"pipe", "\x1b[5;10R", NoKeyboard::Pipe, {9, 4}},
        {"null device", "\x1b[3;7R", NoKeyboard::NullDevice, {6, 2}},
        {"file", "\x1b[12;1R", NoKeyboard::File, {0, 11}},
        {"pipe, silent terminal", "", NoKeyboard::Pipe, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child child(on_pty(
            [keyboard = c.input](SideChannels pipes) {
                return draw_without_keyboard(pipes, keyboard);
            },
            c.answer));
        const auto report = next_report<OutputOnlyReport>(child);
        ASSERT_TRUE(report);
        const OutputOnlyReport& result = *report;
        // The request is over: the modes are the shell's again.
        expect_restored(modes(child), child.original_terminal_modes());
        EXPECT_TRUE(result.info_ok);
        // Only a reply read at once and unechoed gives the position.
        EXPECT_EQ(result.cursor.x, c.cursor.x);
        EXPECT_EQ(result.cursor.y, c.cursor.y);
        EXPECT_TRUE(result.drawn);
        EXPECT_TRUE(result.moved);
        EXPECT_FALSE(result.input_ok);
        EXPECT_EQ(result.input_error, ErrorInvalidHandle);
        EXPECT_FALSE(result.terminal_input_ok);
        EXPECT_EQ(result.terminal_input_error, ErrorInvalidHandle);
        EXPECT_EQ(describe(child.finish()), "exit 0");
        expect_restored(modes(child), child.original_terminal_modes());
        // The cell at its place, and the cursor moved.
        EXPECT_NE(child.terminal().find("\x1b[3;4Hx"), std::string::npos);
        EXPECT_NE(child.terminal().find("\x1b[3;5H"), std::string::npos);
        if (c.answer[0] != '\0') {
            EXPECT_EQ(child.terminal().find(c.answer + 2), std::string::npos)
                << "the reply was echoed";
        }
        // No keypad mode, so nothing to put back at the exit.
        EXPECT_EQ(child.terminal().find("\x1b="), std::string::npos);
        EXPECT_EQ(child.terminal().find("\x1b>"), std::string::npos);
        const std::string moved = "\x1b[3;5H";
        ASSERT_GE(child.terminal().size(), moved.size());
        EXPECT_EQ(
            child.terminal().substr(child.terminal().size() - moved.size()),
            moved);
    }
}

// A console call on a handle that is no terminal fails without taking the
// terminal over, even while standard input is the terminal.
int call_on_a_pipe(SideChannels pipes) {
    int ends[2];
    if (pipe(ends) != 0) {
        return 2;
    }
    ConsoleScreenBufferInfo info = {};
    const Outcome result = outcome(os_get_console_screen_buffer_info(
        static_cast<OsHandle>(ends[1]), &info));
    pipes.send(result);
    pipes.wait_for_go();
    return 0;
}

TEST(ConsoleOnPty, CallOnAPipeLeavesTheTerminalAlone) {
    Child child(on_pty(call_on_a_pipe, "\x1b[1;1R"));
    const auto result = next_report<Outcome>(child);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->error, ErrorInvalidHandle);
    child.pump(milliseconds(20));
    expect_restored(modes(child), child.original_terminal_modes());
    EXPECT_EQ(describe(child.finish()), "exit 0");
    EXPECT_EQ(child.terminal(), "");
}

// Standard output opened on the terminal for writing only: the answer to
// the cursor position request comes on standard input while that is the
// terminal; else there is nothing to read it from, and no request goes out.
struct WriteOnlyReport {
    bool info_ok;
    ConsoleCoord cursor;
};

int ask_on_write_only_output(SideChannels pipes, bool keyboard) {
    const char* name = ttyname(STDIN_FILENO);
    const int output = name != nullptr ? open(name, O_WRONLY) : -1;
    if (output < 0 || dup2(output, STDOUT_FILENO) != STDOUT_FILENO) {
        return 2;
    }
    close(output);
    if (!keyboard) {
        input_from_pipe();
    }
    WriteOnlyReport result = {};
    ConsoleScreenBufferInfo info = {};
    result.info_ok = os_get_console_screen_buffer_info(1, &info);
    result.cursor = info.cursor_position;
    pipes.send(result);
    pipes.wait_for_go();
    return 0;
}

TEST(ConsoleOnPty, WriteOnlyOutputTakesTheAnswerFromTheKeyboard) {
    const struct {
        const char* name;
        bool keyboard;
        ConsoleCoord cursor;
        bool asked;
    } cases[] = {
        {"keyboard", true, {9, 4}, true},
        {"input from a pipe", false, {0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = report_of<WriteOnlyReport>(on_pty(
            [keyboard = c.keyboard](SideChannels pipes) {
                return ask_on_write_only_output(pipes, keyboard);
            },
            "\x1b[5;10R"));
        ASSERT_TRUE(run.report);
        EXPECT_EQ(describe(run.result), "exit 0");
        EXPECT_TRUE(run.report->info_ok);
        EXPECT_EQ(run.report->cursor.x, c.cursor.x);
        EXPECT_EQ(run.report->cursor.y, c.cursor.y);
        EXPECT_EQ(run.result.terminal.find("\x1b[6n") != std::string::npos,
                  c.asked);
        expect_restored(run.modes, run.original);
    }
}

// With standard error closed, the console's own descriptors take other
// numbers: what is written to standard error still fails.
struct NoStandardErrorReport {
    bool info_ok;
    OsHandle console;
    bool error_written;
    OsError error;
};

int use_console_without_standard_error(SideChannels pipes) {
    close(STDERR_FILENO);
    NoStandardErrorReport result = {};
    ConsoleScreenBufferInfo info = {};
    result.info_ok = os_get_console_screen_buffer_info(1, &info);
    result.console = os_create_file(
        ConsoleOutputName, GenericRead | GenericWrite,
        FileShareRead | FileShareWrite, nullptr, OpenExisting, 0);
    std::uint32_t written = 0;
    result.error_written = os_write_file(2, "E", 1, &written);
    result.error = os_get_last_error();
    pipes.send(result);
    return 0;
}

TEST(ConsoleOnPty, ClosedStandardErrorStaysClosed) {
    const auto run = report_of<NoStandardErrorReport>(
        on_pty(use_console_without_standard_error, "\x1b[1;1R"));
    ASSERT_TRUE(run.report);
    EXPECT_EQ(describe(run.result), "exit 0");
    const NoStandardErrorReport& result = *run.report;
    EXPECT_TRUE(result.info_ok);
    EXPECT_NE(result.console, InvalidHandleValue);
    EXPECT_NE(result.console, 2u);
    EXPECT_FALSE(result.error_written);
    EXPECT_EQ(result.error, ErrorInvalidHandle);
}

// Output held by Ctrl+S (flow control, kept while standard input is no
// terminal): a non-blocking terminal refuses the drawing after a while; a
// drawing that waits ends when the terminal hangs up.
enum class Held { NonBlocking, UntilHangUp };

int draw_while_held(SideChannels pipes, Held held) {
    signal(SIGHUP, SIG_IGN);
    input_from_pipe();
    ConsoleScreenBufferInfo info = {};
    const bool ready = os_get_console_screen_buffer_info(1, &info);
    if (held == Held::NonBlocking) {
        fcntl(STDOUT_FILENO, F_SETFL,
              fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    }
    pipes.send(ready);
    // Until the terminal takes no more output.
    pollfd output = {STDOUT_FILENO, POLLOUT, 0};
    while (poll(&output, 1, 0) > 0 && (output.revents & POLLOUT) != 0) {
        usleep(1000);
    }
    pipes.send(ready);
    const Outcome drawn = outcome(draw_cell(1));
    pipes.send(drawn);
    pipes.wait_for_go();
    return 0;
}

// Whether the process waits in a write.
bool writing(pid_t pid) {
    const std::optional<std::string> call =
        test_support::read_file("/proc/" + std::to_string(pid) + "/syscall");
    return call.has_value() &&
           call->rfind(std::to_string(SYS_write) + " ", 0) == 0;
}

TEST(ConsoleOnPty, HeldOutputFailsTheDrawing) {
    const struct {
        const char* name;
        Held held;
        OsError error;
    } cases[] = {
        {"non-blocking", Held::NonBlocking, ErrorNoData},
        {"hang-up", Held::UntilHangUp, ErrorBrokenPipe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child child(on_pty(
            [held = c.held](SideChannels pipes) {
                return draw_while_held(pipes, held);
            },
            "\x1b[1;1R"));
        ASSERT_TRUE(next_report<bool>(child).value_or(false));
        EXPECT_TRUE(child.type("\x13"));
        ASSERT_TRUE(next_report<bool>(child));
        if (c.held == Held::UntilHangUp) {
            for (int i = 0; i < 500 && !writing(child.pid()); ++i) {
                usleep(10000);
            }
            ASSERT_TRUE(writing(child.pid()));
            child.hang_up();
        }
        const auto drawn = next_report<Outcome>(child);
        ASSERT_TRUE(drawn);
        EXPECT_FALSE(drawn->ok);
        EXPECT_EQ(drawn->error, c.error);
        if (c.held == Held::NonBlocking) {
            EXPECT_TRUE(child.type("\x11"));
        }
        EXPECT_EQ(describe(child.finish()), "exit 0");
    }
}

// --- "CONOUT$" --------------------------------------------------------------

// In the child, before the console is first used.
void output_to_pipe() {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) != STDOUT_FILENO) {
        _exit(2);
    }
}

void output_to_pipe_through_hang_up() {
    signal(SIGHUP, SIG_IGN);
    output_to_pipe();
}

// The terminal is found first; then no descriptor is left.
void use_up_descriptors() {
    ConsoleScreenBufferInfo info = {};
    os_get_console_screen_buffer_info(1, &info);
    const rlimit limit = {32, 32};
    setrlimit(RLIMIT_NOFILE, &limit);
    while (open("/dev/null", O_RDONLY) >= 0) {
    }
}

OsHandle open_console(const char* name) {
    return os_create_file(name, GenericRead | GenericWrite,
                          FileShareRead | FileShareWrite, nullptr, OpenExisting,
                          0);
}

// An open of the console's name, and the handle in use.
struct Opened {
    OsHandle handle;
    OsError error;
    Outcome info;
    ConsoleCoord size;
    Outcome drawn;
};

struct OutputNameReport {
    Opened opened[2];  // the second asks again
    Outcome earlier;   // a drawing on a handle opened before a hang-up
    Outcome output;    // the buffer information of standard output
    Outcome input;     // the event count of standard input
};

struct OutputNameCase {
    const char* name = "";
    void (*before)() = nullptr;  // in the child, first
    const char* opened = "CONOUT$";
    OsError open_error = 0;    // 0: a handle of its own on a screen that size
    OsError use_error = 0;     // of its buffer information, and of a drawing
    OsError output_error = 0;  // of standard output's buffer information
    OsError input_error = 0;   // of standard input's event count
    unsigned short columns = 80;
    unsigned short rows = 24;
    bool terminal = true;  // on a pty of `columns` by `rows`, else none at all
    bool hang_up = false;  // after a first open, before the ones checked
};

int open_console_output(SideChannels pipes, const OutputNameCase& c) {
    if (c.before != nullptr) {
        c.before();
    }
    OutputNameReport result = {};
    if (c.hang_up) {
        const OsHandle earlier = open_console(c.opened);
        pipes.send(draw_cell(earlier));
        pipes.wait_for_go();
        result.earlier = outcome(draw_cell(earlier));
    }
    for (Opened& opened : result.opened) {
        opened.handle = open_console(c.opened);
        opened.error = os_get_last_error();
        ConsoleScreenBufferInfo info = {};
        opened.info =
            outcome(os_get_console_screen_buffer_info(opened.handle, &info));
        opened.size = info.size;
        opened.drawn = outcome(draw_cell(opened.handle));
    }
    ConsoleScreenBufferInfo info = {};
    result.output = outcome(os_get_console_screen_buffer_info(1, &info));
    std::uint32_t count = 0;
    result.input = outcome(os_get_number_of_console_input_events(0, &count));
    pipes.send(result);
    return 0;
}

void expect_outcome(const Outcome& outcome, OsError error) {
    EXPECT_EQ(outcome.ok, error == 0);
    if (error != 0) {
        EXPECT_EQ(outcome.error, error);
    }
}

// "CONOUT$" is the terminal: the one on standard output, else the
// controlling one; without a terminal it fails as Windows does without a
// console, and otherwise as any open fails.
TEST(ConsoleOutputName, OpensTheTerminalOrFailsAsAnOpen) {
    const OutputNameCase cases[] = {
        {.name = "the terminal on standard output", .columns = 70, .rows = 22},
        {.name = "output redirected: the controlling terminal",
         .before = output_to_pipe,
         .opened = "conout$",
         .output_error = ErrorInvalidHandle,
         .columns = 90,
         .rows = 20},
        {.name = "no terminal at all",
         .open_error = ErrorInvalidHandle,
         .output_error = ErrorInvalidHandle,
         .input_error = ErrorInvalidHandle,
         .terminal = false},
        {.name = "no descriptor left",
         .before = use_up_descriptors,
         .open_error = ErrorTooManyOpenFiles},
        {.name = "the controlling terminal hung up",
         .before = output_to_pipe_through_hang_up,
         .use_error = ErrorBrokenPipe,
         .output_error = ErrorInvalidHandle,
         .input_error = ErrorBrokenPipe,
         .hang_up = true},
    };
    for (const OutputNameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto body = [&c](SideChannels pipes) {
            return open_console_output(pipes, c);
        };
        ChildPlan plan = test_support::console_child(body);
        if (c.terminal) {
            plan = on_pty(body, "\x1b[1;1R", c.columns, c.rows);
        } else {
            plan.session = Session::Own;
        }
        Child child(plan);
        if (c.hang_up) {
            ASSERT_TRUE(next_report<bool>(child).value_or(false));
            child.hang_up();
            child.let_go();
        }
        const auto result = next_report<OutputNameReport>(child);
        ASSERT_TRUE(result);
        EXPECT_EQ(describe(child.finish()), "exit 0");
        for (const Opened& opened : result->opened) {
            if (c.open_error != 0) {
                EXPECT_EQ(opened.handle, InvalidHandleValue);
                EXPECT_EQ(opened.error, c.open_error);
                continue;
            }
            // A handle of its own, past the standard ones.
            EXPECT_NE(opened.handle, InvalidHandleValue);
            EXPECT_GE(opened.handle, 3u);
            expect_outcome(opened.info, c.use_error);
            expect_outcome(opened.drawn, c.use_error);
            if (c.use_error == 0) {
                EXPECT_EQ(opened.size.x, c.columns);
                EXPECT_EQ(opened.size.y, c.rows);
            }
        }
        if (c.hang_up) {
            expect_outcome(result->earlier, c.use_error);
        }
        expect_outcome(result->output, c.output_error);
        expect_outcome(result->input, c.input_error);
    }
}

}  // namespace

// The POSIX console's terminal in the test's own process: every call it
// makes goes to a fake terminal that stands in for the kernel's calls, and
// faults are planted on top of it. The console finds its terminal once per
// process, so each case runs in a process of its own, as CTest runs them;
// a case that finds the console used already is skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/console/key_decoder.h"
#include "platform/posix/console/terminal.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/system_calls.h"
#include "tests/support/call_faults.h"
#include "tests/support/row_names.h"

namespace {

using test_support::CallFaults;
using test_support::CallStep;
using test_support::fail;
using test_support::FromThenOn;
using test_support::give;
using test_support::pass;
using test_support::shorten;

// The terminal's own number, and the one that /dev/tty shows.
const dev_t PseudoTerminal = makedev(136, 4000);
const dev_t ControllingName = makedev(5, 0);
constexpr pid_t OwnGroup = 4100;
constexpr pid_t OtherGroup = 4200;
constexpr char CursorRequest[] = "\x1b[6n";

// --- The fake terminal ------------------------------------------------------
// Which standard descriptors are on it, its size and modes, and the bytes
// typed on it; it answers each cursor position request, and keeps what the
// console sends and how often the console touches it. Time is its own: a
// wait that finds nothing lasts as long as it was to last, and a pause
// too, without the test waiting.
struct FakeTerminal {
    // Set by the case before the console's first call.
    bool input = true;        // standard input is the terminal
    bool output = true;       // standard output is
    bool controlling = true;  // /dev/tty opens it
    int output_access = O_RDWR;
    winsize size = {24, 80, 0, 0};
    std::string answer = "\x1b[1;1R";
    // Bytes typed, and bytes that come one batch per wait that finds
    // nothing.
    std::string typed;
    std::deque<std::string> later;
    bool hung_up = false;
    bool foreground = true;  // the process's group is the terminal's

    // What the console did.
    termios modes = {};
    std::string sent;
    int reads = 0;
    int writes = 0;
    int waits = 0;
    int mode_changes = 0;
    int size_looks = 0;
    std::uint64_t now_ms = 1'000'000;
    std::uint64_t slept_ms = 0;

    // Open descriptors on it past the standard ones: whether /dev/tty
    // opened it, and its access.
    struct Opened {
        bool by_name;
        int access;
    };
    std::map<int, Opened> opened;

    bool on_it(int descriptor) const {
        return (descriptor == STDIN_FILENO && input) ||
               (descriptor == STDOUT_FILENO && output) ||
               opened.count(descriptor) != 0;
    }
    bool by_name(int descriptor) const {
        const auto found = opened.find(descriptor);
        return found != opened.end() && found->second.by_name;
    }
    int access(int descriptor) const {
        const auto found = opened.find(descriptor);
        if (found != opened.end()) {
            return found->second.access;
        }
        return descriptor == STDOUT_FILENO ? output_access : O_RDWR;
    }
    int touches() const {
        return reads + writes + waits + mode_changes + size_looks;
    }
};

// What a shell leaves a terminal in.
termios shell_modes() {
    termios modes = {};
    modes.c_iflag = ICRNL | IXON;
    modes.c_oflag = OPOST | ONLCR;
    modes.c_cflag = CS8 | CREAD;
    modes.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    modes.c_cc[VINTR] = 3;
    modes.c_cc[VQUIT] = 28;
    modes.c_cc[VSUSP] = 26;
    modes.c_cc[VMIN] = 1;
    return modes;
}

FakeTerminal* Fake = nullptr;

int failed_with(int error) {
    errno = error;
    return -1;
}

int fake_open(const char* path, int flags, mode_t mode) {
    if (std::strcmp(path, "/dev/tty") != 0) {
        return RealCalls.open(path, flags, mode);
    }
    if (!Fake->controlling) {
        return failed_with(ENXIO);
    }
    const int descriptor = RealCalls.open("/dev/null", flags, 0);
    if (descriptor >= 0) {
        Fake->opened[descriptor] = {true, flags & O_ACCMODE};
    }
    return descriptor;
}

int fake_close(int descriptor) {
    Fake->opened.erase(descriptor);
    return RealCalls.close(descriptor);
}

int fake_fcntl(int descriptor, int command, int argument) {
    if (!Fake->on_it(descriptor)) {
        return RealCalls.fcntl(descriptor, command, argument);
    }
    if (command == F_GETFL) {
        return Fake->access(descriptor);
    }
    const int result = RealCalls.fcntl(descriptor, command, argument);
    if (command == F_DUPFD_CLOEXEC && result >= 0) {
        Fake->opened[result] = {Fake->by_name(descriptor),
                                Fake->access(descriptor)};
    }
    return result;
}

// A standard descriptor that is not on the terminal is no terminal either,
// whatever the test runner gave the process.
int fake_fstat(int descriptor, struct stat* status) {
    if (!Fake->on_it(descriptor)) {
        const int result = RealCalls.fstat(descriptor, status);
        if (result == 0 && descriptor <= STDERR_FILENO &&
            S_ISCHR(status->st_mode)) {
            status->st_mode = S_IFIFO | 0600;
            status->st_rdev = 0;
        }
        return result;
    }
    *status = {};
    status->st_mode = S_IFCHR | 0620;
    status->st_rdev =
        Fake->by_name(descriptor) ? ControllingName : PseudoTerminal;
    return 0;
}

int fake_isatty(int descriptor) {
    if (!Fake->on_it(descriptor)) {
        errno = ENOTTY;
        return 0;
    }
    return 1;
}

int fake_ioctl(int descriptor, unsigned long request, void* argument) {
    if (!Fake->on_it(descriptor)) {
        return failed_with(ENOTTY);
    }
    if (request == TIOCGWINSZ) {
        ++Fake->size_looks;
    }
    if (Fake->hung_up) {
        return failed_with(EIO);
    }
    if (request == TIOCGWINSZ) {
        *static_cast<winsize*>(argument) = Fake->size;
        return 0;
    }
    if (request == TIOCGDEV) {
        *static_cast<unsigned int*>(argument) =
            static_cast<unsigned int>(PseudoTerminal);
        return 0;
    }
    return failed_with(EINVAL);
}

int fake_tcgetattr(int descriptor, termios* modes) {
    if (!Fake->on_it(descriptor)) {
        return failed_with(ENOTTY);
    }
    if (Fake->hung_up) {
        return failed_with(EIO);
    }
    *modes = Fake->modes;
    return 0;
}

int fake_tcsetattr(int descriptor, int /*when*/, const termios* modes) {
    if (!Fake->on_it(descriptor)) {
        return failed_with(ENOTTY);
    }
    ++Fake->mode_changes;
    if (Fake->hung_up) {
        return failed_with(EIO);
    }
    Fake->modes = *modes;
    return 0;
}

pid_t fake_tcgetpgrp(int descriptor) {
    if (!Fake->on_it(descriptor)) {
        return failed_with(ENOTTY);
    }
    return Fake->foreground ? OwnGroup : OtherGroup;
}

pid_t fake_getpgrp() {
    return OwnGroup;
}

ssize_t fake_read(int descriptor, void* buffer, std::size_t size) {
    if (!Fake->on_it(descriptor)) {
        return RealCalls.read(descriptor, buffer, size);
    }
    ++Fake->reads;
    if (Fake->hung_up) {
        return failed_with(EIO);
    }
    if (Fake->typed.empty()) {
        return failed_with(EAGAIN);
    }
    const std::size_t count = std::min(size, Fake->typed.size());
    std::memcpy(buffer, Fake->typed.data(), count);
    Fake->typed.erase(0, count);
    return static_cast<ssize_t>(count);
}

ssize_t fake_write(int descriptor, const void* bytes, std::size_t count) {
    if (!Fake->on_it(descriptor)) {
        return RealCalls.write(descriptor, bytes, count);
    }
    ++Fake->writes;
    if (Fake->hung_up) {
        return failed_with(EIO);
    }
    const std::string text(static_cast<const char*>(bytes), count);
    Fake->sent += text;
    if (text.find(CursorRequest) != std::string::npos) {
        Fake->typed += Fake->answer;
    }
    return static_cast<ssize_t>(count);
}

// More waits in a row that find nothing and wait not at all than any case
// makes: a loop that would spin for ever.
constexpr int RunawayWaits = 10000;
int EmptyWaits = 0;

int fake_poll(pollfd* descriptors, nfds_t count, int milliseconds) {
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
        pollfd& entry = descriptors[i];
        if (!Fake->on_it(entry.fd)) {
            ADD_FAILURE() << "a wait on descriptor " << entry.fd;
            return failed_with(EINVAL);
        }
        ++Fake->waits;
        entry.revents = 0;
        if (Fake->hung_up) {
            entry.revents = POLLHUP;
        } else {
            if ((entry.events & POLLIN) != 0 && !Fake->typed.empty()) {
                entry.revents |= POLLIN;
            }
            if ((entry.events & POLLOUT) != 0) {
                entry.revents |= POLLOUT;
            }
        }
        ready += entry.revents != 0 ? 1 : 0;
    }
    if (ready > 0) {
        EmptyWaits = 0;
        return ready;
    }
    if (milliseconds == 0) {
        if (++EmptyWaits == RunawayWaits) {
            ADD_FAILURE() << "a loop that waits for nothing";
            Fake->hung_up = true;
        }
        return 0;
    }
    if (!Fake->later.empty()) {
        Fake->typed += Fake->later.front();
        Fake->later.pop_front();
        return fake_poll(descriptors, count, 0);
    }
    if (milliseconds < 0) {
        // Nothing would ever come: the wait ends the terminal instead of
        // the test.
        ADD_FAILURE() << "a wait without end";
        Fake->hung_up = true;
        return fake_poll(descriptors, count, 0);
    }
    Fake->now_ms += static_cast<std::uint64_t>(milliseconds);
    return 0;
}

int fake_clock_gettime(clockid_t /*clock*/, timespec* now) {
    now->tv_sec = static_cast<time_t>(Fake->now_ms / 1000);
    now->tv_nsec = static_cast<long>(Fake->now_ms % 1000) * 1'000'000;
    return 0;
}

// A pause of part of a millisecond counts as a whole one.
int fake_nanosleep(const timespec* pause, timespec* /*left*/) {
    const auto milliseconds =
        static_cast<std::uint64_t>(pause->tv_sec) * 1000 +
        (static_cast<std::uint64_t>(pause->tv_nsec) + 999'999) / 1'000'000;
    Fake->now_ms += milliseconds;
    Fake->slept_ms += milliseconds;
    return 0;
}

// A case on the fake terminal: its stand-ins are in the table from SetUp
// on, and the way out of the process finds nothing to put back.
class TerminalCalls : public testing::Test {
  protected:
    void SetUp() override {
        static bool used = false;
        if (used) {
            GTEST_SKIP() << "the console finds its terminal once per process: "
                            "run the cases one by one, as CTest does";
        }
        used = true;
        terminal.modes = shell_modes();
        Fake = &terminal;
        faults.stand_in<&SystemCalls::open>(fake_open)
            .stand_in<&SystemCalls::close>(fake_close)
            .stand_in<&SystemCalls::fcntl>(fake_fcntl)
            .stand_in<&SystemCalls::fstat>(fake_fstat)
            .stand_in<&SystemCalls::isatty>(fake_isatty)
            .stand_in<&SystemCalls::ioctl>(fake_ioctl)
            .stand_in<&SystemCalls::tcgetattr>(fake_tcgetattr)
            .stand_in<&SystemCalls::tcsetattr>(fake_tcsetattr)
            .stand_in<&SystemCalls::tcgetpgrp>(fake_tcgetpgrp)
            .stand_in<&SystemCalls::getpgrp>(fake_getpgrp)
            .stand_in<&SystemCalls::read>(fake_read)
            .stand_in<&SystemCalls::write>(fake_write)
            .stand_in<&SystemCalls::poll>(fake_poll)
            .stand_in<&SystemCalls::clock_gettime>(fake_clock_gettime)
            .stand_in<&SystemCalls::nanosleep>(fake_nanosleep);
    }
    void TearDown() override {
        if (!IsSkipped()) {
            console_restore_terminal();
        }
    }

    // The console's first call, as the program makes it: the terminal is
    // found and taken over, and the cursor asked for. What it sent and its
    // counts of calls start again after it.
    ConsoleScreenBufferInfo start() {
        ConsoleScreenBufferInfo info = {};
        EXPECT_TRUE(os_get_console_screen_buffer_info(1, &info));
        forget_calls();
        return info;
    }
    void forget_calls() {
        terminal.sent.clear();
        terminal.reads = 0;
        terminal.writes = 0;
        terminal.waits = 0;
        terminal.mode_changes = 0;
        terminal.size_looks = 0;
        terminal.slept_ms = 0;
    }

    FakeTerminal terminal;
    CallFaults faults;
};

struct Outcome {
    bool ok;
    OsError error;
};

Outcome outcome(bool ok) {
    return {ok, ok ? 0 : os_get_last_error()};
}

bool draw_cell(OsHandle handle, std::uint8_t character, int x, int y) {
    const ConsoleCell cell = {character, 0x07};
    ConsoleRect region = {
        static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
        static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
    return os_write_console_output(handle, &cell, {1, 1}, {0, 0}, &region);
}

OsHandle open_console() {
    return os_create_file(ConsoleOutputName, GenericRead | GenericWrite,
                          FileShareRead | FileShareWrite, nullptr, OpenExisting,
                          0);
}

std::string printable(const std::string& bytes) {
    return testing::PrintToString(bytes);
}

// --- A hang-up --------------------------------------------------------------
// However the console first meets the hang-up, that call fails with 109,
// and from then on every console call fails without touching the terminal:
// nothing is sent, no mode set, nothing read or waited on, also on the way
// out; the pause still pauses. While standard input is no terminal, the
// input calls fail with 6 as before.
enum class FirstCall : std::uint8_t { Count, Read, Draw };

struct HangUpRow {
    const char* id;
    void (*plant)(CallFaults& faults, FakeTerminal& terminal);
    bool keyboard;  // standard input is the terminal
    bool output;    // standard output is; else "CONOUT$" is /dev/tty
    FirstCall first;
    // /dev/tty's own device tells of the hang-up: even the first call
    // touches the terminal no more.
    bool told_by_the_handle = false;
};

const HangUpRow HangUpRows[] = {
    {"WaitTellsOfIt", [](CallFaults&, FakeTerminal& t) { t.hung_up = true; },
     true, true, FirstCall::Count},
    {"ReadGivesNothing",
     [](CallFaults& f, FakeTerminal& t) {
         t.typed = "a";
         f.plan<&SystemCalls::read>({give(0)});
     },
     true, true, FirstCall::Count},
    {"ReadFails",
     [](CallFaults& f, FakeTerminal& t) {
         t.typed = "a";
         f.plan<&SystemCalls::read>({fail(EIO)});
     },
     true, true, FirstCall::Count},
    {"ReadWaitsIntoIt", [](CallFaults&, FakeTerminal& t) { t.hung_up = true; },
     true, true, FirstCall::Read},
    {"SizeFails",
     [](CallFaults& f, FakeTerminal&) {
         f.plan<&SystemCalls::ioctl>({fail(EIO)});
     },
     true, true, FirstCall::Draw},
    {"DrawingFails",
     [](CallFaults& f, FakeTerminal&) {
         f.plan<&SystemCalls::write>({shorten(2), fail(EIO)});
     },
     true, true, FirstCall::Draw},
    {"ScreenMeetsItWithoutTheKeyboard",
     [](CallFaults&, FakeTerminal& t) { t.hung_up = true; }, false, true,
     FirstCall::Draw},
    {"ControllingTerminalTellsOfIt",
     [](CallFaults&, FakeTerminal& t) { t.hung_up = true; }, true, false,
     FirstCall::Draw, true},
};

void PrintTo(const HangUpRow& row, std::ostream* out) {
    *out << row.id;
}

class HangUpTable : public TerminalCalls,
                    public testing::WithParamInterface<HangUpRow> {};

TEST_P(HangUpTable, EndsTheConsoleWithoutTouchingTheTerminal) {
    const HangUpRow& row = GetParam();
    terminal.input = row.keyboard;
    terminal.output = row.output;
    const OsHandle screen = row.output ? 1 : open_console();
    ASSERT_NE(screen, InvalidHandleValue);
    ConsoleScreenBufferInfo info = {};
    ASSERT_TRUE(os_get_console_screen_buffer_info(screen, &info));
    forget_calls();
    row.plant(faults, terminal);
    // An error left over from an earlier interrupted call.
    errno = EINTR;
    std::uint32_t count = 0;
    InputRecord read = {};
    const Outcome first =
        outcome(row.first == FirstCall::Count
                    ? os_get_number_of_console_input_events(0, &count)
                : row.first == FirstCall::Read
                    ? os_read_console_input(0, &read, 1, &count)
                    : draw_cell(screen, 'x', 1, 1));
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.error, ErrorBrokenPipe);
    if (row.told_by_the_handle) {
        EXPECT_EQ(terminal.touches(), 0);
    }
    if (terminal.hung_up) {
        EXPECT_EQ(terminal.reads, 0) << "a read after the wait told of it";
    }

    const int touched = terminal.touches();
    const OsError input_error =
        row.keyboard ? ErrorBrokenPipe : ErrorInvalidHandle;
    EXPECT_EQ(outcome(os_get_number_of_console_input_events(0, &count)).error,
              input_error);
    InputRecord record = {};
    EXPECT_EQ(outcome(os_read_console_input(0, &record, 1, &count)).error,
              input_error);
    EXPECT_EQ(count, 0u);
    os_pause_for_input(0, 1);
    EXPECT_GE(terminal.slept_ms, 1u) << "the pause ended at once";
    EXPECT_EQ(outcome(os_get_console_screen_buffer_info(screen, &info)).error,
              ErrorBrokenPipe);
    EXPECT_EQ(outcome(draw_cell(screen, 'y', 2, 2)).error, ErrorBrokenPipe);
    EXPECT_EQ(outcome(os_set_console_cursor_position(screen, {1, 1})).error,
              ErrorBrokenPipe);
    const ConsoleRect whole = {0, 0, 79, 23};
    const ConsoleCell blank = {' ', 0x07};
    EXPECT_EQ(outcome(os_scroll_console_screen_buffer(screen, &whole, &whole,
                                                      {0, -1}, &blank))
                  .error,
              ErrorBrokenPipe);
    const OsHandle again = open_console();
    EXPECT_EQ(outcome(draw_cell(again, 'z', 0, 0)).error, ErrorBrokenPipe);
    console_restore_terminal();
    EXPECT_EQ(terminal.touches(), touched)
        << "sent after the hang-up: " << printable(terminal.sent);
    os_close_handle(again);
}

INSTANTIATE_TEST_SUITE_P(PosixTerminal, HangUpTable,
                         testing::ValuesIn(HangUpRows), test_support::RowId{});

// --- Drawing ----------------------------------------------------------------
// One cell drawn at 4,3 with the cursor at 0,0, through the row's writes
// and waits for room: the whole drawing arrives, or the call fails with the
// error the terminal gave, and the next drawing goes out again unless the
// terminal hung up.
constexpr char Drawing[] = "\x1b[4;5HA\x1b[1;1H";

struct DrawingRow {
    const char* id;
    std::vector<CallStep> writes;
    std::vector<CallStep> waits;  // of poll, for room
    OsError error;                // 0: drawn
    std::size_t arrived;          // bytes of the drawing that arrive
};

const DrawingRow DrawingRows[] = {
    {"ShortWritesGoOn", {shorten(3), shorten(1)}, {}, 0, sizeof Drawing - 1},
    {"SignalsChangeNothing",
     {fail(EINTR), shorten(2), fail(EINTR, 2)},
     {},
     0,
     sizeof Drawing - 1},
    {"NoRoomWaitsForRoom",
     {fail(EAGAIN), shorten(4), fail(EAGAIN)},
     {fail(EINTR)},
     0,
     sizeof Drawing - 1},
    // Output held by Ctrl+S on a terminal that does not block.
    {"HeldOutputFails", {fail(EAGAIN, FromThenOn)}, {give(0)}, ErrorNoData, 0},
    {"HeldOutputAfterSomeFails",
     {shorten(5), fail(EAGAIN, FromThenOn)},
     {give(0)},
     ErrorNoData,
     5},
    // A terminal that takes nothing tells no errno.
    {"NothingTakenFails", {give(0)}, {}, ErrorWriteFault, 0},
    {"HangUpAfterSomeFails", {shorten(5), fail(EIO)}, {}, ErrorBrokenPipe, 5},
};

void PrintTo(const DrawingRow& row, std::ostream* out) {
    *out << row.id;
}

class DrawingTable : public TerminalCalls,
                     public testing::WithParamInterface<DrawingRow> {};

TEST_P(DrawingTable, ArrivesWholeOrFailsWithTheTerminalsError) {
    const DrawingRow& row = GetParam();
    start();
    faults.plan<&SystemCalls::write>(row.writes)
        .plan<&SystemCalls::poll>(row.waits);
    errno = ENOENT;  // left over from an earlier call
    const Outcome drawn = outcome(draw_cell(1, 'A', 4, 3));
    // The plans go; the stand-ins stay.
    faults.stand_in<&SystemCalls::write>(fake_write)
        .stand_in<&SystemCalls::poll>(fake_poll);
    EXPECT_EQ(drawn.ok, row.error == 0);
    EXPECT_EQ(drawn.error, row.error);
    EXPECT_EQ(printable(terminal.sent),
              printable(std::string(Drawing).substr(0, row.arrived)));
    terminal.sent.clear();
    const bool again = draw_cell(1, 'B', 0, 0);
    EXPECT_EQ(again, row.error != ErrorBrokenPipe);
    if (again) {
        EXPECT_EQ(printable(terminal.sent), printable("\x1b[1;1HB\x1b[1;1H"));
    }
}

INSTANTIATE_TEST_SUITE_P(PosixTerminal, DrawingTable,
                         testing::ValuesIn(DrawingRows), test_support::RowId{});

// --- The screen's size ------------------------------------------------------
// The buffer information as the terminal's size gives it: 80 by 25 when it
// tells none, at most 32767 a side, and an error left over from an earlier
// call is no hang-up.
struct SizeRow {
    const char* id;
    unsigned short columns;
    unsigned short rows;
    std::vector<CallStep> looks;  // of ioctl
    int error_before;             // errno as an earlier call left it
    ConsoleCoord size;
};

const SizeRow SizeRows[] = {
    {"AsTold", 100, 30, {}, 0, {100, 30}},
    {"EarlierEIOIsNoHangUp", 100, 30, {}, EIO, {100, 30}},
    {"UntoldIs80By25", 100, 30, {fail(EINVAL)}, 0, {80, 25}},
    {"Widest", 32767, 30, {}, 0, {32767, 30}},
    {"OneColumnTooWide", 32768, 30, {}, 0, {32767, 30}},
    {"FarTooWide", 40000, 30, {}, 0, {32767, 30}},
    {"OneColumnShort", 32766, 30, {}, 0, {32766, 30}},
    {"FarTooTall", 100, 40000, {}, 0, {100, 32767}},
};

void PrintTo(const SizeRow& row, std::ostream* out) {
    *out << row.id;
}

class SizeTable : public TerminalCalls,
                  public testing::WithParamInterface<SizeRow> {};

TEST_P(SizeTable, BufferInformationIsTheTerminalsSize) {
    const SizeRow& row = GetParam();
    terminal.size = {row.rows, row.columns, 0, 0};
    terminal.answer = "\x1b[2;3R";
    start();
    faults.plan<&SystemCalls::ioctl>(row.looks);
    errno = row.error_before;
    ConsoleScreenBufferInfo info = {};
    ASSERT_TRUE(os_get_console_screen_buffer_info(1, &info));
    EXPECT_EQ(info.size.x, row.size.x);
    EXPECT_EQ(info.size.y, row.size.y);
    EXPECT_EQ(info.window.right, row.size.x - 1);
    EXPECT_EQ(info.window.bottom, row.size.y - 1);
    EXPECT_EQ(info.maximum_window_size.x, row.size.x);
    EXPECT_EQ(info.cursor_position.x, 2);
    EXPECT_EQ(info.cursor_position.y, 1);
    // The last cell of the screen is drawn there.
    terminal.sent.clear();
    EXPECT_TRUE(draw_cell(1, 'A', row.size.x - 1, row.size.y - 1));
    EXPECT_EQ(printable(terminal.sent),
              printable("\x1b[" + std::to_string(row.size.y) + ";" +
                        std::to_string(row.size.x) + "HA\x1b[2;3H"));
}

INSTANTIATE_TEST_SUITE_P(PosixTerminal, SizeTable, testing::ValuesIn(SizeRows),
                         test_support::RowId{});

// --- "CONOUT$" --------------------------------------------------------------
// The terminal as the console finds it: on standard output, else the
// controlling terminal. What the search opened and could not use is closed
// again.
struct FindRow {
    const char* id;
    void (*plant)(CallFaults& faults);
    OsError error;     // 0: "CONOUT$" opens
    bool output;       // standard output is the terminal
    bool controlling;  // /dev/tty opens it
};

void no_faults(CallFaults& /*faults*/) {}

const FindRow FindRows[] = {
    {"OnStandardOutput", no_faults, 0, true, true},
    {"ControllingTerminal", no_faults, 0, false, true},
    {"ControllingTerminalAfterSignals",
     [](CallFaults& f) { f.plan<&SystemCalls::open>({fail(EINTR, 2)}); }, 0,
     false, true},
    {"NoTerminalAnywhere", no_faults, ErrorInvalidHandle, false, false},
    {"ControllingTerminalRefused",
     [](CallFaults& f) { f.plan<&SystemCalls::open>({fail(EACCES)}); },
     ErrorInvalidHandle, false, true},
    {"UnreadableModes",
     [](CallFaults& f) { f.plan<&SystemCalls::tcgetattr>({fail(EIO)}); },
     ErrorInvalidHandle, false, true},
    {"UnreadableModesOfStandardOutput",
     [](CallFaults& f) { f.plan<&SystemCalls::tcgetattr>({fail(EIO)}); },
     ErrorInvalidHandle, true, true},
    // The controlling terminal hangs up between its open and its modes.
    {"ControllingTerminalGoneBeforeItsModes",
     [](CallFaults& f) { f.plan<&SystemCalls::ioctl>({fail(EIO)}); },
     ErrorInvalidHandle, false, true},
    // A kernel that cannot tell which terminal /dev/tty is.
    {"ControllingTerminalWithoutItsNumber",
     [](CallFaults& f) { f.plan<&SystemCalls::ioctl>({fail(ENOTTY)}); },
     ErrorInvalidHandle, false, true},
    // The search takes a duplicate of standard output and looks at its
    // access; the duplicate for the new handle finds no descriptor left.
    {"NoDescriptorLeft",
     [](CallFaults& f) {
         f.plan<&SystemCalls::fcntl>({pass(2), fail(EMFILE)});
     },
     ErrorTooManyOpenFiles, true, true},
};

void PrintTo(const FindRow& row, std::ostream* out) {
    *out << row.id;
}

class FindTable : public TerminalCalls,
                  public testing::WithParamInterface<FindRow> {};

TEST_P(FindTable, ConsoleOutputNameOpensTheTerminalOrFails) {
    const FindRow& row = GetParam();
    terminal.output = row.output;
    terminal.controlling = row.controlling;
    terminal.size = {20, 90, 0, 0};
    row.plant(faults);
    faults.plan<&SystemCalls::sigaction>({});
    const OsHandle handle = open_console();
    const OsError error =
        handle == InvalidHandleValue ? os_get_last_error() : 0;
    EXPECT_EQ(error, row.error);
    if (row.error == ErrorInvalidHandle) {
        EXPECT_TRUE(terminal.opened.empty()) << "left open by the search";
        // With no terminal to put back, the signals keep their actions.
        EXPECT_EQ(CallFaults::calls<&SystemCalls::sigaction>(), 0);
        // The next open asks no more.
        EXPECT_EQ(open_console(), InvalidHandleValue);
        EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
    }
    if (handle == InvalidHandleValue) {
        return;
    }
    EXPECT_GE(handle, 3u);
    ConsoleScreenBufferInfo info = {};
    EXPECT_TRUE(os_get_console_screen_buffer_info(handle, &info));
    EXPECT_EQ(info.size.x, 90);
    EXPECT_EQ(info.size.y, 20);
    EXPECT_TRUE(os_close_handle(handle));
}

INSTANTIATE_TEST_SUITE_P(PosixTerminal, FindTable, testing::ValuesIn(FindRows),
                         test_support::RowId{});

// With standard error closed, the controlling terminal's open takes its
// number: the console moves it up, and standard error stays closed.
TEST_F(TerminalCalls, ClosedStandardErrorStaysClosed) {
    terminal.output = false;
    const int saved = RealCalls.fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 64);
    ASSERT_GE(saved, 0);
    RealCalls.close(STDERR_FILENO);
    const OsHandle handle = open_console();
    std::uint32_t written = 0;
    const Outcome error_written = outcome(os_write_file(2, "E", 1, &written));
    dup2(saved, STDERR_FILENO);
    RealCalls.close(saved);
    ASSERT_NE(handle, InvalidHandleValue);
    EXPECT_GE(handle, 3u);
    EXPECT_EQ(terminal.opened.count(STDERR_FILENO), 0u);
    EXPECT_FALSE(error_written.ok);
    EXPECT_EQ(error_written.error, ErrorInvalidHandle);
    EXPECT_TRUE(draw_cell(handle, 'A', 0, 0));
    os_close_handle(handle);
}

// --- Keys -------------------------------------------------------------------
// Keys typed, read through the row's faults: a signal, a read that finds
// nothing yet or a short one is no hang-up, and every key arrives once.
struct KeyRow {
    const char* id;
    std::vector<CallStep> reads;
    std::vector<CallStep> waits;
};

const KeyRow KeyRows[] = {
    {"ReadAfterASignal", {fail(EINTR)}, {}},
    {"ReadOfNothingYet", {fail(EAGAIN, 2)}, {}},
    {"ShortReads", {shorten(1, FromThenOn)}, {}},
    {"WaitAfterASignal", {}, {fail(EINTR, 2)}},
};

void PrintTo(const KeyRow& row, std::ostream* out) {
    *out << row.id;
}

class KeyTable : public TerminalCalls,
                 public testing::WithParamInterface<KeyRow> {};

// What the logic does: pause, count the events, take them one by one.
std::string typed_keys(int rounds) {
    std::string keys;
    for (int round = 0; round < rounds; ++round) {
        os_pause_for_input(0, 1);
        std::uint32_t count = 0;
        while (os_get_number_of_console_input_events(0, &count) && count > 0) {
            InputRecord record = {};
            std::uint32_t taken = 0;
            EXPECT_TRUE(os_read_console_input(0, &record, 1, &taken));
            if (taken == 1 && record.event_type == KeyEvent &&
                record.event.key.key_down != 0) {
                keys += static_cast<char>(record.event.key.character);
            }
        }
    }
    return keys;
}

TEST_P(KeyTable, EveryKeyArrivesOnce) {
    const KeyRow& row = GetParam();
    start();
    faults.plan<&SystemCalls::read>(row.reads).plan<&SystemCalls::poll>(
        row.waits);
    terminal.typed = "ab";
    terminal.later = {"c"};
    errno = EINTR;  // left over from an earlier interrupted call
    EXPECT_EQ(typed_keys(6), "abc");
    EXPECT_TRUE(draw_cell(1, 'x', 0, 0)) << "the terminal was taken for gone";
}

INSTANTIATE_TEST_SUITE_P(PosixTerminal, KeyTable, testing::ValuesIn(KeyRows),
                         test_support::RowId{});

// A read of console input with nothing queued waits for the first key, as
// ReadConsoleInput does.
TEST_F(TerminalCalls, ReadWaitsForTheFirstKey) {
    start();
    terminal.later = {"", "q"};
    InputRecord records[2] = {};
    std::uint32_t count = 0;
    ASSERT_TRUE(os_read_console_input(0, records, 2, &count));
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(records[0].event.key.character, 'q');
    EXPECT_EQ(records[0].event.key.key_down, 1);
    EXPECT_EQ(records[1].event.key.key_down, 0);
}

// Raw mode turns off what would cook the keys and leaves every other mode
// of the user's as it was (an 8-bit terminal's input, say).
TEST_F(TerminalCalls, RawModeChangesOnlyTheModesItNeeds) {
    terminal.modes.c_iflag |= IUTF8 | IMAXBEL | BRKINT;
    terminal.modes.c_lflag |= ECHOCTL | ECHOKE | TOSTOP;
    const termios shell = terminal.modes;
    start();
    EXPECT_EQ(terminal.modes.c_iflag,
              static_cast<tcflag_t>(IUTF8 | IMAXBEL | BRKINT));
    EXPECT_EQ(terminal.modes.c_lflag,
              static_cast<tcflag_t>(ISIG | ECHOCTL | ECHOKE | TOSTOP));
    EXPECT_EQ(terminal.modes.c_oflag, shell.c_oflag);
    EXPECT_EQ(terminal.modes.c_cflag, shell.c_cflag);
}

// Raw mode gives each key as it comes, whatever the user's modes held for
// the shell's lines (stty min 5): a read of the keyboard waits for one byte
// only, so that one that gives none is the end of the input.
TEST_F(TerminalCalls, RawModeReadsEachByteAsItComes) {
    terminal.modes.c_cc[VMIN] = 5;
    start();
    EXPECT_EQ(terminal.modes.c_cc[VMIN], 1);
}

// A place outside the screen, on either side, is refused as Windows refuses
// it, and nothing reaches the terminal.
TEST_F(TerminalCalls, CursorOutsideTheScreenIsRefused) {
    start();
    const ConsoleCoord outside[] = {{80, 0}, {0, 24}, {-1, 0}, {0, -1}};
    for (const ConsoleCoord at : outside) {
        SCOPED_TRACE(testing::Message() << at.x << "," << at.y);
        EXPECT_FALSE(os_set_console_cursor_position(1, at));
        EXPECT_EQ(os_get_last_error(), ErrorInvalidParameter);
    }
    EXPECT_EQ(terminal.sent, "");
    EXPECT_TRUE(os_set_console_cursor_position(1, {79, 23}));
    EXPECT_NE(terminal.sent, "");
}

// A lone ESC may start a sequence: the wait for a key gives it as the Esc key
// once a sequence's rest would have come, and not later.
TEST_F(TerminalCalls, ALoneEscIsTheEscKeyWhenItsWaitIsOver) {
    // Late in a second, so that the wait crosses into the next one.
    terminal.now_ms = 1'000'990;
    start();
    const std::uint64_t typed_at = terminal.now_ms;
    terminal.typed = "\x1b";
    InputRecord records[2] = {};
    std::uint32_t count = 0;
    ASSERT_TRUE(os_read_console_input(0, records, 2, &count));
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(records[0].event.key.virtual_key_code, VkEscape);
    EXPECT_EQ(records[0].event.key.key_down, 1);
    EXPECT_EQ(terminal.now_ms - typed_at, EscapeWaitMs);
}

// --- The cursor position request -------------------------------------------
// The first buffer information asks the terminal where the cursor is,
// unless the answer could not be read at once and unechoed: without a
// descriptor that reads the terminal, or from a job in the background. A
// request made while standard input is no terminal takes raw mode for as
// long as it lasts.
struct RequestRow {
    const char* id;
    void (*plant)(CallFaults& faults);
    int output_access;
    ConsoleCoord cursor;
    bool keyboard;
    bool foreground;
    bool asked;  // the request reached the terminal
    bool hangs_up;
};

const RequestRow RequestRows[] = {
    {"Answered", no_faults, O_RDWR, {9, 4}, true, true, true, false},
    {"AnsweredWithoutTheKeyboard",
     no_faults,
     O_RDWR,
     {9, 4},
     false,
     true,
     true,
     false},
    {"WriteOnlyOutputReadsTheKeyboard",
     no_faults,
     O_WRONLY,
     {9, 4},
     true,
     true,
     true,
     false},
    {"WriteOnlyOutputWithoutTheKeyboard",
     no_faults,
     O_WRONLY,
     {0, 0},
     false,
     true,
     false,
     false},
    {"InTheBackground", no_faults, O_RDWR, {0, 0}, false, false, false, false},
    // A terminal that is not the process's controlling one has no
    // foreground to be out of.
    {"NotTheControllingTerminal",
     [](CallFaults& f) { f.plan<&SystemCalls::tcgetpgrp>({fail(ENOTTY)}); },
     O_RDWR,
     {9, 4},
     false,
     false,
     true,
     false},
    {"ModesThatCannotBeSet",
     [](CallFaults& f) {
         f.plan<&SystemCalls::tcsetattr>({fail(EIO, FromThenOn)});
     },
     O_RDWR,
     {9, 4},
     false,
     true,
     true,
     false},
    {"RequestAfterASignal",
     [](CallFaults& f) { f.plan<&SystemCalls::write>({fail(EINTR)}); },
     O_RDWR,
     {9, 4},
     false,
     true,
     true,
     false},
    // The buffer information still comes, with the cursor at 0,0.
    {"RequestMeetsAHangUp",
     [](CallFaults& f) { f.plan<&SystemCalls::write>({fail(EIO)}); },
     O_RDWR,
     {0, 0},
     false,
     true,
     false,
     true},
};

void PrintTo(const RequestRow& row, std::ostream* out) {
    *out << row.id;
}

class RequestTable : public TerminalCalls,
                     public testing::WithParamInterface<RequestRow> {};

TEST_P(RequestTable, CursorIsAskedForWhereTheAnswerCanBeRead) {
    const RequestRow& row = GetParam();
    terminal.input = row.keyboard;
    terminal.output_access = row.output_access;
    terminal.foreground = row.foreground;
    terminal.answer = "\x1b[5;10R";
    row.plant(faults);
    ConsoleScreenBufferInfo info = {};
    ASSERT_TRUE(os_get_console_screen_buffer_info(1, &info));
    EXPECT_EQ(info.cursor_position.x, row.cursor.x);
    EXPECT_EQ(info.cursor_position.y, row.cursor.y);
    EXPECT_EQ(terminal.sent.find(CursorRequest) != std::string::npos, row.asked)
        << printable(terminal.sent);
    if (!row.keyboard) {
        // The request is over: the terminal's modes are the shell's again.
        EXPECT_EQ(terminal.modes.c_lflag, shell_modes().c_lflag);
        EXPECT_EQ(terminal.modes.c_iflag, shell_modes().c_iflag);
    } else {
        EXPECT_EQ(terminal.modes.c_lflag & (ICANON | ECHO), 0u);
        // Raw mode, set once as the terminal was found, serves the request.
        EXPECT_EQ(terminal.mode_changes, 1);
    }
    // The answer is no key.
    std::uint32_t count = 0;
    const bool counted = os_get_number_of_console_input_events(0, &count);
    EXPECT_EQ(counted, row.keyboard);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(draw_cell(1, 'x', 0, 0), !row.hangs_up);
}

INSTANTIATE_TEST_SUITE_P(PosixTerminal, RequestTable,
                         testing::ValuesIn(RequestRows), test_support::RowId{});

// --- Signals ----------------------------------------------------------------
// The console's handlers, run by signals that the test sends its own
// process. Where the handler would raise the signal again for its default
// action (a stop, the end of the process), that raise gives 0 instead.
bool in_raw_mode(const termios& modes) {
    return (modes.c_lflag & (ICANON | ECHO)) == 0 &&
           (modes.c_lflag & ISIG) != 0 && (modes.c_iflag & IXON) == 0;
}

bool as_the_shell_left_it(const termios& modes) {
    const termios shell = shell_modes();
    return modes.c_lflag == shell.c_lflag && modes.c_iflag == shell.c_iflag &&
           std::memcmp(modes.c_cc, shell.c_cc, sizeof modes.c_cc) == 0;
}

class EndingSignal : public TerminalCalls,
                     public testing::WithParamInterface<int> {};

TEST_P(EndingSignal, PutsTheTerminalBackThenTakesItsDefaultAction) {
    const int signal = GetParam();
    start();
    ASSERT_TRUE(in_raw_mode(terminal.modes));
    faults.plan<&SystemCalls::raise>({give(0, FromThenOn)});
    ASSERT_EQ(::raise(signal), 0);
    EXPECT_TRUE(as_the_shell_left_it(terminal.modes));
    EXPECT_EQ(printable(terminal.sent), printable("\x1b>"));
    EXPECT_EQ(CallFaults::calls<&SystemCalls::raise>(), 1);
    struct sigaction action = {};
    ASSERT_EQ(sigaction(signal, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
    // The process is ending: a continue that comes first takes nothing
    // again, and nothing more goes out on the way out.
    terminal.sent.clear();
    ASSERT_EQ(::raise(SIGCONT), 0);
    console_restore_terminal();
    EXPECT_TRUE(as_the_shell_left_it(terminal.modes));
    EXPECT_EQ(printable(terminal.sent), printable(""));
}

// The way out of the process (os_exit_process, a fault passed on) puts the
// terminal back for good.
TEST_F(TerminalCalls, WayOutPutsTheTerminalBackForGood) {
    start();
    ASSERT_TRUE(in_raw_mode(terminal.modes));
    console_restore_terminal();
    EXPECT_TRUE(as_the_shell_left_it(terminal.modes));
    EXPECT_EQ(printable(terminal.sent), printable("\x1b>"));
    terminal.sent.clear();
    ASSERT_EQ(::raise(SIGCONT), 0);
    console_restore_terminal();
    EXPECT_TRUE(as_the_shell_left_it(terminal.modes));
    EXPECT_EQ(printable(terminal.sent), printable(""));
}

INSTANTIATE_TEST_SUITE_P(PosixTerminal, EndingSignal,
                         testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGTERM),
                         [](const testing::TestParamInfo<int>& signal) {
                             return std::string(sigabbrev_np(signal.param));
                         });

// Twice: the way back from a stop is ready for the next one.
TEST_F(TerminalCalls, StopGivesTheTerminalBackAndContinueTakesItAgain) {
    start();
    faults.plan<&SystemCalls::raise>({give(0, FromThenOn)});
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        terminal.sent.clear();
        struct sigaction action = {};
        ASSERT_EQ(sigaction(SIGTSTP, nullptr, &action), 0);
        ASSERT_NE(action.sa_handler, SIG_DFL) << "a stop would stop the test";
        ASSERT_EQ(::raise(SIGTSTP), 0);
        EXPECT_TRUE(as_the_shell_left_it(terminal.modes));
        EXPECT_EQ(printable(terminal.sent), printable("\x1b>"));
        EXPECT_EQ(CallFaults::calls<&SystemCalls::raise>(), round);
        terminal.sent.clear();
        ASSERT_EQ(::raise(SIGCONT), 0);
        EXPECT_TRUE(in_raw_mode(terminal.modes));
        EXPECT_EQ(printable(terminal.sent), printable("\x1b="));
    }
}

// Continued in the background, the job leaves the shell's terminal alone;
// in the foreground it takes it again. Either way the screen may have
// changed: the next buffer information asks for the cursor again.
TEST_F(TerminalCalls, ContinueTakesTheTerminalOnlyInTheForeground) {
    start();
    for (const bool foreground : {false, true}) {
        SCOPED_TRACE(foreground ? "foreground" : "background");
        // The shell had the terminal meanwhile.
        terminal.modes = shell_modes();
        terminal.foreground = foreground;
        terminal.answer = foreground ? "\x1b[7;1R" : "\x1b[3;5R";
        forget_calls();
        ASSERT_EQ(::raise(SIGCONT), 0);
        EXPECT_EQ(in_raw_mode(terminal.modes), foreground);
        EXPECT_EQ(terminal.mode_changes, foreground ? 1 : 0);
        EXPECT_EQ(printable(terminal.sent),
                  printable(foreground ? "\x1b=" : ""));
        ConsoleScreenBufferInfo info = {};
        ASSERT_TRUE(os_get_console_screen_buffer_info(1, &info));
        EXPECT_EQ(terminal.sent.find(CursorRequest) != std::string::npos,
                  foreground);
        EXPECT_EQ(info.cursor_position.x, 0);
        EXPECT_EQ(info.cursor_position.y, foreground ? 6 : 0);
    }
}

// A terminal that does not answer the cursor request leaves the cursor
// where the program put it, inside the screen that shrank under it: the
// echo goes on at the new edge, where a cell can be drawn.
TEST_F(TerminalCalls, ShrunkScreenOfASilentTerminalKeepsTheCursorInside) {
    start();
    ASSERT_TRUE(os_set_console_cursor_position(1, {79, 23}));
    terminal.size = {10, 40, 0, 0};
    terminal.answer = "";
    ASSERT_EQ(::raise(SIGWINCH), 0);
    ConsoleScreenBufferInfo info = {};
    ASSERT_TRUE(os_get_console_screen_buffer_info(1, &info));
    EXPECT_NE(terminal.sent.find(CursorRequest), std::string::npos);
    EXPECT_EQ(info.size.x, 40);
    EXPECT_EQ(info.size.y, 10);
    EXPECT_EQ(info.cursor_position.x, 39);
    EXPECT_EQ(info.cursor_position.y, 9);
    EXPECT_TRUE(
        draw_cell(1, 'A', info.cursor_position.x, info.cursor_position.y));
}

// A resize comes as a window size event behind the keys typed before it;
// the buffer information after it asks for the cursor again, once.
TEST_F(TerminalCalls, AResizeComesAsASizeEventAndTheCursorIsAskedAgain) {
    terminal.size = {30, 100, 0, 0};
    start();
    terminal.typed = "a";
    std::uint32_t count = 0;
    ASSERT_TRUE(os_get_number_of_console_input_events(0, &count));
    ASSERT_EQ(count, 2u);
    terminal.size = {20, 60, 0, 0};
    terminal.answer = "\x1b[6;60R";
    ASSERT_EQ(::raise(SIGWINCH), 0);
    InputRecord records[4] = {};
    ASSERT_TRUE(os_read_console_input(0, records, 4, &count));
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(records[0].event_type, KeyEvent);
    EXPECT_EQ(records[1].event_type, KeyEvent);
    ASSERT_EQ(records[2].event_type, WindowBufferSizeEvent);
    ConsoleCoord size = {};
    std::memcpy(&size, records[2].event.other, sizeof size);
    EXPECT_EQ(size.x, 60);
    EXPECT_EQ(size.y, 20);
    ConsoleScreenBufferInfo info = {};
    ASSERT_TRUE(os_get_console_screen_buffer_info(1, &info));
    ASSERT_TRUE(os_get_console_screen_buffer_info(1, &info));
    EXPECT_EQ(info.size.x, 60);
    EXPECT_EQ(info.cursor_position.x, 59);
    EXPECT_EQ(info.cursor_position.y, 5);
    std::size_t requests = 0;
    for (std::size_t at = terminal.sent.find(CursorRequest);
         at != std::string::npos;
         at = terminal.sent.find(CursorRequest, at + 1)) {
        ++requests;
    }
    EXPECT_EQ(requests, 1u);
}

}  // namespace

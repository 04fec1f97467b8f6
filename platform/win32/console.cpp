// The console: kernel32's console calls with the records as they are, and
// two adaptations that keep the effect Windows gives while working under
// Wine's terminal console too.
#include <cstddef>

#include "platform/win32/kernel32.h"

static_assert(sizeof(ConsoleCoord) == 4);
static_assert(sizeof(ConsoleRect) == 8);
static_assert(sizeof(ConsoleCell) == 4);
static_assert(offsetof(ConsoleScreenBufferInfo, attributes) == 8);
static_assert(offsetof(ConsoleScreenBufferInfo, window) == 10);
static_assert(offsetof(ConsoleScreenBufferInfo, maximum_window_size) == 18);
static_assert(sizeof(KeyEventRecord) == 16);
static_assert(offsetof(InputRecord, event) == 4);

bool os_get_console_screen_buffer_info(OsHandle output,
                                       ConsoleScreenBufferInfo* info) {
    return GetConsoleScreenBufferInfo(win32::handle_of(output), info) != 0;
}

bool os_write_console_output(OsHandle output, const ConsoleCell* cells,
                             ConsoleCoord size, ConsoleCoord origin,
                             ConsoleRect* region) {
    return WriteConsoleOutputA(win32::handle_of(output), cells, size, origin,
                               region) != 0;
}

bool os_set_console_cursor_position(OsHandle output, ConsoleCoord position) {
    return SetConsoleCursorPosition(win32::handle_of(output), position) != 0;
}

// The screen writer removes a row by moving the rows below it up by one,
// within a clip that is the moved block itself, to one row up. Wine refuses
// that destination above the clip's top (row -1 for the top row of the
// buffer), which Windows accepts: the block's top row lands outside the clip
// and changes nothing there, so it is dropped and the rest moves to the
// clip's top, for the same effect. A block one row high leaves nothing to
// move, and Wine refuses any destination outside the buffer as well: the row
// is only vacated, so it is filled cell by cell.
bool os_scroll_console_screen_buffer(OsHandle output, const ConsoleRect* source,
                                     const ConsoleRect* clip,
                                     ConsoleCoord destination,
                                     const ConsoleCell* fill) {
    const win32::Handle handle = win32::handle_of(output);
    if (source->top < source->bottom) {
        const ConsoleRect moved = {source->left,
                                   static_cast<std::int16_t>(source->top + 1),
                                   source->right, source->bottom};
        return ScrollConsoleScreenBufferA(
                   handle, &moved, clip, {destination.x, clip->top}, fill) != 0;
    }
    bool filled = true;
    for (std::int16_t x = source->left; x <= source->right; ++x) {
        ConsoleRect cell = {x, source->top, x, source->top};
        filled &= WriteConsoleOutputA(handle, fill, {1, 1}, {0, 0}, &cell) != 0;
    }
    return filled;
}

namespace {

// What the console last said of the input the key reader polls (there is
// one): whether it is a console, and how many of the events it said were
// waiting this process has not taken yet. Only this process takes them, so
// at least that many are still there: the next polls and pauses need not ask
// again until they are gone, which saves a round trip to the console per key
// (under Wine each costs a fraction of a millisecond).
struct KnownInput {
    win32::Dword waiting;
    bool console;
};
constinit KnownInput Known = {};

// The longest pause: a wait on the console input ends the moment an event is
// queued, so a key is answered no later for it, while a program that only
// waits wakes twice a second instead of a thousand times (Wine makes a 1 ms
// wait real; Windows makes it a timer tick).
constexpr win32::Dword PauseLimitMs = 500;

}  // namespace

bool os_get_number_of_console_input_events(OsHandle input,
                                           std::uint32_t* count) {
    if (Known.waiting == 0) {
        Known.console = GetNumberOfConsoleInputEvents(win32::handle_of(input),
                                                      &Known.waiting) != 0;
    }
    *count = Known.waiting;
    return Known.console;
}

// Taking fewer than were known to wait leaves the rest known; anything else
// has the next poll ask.
bool os_read_console_input(OsHandle input, InputRecord* records,
                           std::uint32_t length, std::uint32_t* count) {
    const bool read =
        ReadConsoleInputA(win32::handle_of(input), records, length, count) != 0;
    Known.waiting = read && *count < Known.waiting ? Known.waiting - *count : 0;
    return read;
}

// Waiting on a console input handle ends when an event arrives; under Wine it
// is also what makes the console read the terminal at all. The handle is
// signalled while any event is queued, a key or not: a wait stays a wait
// because the key reader takes every event it finds. Whether the handle is a
// console is known from the poll before: before the first, it counts as
// none.
void os_pause_for_input(OsHandle input, std::uint32_t milliseconds) {
    if (Known.console &&
        (Known.waiting > 0 ||
         WaitForSingleObject(win32::handle_of(input), PauseLimitMs) !=
             win32::WaitFailed)) {
        return;
    }
    Sleep(milliseconds);
}

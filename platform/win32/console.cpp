// The console: kernel32's console calls with the records as they are, and
// two adaptations that keep the effect Windows gives while working under
// Wine's terminal console too.
#include <cstddef>

#include "platform/win32/input_pause.h"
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
// within a clip that is the moved block itself. Wine refuses the
// destination above the clip's top that this asks (row -1 for the top row of
// the buffer), which Windows accepts: the block's top row lands outside the
// clip and changes nothing there, so it is dropped and the destination
// starts at the clip's top instead, for the same effect. A block one row
// high leaves nothing to move, and Wine refuses any destination outside the
// buffer as well: the row is only vacated, so it is filled cell by cell.
bool os_scroll_console_screen_buffer(OsHandle output, const ConsoleRect* source,
                                     const ConsoleRect* clip,
                                     ConsoleCoord destination,
                                     const ConsoleCell* fill) {
    const win32::Handle handle = win32::handle_of(output);
    ConsoleRect moved = *source;
    if (destination.y < clip->top) {
        moved.top =
            static_cast<std::int16_t>(moved.top + clip->top - destination.y);
        destination.y = clip->top;
    }
    if (moved.top <= moved.bottom) {
        return ScrollConsoleScreenBufferA(handle, &moved, clip, destination,
                                          fill) != 0;
    }
    bool filled = true;
    for (std::int16_t x = source->left; x <= source->right; ++x) {
        ConsoleRect cell = {x, source->top, x, source->top};
        filled &= WriteConsoleOutputA(handle, fill, {1, 1}, {0, 0}, &cell) != 0;
    }
    return filled;
}

bool os_get_number_of_console_input_events(OsHandle input,
                                           std::uint32_t* count) {
    return GetNumberOfConsoleInputEvents(win32::handle_of(input), count) != 0;
}

bool os_read_console_input(OsHandle input, InputRecord* records,
                           std::uint32_t length, std::uint32_t* count) {
    return ReadConsoleInputA(win32::handle_of(input), records, length, count) !=
           0;
}

namespace {

constinit win32::InputQuiet Quiet = {};

}  // namespace

// Waiting on a console input handle ends when an event arrives; under Wine it
// is also what makes the console read the terminal at all. The handle is
// signalled while any event is queued, a key or not: a quiet wait stays a
// wait because the key reader takes every event it finds.
void os_pause_for_input(OsHandle input, std::uint32_t milliseconds) {
    const win32::Handle handle = win32::handle_of(input);
    win32::Dword waiting = 0;
    if (GetNumberOfConsoleInputEvents(handle, &waiting) == 0) {
        Sleep(milliseconds);
        return;
    }
    const win32::Dword result =
        WaitForSingleObject(handle, win32::pause_limit(Quiet, milliseconds));
    if (result == win32::WaitFailed) {
        Sleep(milliseconds);
    }
    win32::note_pause_end(Quiet, result == win32::WaitObject0);
}

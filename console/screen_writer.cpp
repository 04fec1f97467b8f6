#include "common/control_bytes.h"
#include "console/console.h"
#include "platform/platform.h"

namespace {

// The one conversion from this module's 1-based positions to the console's.
std::int16_t zero_based(std::int32_t position) {
    return static_cast<std::int16_t>(position - 1);
}

void draw_cell(std::uint8_t ch) {
    const ConsoleState& c = Console;
    const ConsoleCell cell = {ch, c.CellAttribute};
    ConsoleRect region = {zero_based(c.WriteColumn), zero_based(c.WriteRow),
                          zero_based(c.WriteColumn), zero_based(c.WriteRow)};
    os_write_console_output(c.ConsoleOutput, &cell, {1, 1}, {0, 0}, &region);
}

}  // namespace

// The console tells of a change of its screen buffer that the program did
// not make: a terminal that was resized, or whose shell wrote on it while
// the program was stopped. The echo goes on at the console's cursor as it
// stands now, and wraps and scrolls at the buffer's new size; what was
// drawn before stays where the console has put it.
void screen_follow_console() {
    ConsoleState& c = Console;
    ConsoleScreenBufferInfo info;
    if (!os_get_console_screen_buffer_info(c.ConsoleOutput, &info)) {
        return;
    }
    c.WindowRight = info.size.x;
    c.WindowBottom = info.size.y;
    c.CursorColumn = info.cursor_position.x;
    c.CursorRow = info.cursor_position.y;
    screen_load_cursor();
}

void screen_load_cursor() {
    Console.WriteColumn = Console.CursorColumn + 1;
    Console.WriteRow = Console.CursorRow + 1;
}

// The recorded position follows whether or not the console took it.
void screen_set_cursor(std::int32_t column, std::int32_t row) {
    os_set_console_cursor_position(Console.ConsoleOutput,
                                   {zero_based(column), zero_based(row)});
    Console.CursorColumn = column - 1;
    Console.CursorRow = row - 1;
}

void screen_put_char(std::uint8_t ch) {
    ConsoleState& c = Console;
    switch (ch) {
        case BellByte:  // no sound, no movement
            break;
        case BackspaceByte:  // the row above is never reached
            if (c.WriteColumn > c.WindowLeft) {
                c.WriteColumn -= 1;
            }
            break;
        case LineFeedByte:
            c.WriteRow += 1;
            break;
        case CarriageReturnByte:
            c.WriteColumn = c.WindowLeft;
            break;
        default:  // every other byte is one glyph cell, tabs included
            draw_cell(ch);
            c.WriteColumn += 1;
            break;
    }
    if (c.WriteColumn > c.WindowRight) {
        c.WriteColumn = c.WindowLeft;
        c.WriteRow += 1;
    }
    while (c.WriteRow > c.WindowBottom) {
        screen_remove_line(1);
        c.WriteRow -= 1;
    }
}

// Discards row y of the window and moves the rows below it up by one; the
// bottom row comes in blank.
void screen_remove_line(std::int32_t y) {
    const ConsoleState& c = Console;
    const std::int32_t r = c.WindowTop + y - 1;
    const ConsoleRect area = {zero_based(c.WindowLeft), zero_based(r),
                              zero_based(c.WindowRight),
                              zero_based(c.WindowBottom)};
    const ConsoleCell fill = {SpaceByte, c.CellAttribute};
    os_scroll_console_screen_buffer(
        c.ConsoleOutput, &area, &area,
        {zero_based(c.WindowLeft), zero_based(r - 1)}, &fill);
}

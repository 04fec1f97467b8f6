#include "console/console.h"
#include "platform/platform.h"

constinit std::int32_t CursorColumn = 0;
constinit std::int32_t CursorRow = 0;
constinit std::int32_t WriteColumn = 0;
constinit std::int32_t WriteRow = 0;
constinit std::uint8_t CellAttribute = 0;
constinit std::int32_t WindowLeft = 0;
constinit std::int32_t WindowTop = 0;
constinit std::int32_t WindowRight = 0;
constinit std::int32_t WindowBottom = 0;

namespace {

std::int16_t zero_based(std::int32_t position) {
    return static_cast<std::int16_t>(position - 1);
}

void draw_cell(std::uint8_t ch) {
    const ConsoleCell cell = {ch, CellAttribute};
    ConsoleRect region = {zero_based(WriteColumn), zero_based(WriteRow),
                          zero_based(WriteColumn), zero_based(WriteRow)};
    os_write_console_output(ConsoleOutput, &cell, {1, 1}, {0, 0}, &region);
}

}  // namespace

void screen_load_cursor() {
    WriteColumn = CursorColumn + 1;
    WriteRow = CursorRow + 1;
}

// The recorded position follows whether or not the console took it.
void screen_set_cursor(std::int32_t column, std::int32_t row) {
    os_set_console_cursor_position(ConsoleOutput,
                                   {zero_based(column), zero_based(row)});
    CursorColumn = column - 1;
    CursorRow = row - 1;
}

void screen_put_char(std::uint8_t ch) {
    switch (ch) {
        case 7:  // no sound, no movement
            break;
        case 8:  // the row above is never reached
            if (WriteColumn > WindowLeft) {
                WriteColumn -= 1;
            }
            break;
        case 10:
            WriteRow += 1;
            break;
        case 13:
            WriteColumn = WindowLeft;
            break;
        default:  // every other byte is one glyph cell, tabs included
            draw_cell(ch);
            WriteColumn += 1;
            break;
    }
    if (WriteColumn > WindowRight) {
        WriteColumn = WindowLeft;
        WriteRow += 1;
    }
    while (WriteRow > WindowBottom) {
        screen_remove_line(1);
        WriteRow -= 1;
    }
}

// Discards row y of the window and moves the rows below it up by one; the
// bottom row comes in blank.
void screen_remove_line(std::int32_t y) {
    const std::int32_t r = WindowTop + y - 1;
    const ConsoleRect area = {zero_based(WindowLeft), zero_based(r),
                              zero_based(WindowRight),
                              zero_based(WindowBottom)};
    const ConsoleCell fill = {' ', CellAttribute};
    os_scroll_console_screen_buffer(ConsoleOutput, &area, &area,
                                    {zero_based(WindowLeft), zero_based(r - 1)},
                                    &fill);
}

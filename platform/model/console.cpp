// The console's screen buffer: its cells and cursor, the handles that reach
// it, and the output calls in the shapes the screen writer makes them.
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/model/model_internal.h"

using model::Op;
using namespace model::detail;

namespace {

// Keeps one in-memory screen buffer in world().console and serves it from two sides. Tests set it
// up and read it back through the model functions, which treat a bad coordinate as misuse; the os_
// calls record an error and return false instead. An os_ call logs itself with start_call, gives
// an armed fault the chance to fail it, checks the handle with is_screen_buffer and only then
// looks at its arguments, so a refused call leaves cells and cursor as they were. Handles opened
// on the console live in world().console_outputs, apart from the console's own state.
bool inside(const Console& console, int x, int y) {
    return x >= 0 && y >= 0 && x < console.width && y < console.height;
}

bool same_rect(const ConsoleRect& a, const ConsoleRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right &&
           a.bottom == b.bottom;
}

// Row-major; every coordinate here is already inside the buffer.
ConsoleCell& cell_at(Console& console, int x, int y) {
    // In a buffer 80 wide, x = 5 and y = 2 give index 2 * 80 + 5 = 165. Nothing is checked here,
    // so callers go through inside, check_inside or a shape test first.
    return console.cells[static_cast<std::size_t>(y) *
                             static_cast<std::size_t>(console.width) +
                         static_cast<std::size_t>(x)];
}

// Only the low byte of a character reaches the buffer.
ConsoleCell stored(const ConsoleCell& cell) {
    // A character of 0x2591 is kept as 0x91; the attributes pass unchanged.
    return {static_cast<std::uint16_t>(cell.character & 0xFFu),
            cell.attributes};
}

// The only write the screen writer makes: one cell of a 1 x 1 block, into a
// cell of the buffer. Larger blocks, other origins and clipping are refused
// with an invalid parameter, as the POSIX backend refuses what it does not
// draw.
bool is_one_cell(const Console& console, ConsoleCoord size, ConsoleCoord origin,
                 const ConsoleRect& region) {
    // Once left equals right and top equals bottom, testing the one corner with inside covers the
    // whole region.
    return size.x == 1 && size.y == 1 && origin.x == 0 && origin.y == 0 &&
           region.left == region.right && region.top == region.bottom &&
           inside(console, region.left, region.top);
}

// The only scroll the screen writer makes: the rows from `top` to the bottom
// over the whole width, clipped to themselves, move one row up (above the
// buffer when `top` is 0) and leave a blank row. Every other move is refused.
bool is_row_removal(const Console& console, const ConsoleRect& source,
                    const ConsoleRect* clip, ConsoleCoord destination,
                    const ConsoleCell& fill) {
    // In an 80 x 25 buffer, removing row 3 means a source of columns 0 to 79 and rows 3 to 24,
    // with destination (0, 2). The null test on clip must come before same_rect reads it. The fill
    // is compared by its low byte, and its attributes may be anything.
    return source.left == 0 && source.right == console.width - 1 &&
           source.top >= 0 && source.top < console.height &&
           source.bottom == console.height - 1 && clip != nullptr &&
           same_rect(*clip, source) && destination.x == source.left &&
           destination.y == source.top - 1 && stored(fill).character == ' ';
}

// Returns false so that a serving lambda can record the error and give its result in one
// statement.
bool fail(const CallStart& call, OsError error) {
    fail_call(call, error);
    return false;
}

// Whether `handle` reaches the screen buffer with `access`, else the call
// failed: a handle opened on CONOUT$ has only the access it asked for, as
// Windows checks it call by call; the standard handles have both.
bool reach_screen_buffer(const CallStart& call, OsHandle handle,
                         std::uint32_t access) {
    World& w = world();
    if (!w.console.present) {
        return fail(call, ErrorInvalidHandle);
    }
    const auto opened = w.console_outputs.find(handle);
    if (opened != w.console_outputs.end()) {
        return (opened->second & access) != 0 || fail(call, ErrorAccessDenied);
    }
    const StdStream* stream = find_std(handle);
    return (stream != nullptr && stream->console && !stream->closed &&
            stream != &w.streams[static_cast<int>(model::Std::Input)]) ||
           fail(call, ErrorInvalidHandle);
}

// Guards the test controls that read cells; `control` names the one to blame in the message.
void check_inside(int x, int y, const char* control) {
    const Console& console = world().console;
    if (!console.present) {
        misuse(control, "the process has no console");
    }
    if (!inside(console, x, y)) {
        misuse(control, "outside the screen buffer");
    }
}

}  // namespace

namespace model::detail {

void change_buffer(int width, int height, ConsoleCoord cursor) {
    Console& console = world().console;
    std::vector<ConsoleCell> cells(
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
        ConsoleCell{' ', console.attributes});
    for (int y = 0; y < std::min(height, console.height); ++y) {
        for (int x = 0; x < std::min(width, console.width); ++x) {
            cells[static_cast<std::size_t>(y) *
                      static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)] = cell_at(console, x, y);
        }
    }
    console.cells = std::move(cells);
    console.width = width;
    console.height = height;
    console.cursor = cursor;
}

}  // namespace model::detail

namespace model {

void set_console(int width, int height, ConsoleCoord cursor,
                 std::uint16_t attributes) {
    // The upper limit is the largest 16-bit signed value, because the sizes are later narrowed to
    // int16_t when they are reported to the program.
    if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF) {
        misuse("set_console needs a size from 1 to 32767");
    }
    // Both checks stand before the first assignment, so a rejected setup doesn't leave a
    // half-changed console.
    if (cursor.x < 0 || cursor.y < 0 || cursor.x >= width ||
        cursor.y >= height) {
        misuse("set_console: the cursor lies outside the buffer");
    }
    Console& console = world().console;
    console.present = true;
    console.width = width;
    console.height = height;
    console.cursor = cursor;
    console.attributes = attributes;
    // Replaces all cells, so calling this again wipes the text even when the size is the same.
    // Queued input events are not touched.
    console.cells.assign(
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
        ConsoleCell{' ', attributes});
}

// Takes away the screen only: queued events, the script flags and the handles in console_outputs
// stay. With a size of 0 x 0, inside refuses every coordinate.
void remove_console() {
    Console& console = world().console;
    console.present = false;
    console.width = 0;
    console.height = 0;
    console.cursor = {0, 0};
    console.attributes = 0;
    console.cells.clear();
}

void set_std_console(Std which, bool is_console) {
    StdStream& stream = world().streams[static_cast<int>(which)];
    stream.console = is_console;
    // A console handle has to report itself as a character device. Unmarking the stream does not
    // bring back an earlier file type.
    if (is_console) {
        stream.file_type = FileTypeChar;
    }
}

ConsoleCell console_cell(int x, int y) {
    check_inside(x, y, "console_cell");
    return cell_at(world().console, x, y);
}

std::string console_row(int y) {
    // Testing column 0 is enough, as the loop below stays between 0 and width - 1.
    check_inside(0, y, "console_row");
    Console& console = world().console;
    std::string row;
    for (int x = 0; x < console.width; ++x) {
        // The cast loses nothing: cells are filled with a space or through stored, which keeps one
        // byte.
        row += static_cast<char>(cell_at(console, x, y).character);
    }
    return row;
}

ConsoleCoord console_cursor() {
    if (!world().console.present) {
        misuse("console_cursor: the process has no console");
    }
    return world().console.cursor;
}

namespace detail {

bool is_console_output_name(const char* name) {
    return name != nullptr && same_name_ignoring_case(name, ConsoleOutputName);
}

OsHandle open_console_output(const CallStart& call, std::uint32_t access,
                             std::uint32_t share_mode) {
    World& w = world();
    if (!w.console.present) {
        fail_call(call, ErrorInvalidHandle);
        return InvalidHandleValue;
    }
    // The console keeps its buffer open for reading and writing (the
    // handles it gave out when it was made), so an open that asks either
    // shares both.
    const std::uint32_t both = FileShareRead | FileShareWrite;
    if ((access & (GenericRead | GenericWrite)) != 0 &&
        (share_mode & both) != both) {
        fail_call(call, ErrorSharingViolation);
        return InvalidHandleValue;
    }
    const OsHandle handle = w.next_handle;
    w.next_handle += 4;
    w.console_outputs.emplace(handle, access);
    call_entry(call).handle = handle;
    return handle;
}

// Asks only whether the handle is still open, so unlike is_screen_buffer it can be true after
// remove_console.
bool is_console_output_handle(OsHandle handle) {
    return world().console_outputs.count(handle) != 0;
}

// The result tells os_close_handle whether the handle was one of these; a second close of the same
// handle gives false.
bool close_console_output(OsHandle handle) {
    return world().console_outputs.erase(handle) != 0;
}

}  // namespace detail

}  // namespace model

bool os_get_console_screen_buffer_info(OsHandle output,
                                       ConsoleScreenBufferInfo* info) {
    const CallStart call = start_call(Op::GetConsoleScreenBufferInfo, output);
    if (info == nullptr) {
        misuse("GetConsoleScreenBufferInfo needs a record");
    }
    return unless_faulted(call, false, [&] {
        if (!reach_screen_buffer(call, output, GenericRead)) {
            return false;
        }
        const Console& console = world().console;
        const auto width = static_cast<std::int16_t>(console.width);
        const auto height = static_cast<std::int16_t>(console.height);
        info->size = {width, height};
        info->cursor_position = console.cursor;
        info->attributes = console.attributes;
        info->window = {0, 0, static_cast<std::int16_t>(width - 1),
                        static_cast<std::int16_t>(height - 1)};
        info->maximum_window_size = {width, height};
        return true;
    });
}

bool os_write_console_output(OsHandle output, const ConsoleCell* cells,
                             ConsoleCoord size, ConsoleCoord origin,
                             ConsoleRect* region) {
    if (cells == nullptr || region == nullptr) {
        misuse("WriteConsoleOutput needs cells and a region");
    }
    const CallStart call = start_call(Op::WriteConsoleOutput, output);
    return unless_faulted(call, false, [&] {
        if (!reach_screen_buffer(call, output, GenericWrite)) {
            return false;
        }
        Console& console = world().console;
        if (!is_one_cell(console, size, origin, *region)) {
            return fail(call, ErrorInvalidParameter);
        }
        cell_at(console, region->left, region->top) = stored(*cells);
        call_entry(call).transferred = 1;
        return true;
    });
}

bool os_set_console_cursor_position(OsHandle output, ConsoleCoord position) {
    const std::uint32_t packed =
        (static_cast<std::uint32_t>(static_cast<std::uint16_t>(position.y))
         << 16) |
        static_cast<std::uint16_t>(position.x);
    const CallStart call =
        start_call(Op::SetConsoleCursorPosition, output, packed);
    return unless_faulted(call, false, [&] {
        if (!reach_screen_buffer(call, output, GenericRead)) {
            return false;
        }
        Console& console = world().console;
        if (!inside(console, position.x, position.y)) {
            return fail(call, ErrorInvalidParameter);
        }
        console.cursor = position;
        return true;
    });
}

bool os_scroll_console_screen_buffer(OsHandle output, const ConsoleRect* source,
                                     const ConsoleRect* clip,
                                     ConsoleCoord destination,
                                     const ConsoleCell* fill) {
    if (source == nullptr || fill == nullptr) {
        misuse("ScrollConsoleScreenBuffer needs a source and a fill cell");
    }
    const CallStart call = start_call(Op::ScrollConsoleScreenBuffer, output);
    return unless_faulted(call, false, [&] {
        if (!reach_screen_buffer(call, output, GenericRead)) {
            return false;
        }
        Console& console = world().console;
        if (!is_row_removal(console, *source, clip, destination, *fill)) {
            return fail(call, ErrorInvalidParameter);
        }
        // Row `top` goes; the rows below move up and a blank row comes in.
        const auto width = static_cast<std::ptrdiff_t>(console.width);
        const auto first = console.cells.begin() + (source->top + 1) * width;
        std::copy(first, console.cells.end(), first - width);
        std::fill(console.cells.end() - width, console.cells.end(),
                  stored(*fill));
        return true;
    });
}

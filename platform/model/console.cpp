// The console's screen buffer: its cells and cursor, the handles that reach
// it, and the output calls with the clipping rules of the real console.
#include <algorithm>

#include "platform/model/model_internal.h"

using model::Op;
using namespace model::detail;

namespace {

// A rectangle with inclusive edges, in ints so that clipping cannot wrap.
struct Box {
    int left;
    int top;
    int right;
    int bottom;
};

bool empty(const Box& box) {
    return box.right < box.left || box.bottom < box.top;
}

bool contains(const Box& box, int x, int y) {
    return x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
}

Box intersect(const Box& a, const Box& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top),
            std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

Box box_of(const ConsoleRect& rect) {
    return {rect.left, rect.top, rect.right, rect.bottom};
}

Box whole(const Console& console) {
    return {0, 0, console.width - 1, console.height - 1};
}

std::uint32_t cell_count(const Box& box) {
    if (empty(box)) {
        return 0;
    }
    return static_cast<std::uint32_t>(box.right - box.left + 1) *
           static_cast<std::uint32_t>(box.bottom - box.top + 1);
}

// Row-major; every coordinate here is already inside its block.
std::size_t offset(int x, int y, int width) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(x);
}

ConsoleCell& cell_at(Console& console, int x, int y) {
    return console.cells[offset(x, y, console.width)];
}

// Only the low byte of a character reaches the buffer.
ConsoleCell stored(const ConsoleCell& cell) {
    return {static_cast<std::uint16_t>(cell.character & 0xFFu),
            cell.attributes};
}

bool is_screen_buffer(OsHandle handle) {
    World& w = world();
    if (!w.console.present) {
        return false;
    }
    if (w.console_outputs.count(handle) != 0) {
        return true;
    }
    const StdStream* stream = find_std(handle);
    return stream != nullptr && stream->console && !stream->closed &&
           stream != &w.streams[static_cast<int>(model::Std::Input)];
}

bool fail(const CallStart& call, OsError error) {
    fail_call(call, error);
    return false;
}

void check_inside(int x, int y, const char* control) {
    const Console& console = world().console;
    if (!console.present) {
        misuse(control, "the process has no console");
    }
    if (x < 0 || y < 0 || x >= console.width || y >= console.height) {
        misuse(control, "outside the screen buffer");
    }
}

}  // namespace

namespace model {

void set_console(int width, int height, ConsoleCoord cursor,
                 std::uint16_t attributes) {
    if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF) {
        misuse("set_console needs a size from 1 to 32767");
    }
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
    console.cells.assign(
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
        ConsoleCell{' ', attributes});
}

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
    if (is_console) {
        stream.file_type = FileTypeChar;
    }
}

ConsoleCell console_cell(int x, int y) {
    check_inside(x, y, "console_cell");
    return cell_at(world().console, x, y);
}

std::string console_row(int y) {
    check_inside(0, y, "console_row");
    Console& console = world().console;
    std::string row;
    for (int x = 0; x < console.width; ++x) {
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
    if (name == nullptr) {
        return false;
    }
    const char* expected = ConsoleOutputName;
    for (; *expected != '\0'; ++name, ++expected) {
        const char ch = (*name >= 'a' && *name <= 'z')
                            ? static_cast<char>(*name - 'a' + 'A')
                            : *name;
        if (ch != *expected) {
            return false;
        }
    }
    return *name == '\0';
}

OsHandle open_console_output(const CallStart& call) {
    World& w = world();
    if (!w.console.present) {
        fail_call(call, ErrorInvalidHandle);
        return InvalidHandleValue;
    }
    const OsHandle handle = w.next_handle;
    w.next_handle += 4;
    w.console_outputs.insert(handle);
    call_entry(call).handle = handle;
    return handle;
}

bool is_console_output_handle(OsHandle handle) {
    return world().console_outputs.count(handle) != 0;
}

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
    if (call.faulted) {
        return fail(call, call.error);
    }
    if (!is_screen_buffer(output)) {
        return fail(call, ErrorInvalidHandle);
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
}

bool os_write_console_output(OsHandle output, const ConsoleCell* cells,
                             ConsoleCoord size, ConsoleCoord origin,
                             ConsoleRect* region) {
    if (region == nullptr) {
        misuse("WriteConsoleOutput needs a region");
    }
    const Box asked = box_of(*region);
    const CallStart call =
        start_call(Op::WriteConsoleOutput, output, cell_count(asked));
    if (call.faulted) {
        return fail(call, call.error);
    }
    if (!is_screen_buffer(output)) {
        return fail(call, ErrorInvalidHandle);
    }
    Console& console = world().console;
    // The block lies in the buffer so that `origin` meets the region's corner.
    const Box block = {asked.left - origin.x, asked.top - origin.y,
                       asked.left - origin.x + size.x - 1,
                       asked.top - origin.y + size.y - 1};
    const Box written = intersect(intersect(asked, whole(console)), block);
    if (empty(written)) {
        region->right = static_cast<std::int16_t>(region->left - 1);
        region->bottom = static_cast<std::int16_t>(region->top - 1);
        return true;
    }
    if (cells == nullptr) {
        misuse("WriteConsoleOutput needs cells");
    }
    for (int y = written.top; y <= written.bottom; ++y) {
        for (int x = written.left; x <= written.right; ++x) {
            cell_at(console, x, y) =
                stored(cells[offset(x - block.left, y - block.top, size.x)]);
        }
    }
    *region = {static_cast<std::int16_t>(written.left),
               static_cast<std::int16_t>(written.top),
               static_cast<std::int16_t>(written.right),
               static_cast<std::int16_t>(written.bottom)};
    call_entry(call).transferred = cell_count(written);
    return true;
}

bool os_set_console_cursor_position(OsHandle output, ConsoleCoord position) {
    const std::uint32_t packed =
        (static_cast<std::uint32_t>(static_cast<std::uint16_t>(position.y))
         << 16) |
        static_cast<std::uint16_t>(position.x);
    const CallStart call =
        start_call(Op::SetConsoleCursorPosition, output, packed);
    if (call.faulted) {
        return fail(call, call.error);
    }
    if (!is_screen_buffer(output)) {
        return fail(call, ErrorInvalidHandle);
    }
    Console& console = world().console;
    if (!contains(whole(console), position.x, position.y)) {
        return fail(call, ErrorInvalidParameter);
    }
    console.cursor = position;
    return true;
}

bool os_scroll_console_screen_buffer(OsHandle output, const ConsoleRect* source,
                                     const ConsoleRect* clip,
                                     ConsoleCoord destination,
                                     const ConsoleCell* fill) {
    if (source == nullptr || fill == nullptr) {
        misuse("ScrollConsoleScreenBuffer needs a source and a fill cell");
    }
    const CallStart call = start_call(Op::ScrollConsoleScreenBuffer, output);
    if (call.faulted) {
        return fail(call, call.error);
    }
    if (!is_screen_buffer(output)) {
        return fail(call, ErrorInvalidHandle);
    }
    Console& console = world().console;
    Box from = box_of(*source);
    int to_x = destination.x;
    int to_y = destination.y;
    // What the buffer cuts off the source's left and top moves the
    // destination along with it.
    if (from.left < 0) {
        to_x -= from.left;
        from.left = 0;
    }
    if (from.top < 0) {
        to_y -= from.top;
        from.top = 0;
    }
    from = intersect(from, whole(console));
    if (empty(from)) {
        return fail(call, ErrorInvalidParameter);
    }
    const Box limit = clip != nullptr ? intersect(box_of(*clip), whole(console))
                                      : whole(console);
    const int width = from.right - from.left + 1;
    const int height = from.bottom - from.top + 1;
    const Box to = {to_x, to_y, to_x + width - 1, to_y + height - 1};

    // The source is copied out first, as the block may overlap its target.
    std::vector<ConsoleCell> block;
    block.reserve(cell_count(from));
    for (int y = from.top; y <= from.bottom; ++y) {
        for (int x = from.left; x <= from.right; ++x) {
            block.push_back(cell_at(console, x, y));
        }
    }
    const ConsoleCell blank = stored(*fill);
    for (int y = from.top; y <= from.bottom; ++y) {
        for (int x = from.left; x <= from.right; ++x) {
            if (contains(limit, x, y) && !contains(to, x, y)) {
                cell_at(console, x, y) = blank;
            }
        }
    }
    const Box target = intersect(to, limit);
    for (int y = target.top; y <= target.bottom; ++y) {
        for (int x = target.left; x <= target.right; ++x) {
            cell_at(console, x, y) =
                block[offset(x - to.left, y - to.top, width)];
        }
    }
    return true;
}

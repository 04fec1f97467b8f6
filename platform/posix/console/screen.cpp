// The console's screen buffer is the terminal's screen: cells are drawn with
// cursor moves and glyphs of code page 437 in UTF-8, in the terminal's own
// colours.
#include <sys/ioctl.h>

#include <cerrno>

#include "platform/posix/console/glyphs.h"
#include "platform/posix/console/terminal.h"
#include "platform/posix/system_calls.h"

namespace {

// The buffer's one attribute, drawn as the terminal's default colours.
constexpr std::uint16_t DefaultAttribute = 0x07;
constexpr int ReportTimeoutMs = 200;

// Where the program last put the cursor; the terminal's own cursor goes
// back there after each drawing. The first buffer information asks the
// terminal for it, and so does the first after the screen changed under
// the program: what the shell wrote while it was stopped, or a resize, has
// moved the terminal's cursor, and the screen buffer is the terminal's
// screen as it is now.
constinit ConsoleCoord Cursor = {0, 0};
constinit bool CursorKnown = false;
constinit std::uint32_t SeenChanges = 0;

// What one call sends the terminal, in one write: at most a cursor move to
// the cell or row, a glyph or a line's removal, and the move back, each
// move of at most 14 bytes.
struct Output {
    std::uint32_t length;
    char bytes[32];
};

void put(Output& out, const char* bytes, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        out.bytes[out.length++] = bytes[i];
    }
}

void put_number(Output& out, std::uint32_t value) {
    char digits[10];
    std::uint32_t count = 0;
    do {
        digits[sizeof digits - 1 - count++] =
            static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    put(out, digits + sizeof digits - count, count);
}

// CUP counts from 1.
void put_move(Output& out, std::int32_t x, std::int32_t y) {
    put(out, "\x1b[", 2);
    put_number(out, static_cast<std::uint32_t>(y + 1));
    put(out, ";", 1);
    put_number(out, static_cast<std::uint32_t>(x + 1));
    put(out, "H", 1);
}

void put_glyph(Output& out, std::uint8_t byte) {
    char glyph[3];
    put(out, glyph, glyph_utf8(byte, glyph));
}

}  // namespace

bool terminal_size(int descriptor, ConsoleCoord* size) {
    winsize window = {};
    if (Kernel.ioctl(descriptor, TIOCGWINSZ, &window) != 0 && errno == EIO) {
        terminal_hang_up();
        set_last_error(ErrorBrokenPipe);
        return false;
    }
    const auto limit = [](unsigned short value) {
        return static_cast<std::int16_t>(value > 0x7FFF ? 0x7FFF : value);
    };
    *size = window.ws_col == 0 || window.ws_row == 0
                ? ConsoleCoord{80, 25}
                : ConsoleCoord{limit(window.ws_col), limit(window.ws_row)};
    return true;
}

namespace {

std::int16_t clamp(std::int32_t value, std::int32_t low, std::int32_t high) {
    return static_cast<std::int16_t>(value < low    ? low
                                     : value > high ? high
                                                    : value);
}

// The screen of a console output handle, or false with the last error.
bool screen_of(OsHandle handle, int* descriptor, ConsoleCoord* size) {
    const TerminalHandle terminal = terminal_output(handle);
    if (terminal.error != 0) {
        set_last_error(terminal.error);
        return false;
    }
    *descriptor = terminal.descriptor;
    return terminal_size(terminal.descriptor, size);
}

// The cursor's place; false, with `place` as it was, when the terminal does
// not tell.
bool ask_cursor(int descriptor, ConsoleCoord size, ConsoleCoord* place) {
    std::uint16_t row = 0;
    std::uint16_t column = 0;
    if (!console_ask_cursor(descriptor, ReportTimeoutMs, &row, &column)) {
        return false;
    }
    *place = {clamp(column - 1, 0, size.x - 1), clamp(row - 1, 0, size.y - 1)};
    return true;
}

// The cursor goes back where the program put it.
bool finish(int descriptor, Output& out) {
    put_move(out, Cursor.x, Cursor.y);
    return terminal_write(descriptor, out.bytes, out.length);
}

bool invalid_parameter() {
    set_last_error(ErrorInvalidParameter);
    return false;
}

bool same_rect(const ConsoleRect& a, const ConsoleRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right &&
           a.bottom == b.bottom;
}

// The screen writer's one scroll: its window's rows from `top` to the
// bottom, clipped to themselves, move up by one row with a blank fill. A
// window still as large as the screen was before the terminal shrank
// counts too, until the program has heard of the resize.
bool is_row_removal(const ConsoleRect& source, const ConsoleRect* clip,
                    ConsoleCoord destination, const ConsoleCell& fill,
                    ConsoleCoord screen) {
    return source.left == 0 && source.right >= screen.x - 1 &&
           source.top >= 0 && source.top < screen.y &&
           source.bottom >= screen.y - 1 && clip != nullptr &&
           same_rect(*clip, source) && destination.x == 0 &&
           destination.y == source.top - 1 && (fill.character & 0xFF) == ' ';
}

}  // namespace

bool os_get_console_screen_buffer_info(OsHandle output,
                                       ConsoleScreenBufferInfo* info) {
    int descriptor = -1;
    ConsoleCoord size = {};
    if (!screen_of(output, &descriptor, &size)) {
        return false;
    }
    const std::uint32_t changes = terminal_screen_changes();
    if (!CursorKnown || changes != SeenChanges) {
        ConsoleCoord found = {};
        if (ask_cursor(descriptor, size, &found) || !CursorKnown) {
            Cursor = found;
        }
        CursorKnown = true;
        SeenChanges = changes;
    }
    info->size = size;
    info->cursor_position = {clamp(Cursor.x, 0, size.x - 1),
                             clamp(Cursor.y, 0, size.y - 1)};
    info->attributes = DefaultAttribute;
    info->window = {0, 0, static_cast<std::int16_t>(size.x - 1),
                    static_cast<std::int16_t>(size.y - 1)};
    info->maximum_window_size = size;
    return true;
}

bool os_write_console_output(OsHandle output, const ConsoleCell* cells,
                             ConsoleCoord size, ConsoleCoord origin,
                             ConsoleRect* region) {
    int descriptor = -1;
    ConsoleCoord screen = {};
    if (!screen_of(output, &descriptor, &screen)) {
        return false;
    }
    // A cell beyond a terminal that has just shrunk is refused as well.
    if (cells == nullptr || region == nullptr || size.x != 1 || size.y != 1 ||
        origin.x != 0 || origin.y != 0 || region->left != region->right ||
        region->top != region->bottom || region->left < 0 || region->top < 0 ||
        region->left >= screen.x || region->top >= screen.y) {
        return invalid_parameter();
    }
    Output out = {};
    put_move(out, region->left, region->top);
    put_glyph(out, cells->character & 0xFF);
    return finish(descriptor, out);
}

bool os_set_console_cursor_position(OsHandle output, ConsoleCoord position) {
    int descriptor = -1;
    ConsoleCoord screen = {};
    if (!screen_of(output, &descriptor, &screen)) {
        return false;
    }
    if (position.x < 0 || position.y < 0 || position.x >= screen.x ||
        position.y >= screen.y) {
        return invalid_parameter();
    }
    Cursor = position;
    CursorKnown = true;
    Output out = {};
    return finish(descriptor, out);
}

// The top row scrolls off into the terminal's history; another row is
// deleted in place. The row that comes in at the bottom is blank.
bool os_scroll_console_screen_buffer(OsHandle output, const ConsoleRect* source,
                                     const ConsoleRect* clip,
                                     ConsoleCoord destination,
                                     const ConsoleCell* fill) {
    int descriptor = -1;
    ConsoleCoord screen = {};
    if (!screen_of(output, &descriptor, &screen)) {
        return false;
    }
    if (source == nullptr || fill == nullptr ||
        !is_row_removal(*source, clip, destination, *fill, screen)) {
        return invalid_parameter();
    }
    Output out = {};
    if (source->top == 0) {
        put_move(out, 0, screen.y - 1);
        put(out, "\n", 1);
    } else {
        put_move(out, 0, source->top);
        put(out, "\x1b[M", 3);
    }
    return finish(descriptor, out);
}

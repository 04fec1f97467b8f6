// The console's screen buffer is the terminal's screen: cells are drawn with
// cursor moves, glyphs of code page 437 in UTF-8 and SGR colours.
#include <sys/ioctl.h>

#include <cerrno>

#include "platform/posix/console/glyphs.h"
#include "platform/posix/console/terminal.h"

namespace {

constexpr std::uint16_t UnknownAttribute = 0xFFFF;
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
constinit std::uint16_t TerminalAttribute = UnknownAttribute;
constinit std::uint32_t SeenResets = 0;

// What goes to the terminal, in as few writes as it fits.
struct Output {
    int descriptor;
    std::uint32_t length;
    bool failed;
    char bytes[512];
};

void flush(Output& out) {
    if (out.length > 0 && !out.failed) {
        out.failed = !terminal_write(out.descriptor, out.bytes, out.length);
    }
    out.length = 0;
}

void put(Output& out, const char* bytes, std::uint32_t count) {
    if (out.length + count > sizeof out.bytes) {
        flush(out);
    }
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

void put_attribute(Output& out, std::uint16_t attribute) {
    attribute &= 0xFF;
    if (SeenResets != terminal_colour_resets()) {
        SeenResets = terminal_colour_resets();
        TerminalAttribute = DefaultAttribute;
    }
    if (attribute != TerminalAttribute) {
        if (attribute != DefaultAttribute) {
            terminal_note_colours();
        }
        char sgr[16];
        put(out, sgr, sgr_of_attribute(attribute, sgr));
        TerminalAttribute = attribute;
    }
}

void put_glyph(Output& out, std::uint8_t byte) {
    char glyph[3];
    put(out, glyph, glyph_utf8(byte, glyph));
}

}  // namespace

bool terminal_size(int descriptor, ConsoleCoord* size) {
    winsize window = {};
    if (ioctl(descriptor, TIOCGWINSZ, &window) != 0 && errno == EIO) {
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

bool finish(Output& out) {
    put_move(out, Cursor.x, Cursor.y);
    flush(out);
    return !out.failed;
}

// The region shrinks to the screen and to what the block holds.
ConsoleRect clipped_region(const ConsoleRect& wanted, ConsoleCoord screen,
                           ConsoleCoord size, ConsoleCoord origin) {
    const std::int32_t block_right = wanted.left + (size.x - origin.x) - 1;
    const std::int32_t block_bottom = wanted.top + (size.y - origin.y) - 1;
    const auto low = [](std::int32_t a, std::int32_t b) {
        return a < b ? a : b;
    };
    return {static_cast<std::int16_t>(wanted.left < 0 ? 0 : wanted.left),
            static_cast<std::int16_t>(wanted.top < 0 ? 0 : wanted.top),
            static_cast<std::int16_t>(
                low(low(wanted.right, screen.x - 1), block_right)),
            static_cast<std::int16_t>(
                low(low(wanted.bottom, screen.y - 1), block_bottom))};
}

bool invalid_parameter() {
    set_last_error(ErrorInvalidParameter);
    return false;
}

bool same_rect(const ConsoleRect& a, const ConsoleRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right &&
           a.bottom == b.bottom;
}

bool covers_screen(const ConsoleRect& rect, ConsoleCoord size) {
    return rect.left <= 0 && rect.top <= 0 && rect.right >= size.x - 1 &&
           rect.bottom >= size.y - 1;
}

// The one row that a scroll of whole rows up by one removes, or -1 for any
// other scroll. With the source as the clip, the source's top row goes;
// without a clip, the row the destination starts at.
std::int32_t removed_row(const ConsoleRect& source, const ConsoleRect* clip,
                         ConsoleCoord destination, ConsoleCoord screen) {
    const std::int32_t top = source.top < 0 ? 0 : source.top;
    const bool whole_rows = source.left <= 0 && source.right >= screen.x - 1 &&
                            source.bottom >= screen.y - 1;
    if (!whole_rows || top >= screen.y || destination.x != source.left ||
        destination.y != source.top - 1) {
        return -1;
    }
    if (clip != nullptr && same_rect(*clip, source)) {
        return top;
    }
    if (clip == nullptr || covers_screen(*clip, screen)) {
        return top > 0 ? top - 1 : 0;
    }
    return -1;
}

}  // namespace

bool os_get_console_screen_buffer_info(OsHandle output,
                                       ConsoleScreenBufferInfo* info) {
    int descriptor = -1;
    ConsoleCoord size = {};
    if (!screen_of(output, &descriptor, &size)) {
        return false;
    }
    if (info == nullptr) {
        return invalid_parameter();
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
    if (cells == nullptr || region == nullptr || size.x <= 0 || size.y <= 0 ||
        origin.x < 0 || origin.y < 0) {
        return invalid_parameter();
    }
    const ConsoleRect wanted = *region;
    *region = clipped_region(wanted, screen, size, origin);
    if (region->left > region->right || region->top > region->bottom) {
        return true;
    }
    Output out = {descriptor, 0, false, {}};
    for (std::int32_t y = region->top; y <= region->bottom; ++y) {
        const std::int32_t row_start =
            (origin.y + y - wanted.top) * size.x + origin.x - wanted.left;
        // After an ASCII glyph the terminal's cursor is surely one cell on;
        // other glyphs may be wide in some terminals.
        bool placed = false;
        for (std::int32_t x = region->left; x <= region->right; ++x) {
            const ConsoleCell& cell = cells[row_start + x];
            const std::uint8_t byte = cell.character & 0xFF;
            if (!placed) {
                put_move(out, x, y);
            }
            put_attribute(out, cell.attributes);
            put_glyph(out, byte);
            placed = byte >= 0x20 && byte < 0x7F;
        }
    }
    return finish(out);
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
    Output out = {descriptor, 0, false, {}};
    return finish(out);
}

// Only the removal of one row of full width is done: the rows below it move
// up and the bottom row comes in filled. The top row scrolls off into the
// terminal's history; another row is deleted in place.
bool os_scroll_console_screen_buffer(OsHandle output, const ConsoleRect* source,
                                     const ConsoleRect* clip,
                                     ConsoleCoord destination,
                                     const ConsoleCell* fill) {
    int descriptor = -1;
    ConsoleCoord screen = {};
    if (!screen_of(output, &descriptor, &screen)) {
        return false;
    }
    if (source == nullptr || fill == nullptr) {
        return invalid_parameter();
    }
    const std::int32_t removed =
        removed_row(*source, clip, destination, screen);
    if (removed < 0) {
        return invalid_parameter();
    }
    Output out = {descriptor, 0, false, {}};
    // New lines take the background of the current colours.
    put_attribute(out, fill->attributes);
    if (removed == 0) {
        put_move(out, 0, screen.y - 1);
        put(out, "\n", 1);
    } else {
        put_move(out, 0, removed);
        put(out, "\x1b[M", 3);
    }
    const std::uint8_t fill_byte = fill->character & 0xFF;
    if (fill_byte != ' ') {
        put_move(out, 0, screen.y - 1);
        for (std::int32_t x = 0; x < screen.x; ++x) {
            put_glyph(out, fill_byte);
        }
    }
    return finish(out);
}

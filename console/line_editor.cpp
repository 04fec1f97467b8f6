#include "common/control_bytes.h"
#include "console/console.h"
#include "platform/platform.h"

namespace {

constexpr std::uint8_t KeyExtended = 0;
constexpr std::uint8_t KeyBackspace = BackspaceByte;
constexpr std::uint8_t KeyCtrlJ = LineFeedByte;
constexpr std::uint8_t KeyEnter = CarriageReturnByte;
constexpr std::uint8_t KeyCtrlS = 19;
constexpr std::uint8_t KeyCtrlY = 25;
constexpr std::uint8_t KeyCtrlZ = CtrlZByte;
constexpr std::uint8_t KeyEsc = 27;

// Without a modifier a cursor key's extended code is its scan code.
constexpr std::uint8_t ExtendedHome = ScanHome;
constexpr std::uint8_t ExtendedLeft = ScanLeft;
constexpr std::uint8_t ExtendedRight = ScanRight;
constexpr std::uint8_t ExtendedEnd = ScanEnd;

// The edit position moves along the line; the echo follows it.
void move_left(TextChannel& channel) {
    if (channel.buffer_pos > 0) {
        channel.buffer_pos -= 1;
        screen_put_char(BackspaceByte);
    }
}

void move_right(TextChannel& channel) {
    if (channel.buffer_pos < channel.buffer_end) {
        screen_put_char(channel.buffer[channel.buffer_pos]);
        channel.buffer_pos += 1;
    }
}

void edit_extended(TextChannel& channel, std::uint8_t code) {
    switch (code) {
        case ExtendedHome:
            while (channel.buffer_pos > 0) {
                move_left(channel);
            }
            break;
        case ExtendedLeft:
            move_left(channel);
            break;
        case ExtendedRight:
            move_right(channel);
            break;
        case ExtendedEnd:
            while (channel.buffer_pos < channel.buffer_end) {
                move_right(channel);
            }
            break;
        default:
            break;
    }
}

void clear_line(TextChannel& channel) {
    channel.buffer_pos = channel.buffer_end;
    while (channel.buffer_end > 0) {
        erase_last_char(channel);
    }
}

// Typing overwrites; the line keeps room for its CR LF.
void store_character(TextChannel& channel, std::uint8_t ch) {
    if (channel.buffer_pos < channel.buffer_size - 2) {
        channel.buffer[channel.buffer_pos] = ch;
        channel.buffer_pos += 1;
        screen_put_char(ch);
    }
}

// Ctrl+J ends the line as Enter does: a terminal that still turns Enter into
// LF, and Wine's keypad Enter, deliver it for Enter.
bool is_line_end_key(std::uint8_t key) {
    return key == KeyEnter || key == KeyCtrlJ;
}

void end_line(TextChannel& channel) {
    screen_put_char(CarriageReturnByte);
    screen_put_char(LineFeedByte);
    channel.buffer[channel.buffer_end] = CarriageReturnByte;
    channel.buffer[channel.buffer_end + 1] = LineFeedByte;
    channel.buffer_end += 2;
}

// The console went away during the wait: the reader meets the end of the
// data, as it would on a file.
void end_input(TextChannel& channel) {
    channel.buffer_pos = 0;
    channel.buffer_end = 0;
}

// Standard input that is no console (a file or a pipe) has no key events to
// poll for: it is read as a file, so the wait ends at its first line end or
// at its end.
bool is_console_input(OsHandle handle) {
    std::uint32_t waiting = 0;
    return os_get_number_of_console_input_events(handle, &waiting);
}

}  // namespace

void console_read_hook(TextChannel& channel) {
    if (!is_console_input(channel.handle)) {
        file_read_hook(channel);
        return;
    }
    Console.InputLost = false;
    screen_load_cursor();
    channel.buffer_pos = 0;
    channel.buffer_end = 0;
    for (;;) {
        if (channel.buffer_pos > channel.buffer_end) {
            channel.buffer_end = channel.buffer_pos;
        }
        screen_set_cursor(Console.WriteColumn, Console.WriteRow);
        const std::uint8_t key = read_key(channel);
        const std::uint8_t code =
            key == KeyExtended && !Console.InputLost ? read_key(channel) : 0;
        if (Console.InputLost) {
            end_input(channel);
            return;
        }
        if (is_line_end_key(key)) {
            end_line(channel);
            break;
        }
        switch (key) {
            case KeyExtended:
                edit_extended(channel, code);
                break;
            case KeyBackspace:
            case KeyCtrlS:
                erase_last_char(channel);
                break;
            case KeyCtrlY:
            case KeyEsc:
                clear_line(channel);
                break;
            case KeyCtrlZ:
                break;
            default:
                store_character(channel, key);
                break;
        }
    }
    channel.buffer_pos = 0;
    screen_set_cursor(Console.WriteColumn, Console.WriteRow);
}

// Only at the end of the line: inside it, Backspace does nothing.
void erase_last_char(TextChannel& channel) {
    if (channel.buffer_pos > 0 && channel.buffer_pos == channel.buffer_end) {
        screen_put_char(BackspaceByte);
        screen_put_char(SpaceByte);
        screen_put_char(BackspaceByte);
        channel.buffer_pos -= 1;
        channel.buffer_end -= 1;
    }
}

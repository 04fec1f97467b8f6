// The console module: takes StdOutput and StdInput over, draws every byte
// into a cell of the console's screen buffer at a cursor it tracks itself,
// and serves every line read from StdInput through a one-line editor.
#pragma once

#include <cstdint>
#include <type_traits>

#include "platform/platform.h"
#include "textio/text_channel.h"

// The module's whole state, in one record that every part of the module
// reaches as `Console`; zero at load, given its values by start_console.
//
// Positions: CursorColumn and CursorRow are the console's own 0-based cell
// of its visible cursor, as the console reports and takes it. Every other
// position is 1-based, and the screen writer subtracts 1 at each console
// call. All are absolute positions in the screen buffer.
struct ConsoleState {
    // The screen buffer drawn on: standard output, or "CONOUT$" when
    // standard output is redirected.
    OsHandle ConsoleOutput;
    // The standard input handle; the key reader polls the handle of the
    // channel it is handed, which set-up makes this one.
    OsHandle ConsoleInput;
    // Where the visible cursor was last put (0-based).
    std::int32_t CursorColumn;
    std::int32_t CursorRow;
    // The writer's working position (1-based): loaded from the cursor at the
    // start of each write-out and each line edit, and after a window size
    // event.
    std::int32_t WriteColumn;
    std::int32_t WriteRow;
    std::uint8_t CellAttribute;
    // The area in which the writer wraps and scrolls (1-based, inclusive):
    // the whole screen buffer, as large as the console last told.
    std::int32_t WindowLeft;
    std::int32_t WindowTop;
    std::int32_t WindowRight;
    std::int32_t WindowBottom;
    // The key code waiting to be delivered (0: none), and whether it is the
    // second byte of an extended key whose leading 0 is still to come.
    std::uint8_t PendingKey;
    bool PendingExtended;
    // Keypad digits typed with Alt held, modulo 256, until Alt is released.
    bool AltCodeActive;
    std::uint8_t AltCode;
    // The console input could no longer be polled: the console has gone.
    bool InputLost;
};

static_assert(std::is_standard_layout_v<ConsoleState>);

extern ConsoleState Console;

// Set-up and channels.
void start_console();
std::int32_t query_buffer_width();
std::int32_t query_buffer_height();
void bind_console_channel(TextChannel& channel);
void console_open_hook(TextChannel& channel);
void console_write_hook(TextChannel& channel);
void console_noop_hook(TextChannel& channel);
void console_close_hook(TextChannel& channel);

// The screen writer.
void screen_load_cursor();
void screen_set_cursor(std::int32_t column, std::int32_t row);
void screen_put_char(std::uint8_t ch);
void screen_remove_line(std::int32_t y);
// After a window size event: the window and the working position become
// the console's size and cursor as they are now.
void screen_follow_console();

// Keys and the line editor. The key reader polls the console input that is
// the channel's handle; when that poll fails it sets InputLost and delivers
// no key.
std::uint8_t read_key(const TextChannel& channel);
bool key_available(const TextChannel& channel);
// The extended code of a key by its scan code and the modifiers held; the
// Alt code is the key reader's.
std::uint8_t translate_extended_key(std::uint16_t scan, std::uint32_t state);
void console_read_hook(TextChannel& channel);
void erase_last_char(TextChannel& channel);

// The console module: takes StdOutput and StdInput over, draws every byte
// into a cell of the console's screen buffer at a cursor it tracks itself,
// and serves every line read from StdInput through a one-line editor.
#pragma once

#include <cstdint>

#include "textio/text_channel.h"

// Screen writer state. Only CursorColumn and CursorRow are 0-based.
extern std::uint32_t ConsoleOutput;
extern std::uint32_t ConsoleInput;
extern std::int32_t CursorColumn;
extern std::int32_t CursorRow;
extern std::int32_t WriteColumn;
extern std::int32_t WriteRow;
extern std::uint8_t CellAttribute;
extern std::int32_t WindowLeft;
extern std::int32_t WindowTop;
extern std::int32_t WindowRight;
extern std::int32_t WindowBottom;

// Key reader state.
extern std::uint8_t PendingKey;
extern bool PendingExtended;
extern bool AltCodeActive;
extern std::uint8_t AltCode;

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

// Keys and the line editor.
std::uint8_t read_key();
bool key_available();
std::uint8_t translate_extended_key(std::uint16_t scan, std::uint32_t state,
                                    std::uint16_t vk);
void console_read_hook(TextChannel& channel);
void erase_last_char(TextChannel& channel);

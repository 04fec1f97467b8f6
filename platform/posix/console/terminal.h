// What the console's files share: its one terminal, the handles that name
// it, and the cursor position request.
#pragma once

#include <cstdint>

#include "platform/posix/posix_internal.h"

// What the console calls give once the terminal has hung up: the other end
// of the line is gone.
inline constexpr OsError ErrorBrokenPipe = 109;

// A handle as a way to the terminal: its descriptor, and the error that the
// console call gives instead of using it (6 for a handle that is no console,
// 109 once the terminal has hung up; then nothing touches it any more).
struct TerminalHandle {
    int descriptor;
    OsError error;
};

// For drawing: any descriptor on the terminal.
TerminalHandle terminal_output(OsHandle handle);
// For keys: a descriptor on the terminal while standard input is it, the
// only time the keyboard is the console's input.
TerminalHandle terminal_input(OsHandle handle);

// True while standard input is the terminal: its keys are console input.
bool terminal_is_keyboard();

// The terminal is gone (end of input in raw mode, or EIO).
void terminal_hang_up();

// The screen's size, 80 by 25 when the terminal does not tell; false with
// the last error set when it hung up.
bool terminal_size(int descriptor, ConsoleCoord* size);

// Writes all of `bytes`; false with the last error set on failure. EIO
// means the terminal hung up.
bool terminal_write(int descriptor, const char* bytes, std::uint32_t count);

// A cursor position request wants its answer at once and unechoed: while
// standard input is no terminal, raw mode for as long as it lasts. False
// when no request may go out: the terminal is gone, nothing reads its
// answers (its descriptor only writes and standard input is elsewhere), or
// it belongs to another job in the foreground while this one runs in the
// background with its input elsewhere, where a change of modes or a wait
// for the answer would only stop it. Else `reader` is where the answers
// come from: the terminal's own descriptor, or standard input.
bool terminal_begin_request(int* reader);
void terminal_end_request();

// Grows with each change of the screen that the program did not make: the
// terminal was resized, or the process went on after a stop, while the
// shell wrote its lines. The cursor is then to be asked for again.
std::uint32_t terminal_screen_changes();

// The cursor position as the terminal reports it, counted from 1: the
// request goes out on `writer`, and the answer is awaited for at most
// `timeout_ms`. Keys typed before it are console input; a report that comes
// later is dropped when it comes.
bool console_ask_cursor(int writer, int timeout_ms, std::uint16_t* row,
                        std::uint16_t* column);

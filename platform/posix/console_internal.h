// What the console files of the POSIX backend share: the terminals in raw
// mode, whole writes, the clock and the cursor position report.
#pragma once

#include <cstdint>

#include "platform/posix/posix_internal.h"

// True when `descriptor` is a terminal; the first time, its terminal goes
// into raw mode (restored by console_restore_terminal).
bool console_use_terminal(int descriptor);

// Writes all of `bytes`, waiting while the terminal takes no more.
bool console_write_all(int descriptor, const char* bytes, std::uint32_t count);

std::uint64_t console_now_ms();

// Grows each time the terminals are put back (their colours then are the
// default ones).
std::uint32_t console_restore_count();

// Reads the answer to a cursor position request from `descriptor` for at
// most `timeout_ms`; keys that come first are queued as input. A report that
// comes later is dropped when it comes.
bool console_await_report(int descriptor, int timeout_ms, std::uint16_t* row,
                          std::uint16_t* column);

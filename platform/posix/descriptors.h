// Descriptor steps that the files and the console share.
#pragma once

#include <cstddef>

// open(2) with mode 0666 for a file it creates, again after a signal
// interrupts it. -1 with errno on failure.
int open_retrying(const char* path, int flags);

// A descriptor below 3 gives its open file to a close-on-exec descriptor
// above 2 and is closed, so that a file never takes over a standard handle
// (nor handle 0, which the logic takes for a failed open); any other comes
// back as it is. -1 with errno when no descriptor above 2 is free.
int move_above_standard(int descriptor);

// Writes all of `bytes`, again after a signal and, on a descriptor that does
// not block, after waiting up to a second at a time for room. False on
// failure, with errno from the failed write (0 when a write took nothing).
// Async-signal-safe.
bool write_all(int descriptor, const void* bytes, std::size_t count);

// How long the pause before each poll of the console input waits. Windows
// makes a 1 ms wait last a timer tick (about 15.6 ms); Wine makes it real,
// and a thousand wake-ups a second cost a good part of a core while the
// program only waits. So once the input has been quiet for a while, the wait
// grows; it still ends the moment input arrives, since it waits on the input
// handle itself. Declared without the kernel32 records, for the backend's
// tests.
#pragma once

#include <cstdint>

namespace win32 {

// Consecutive pauses that ended without input after which the input counts
// as quiet: at least a quarter of a second, since each lasted at least 1 ms.
inline constexpr std::uint32_t QuietAfterPauses = 250;
// The least a pause waits while the input is quiet.
inline constexpr std::uint32_t QuietPauseMs = 500;

struct InputQuiet {
    std::uint32_t pauses_without_input;
};

// How long to wait when `milliseconds` are asked for.
std::uint32_t pause_limit(const InputQuiet& quiet, std::uint32_t milliseconds);
// A pause ended: with input waiting (the handle was signalled), or not.
void note_pause_end(InputQuiet& quiet, bool input_waiting);

}  // namespace win32

/*
 * Counts the pauses in a row that ended without input and lengthens short waits by that count:
 * after 250 of them a request for 1 ms becomes 500 ms, until a pause ends with input and the count
 * restarts.
 */
#include "platform/win32/input_pause.h"

namespace win32 {

std::uint32_t pause_limit(const InputQuiet& quiet, std::uint32_t milliseconds) {
    if (quiet.pauses_without_input >= QuietAfterPauses &&
        milliseconds < QuietPauseMs) {
        return QuietPauseMs;
    }
    return milliseconds;
}

void note_pause_end(InputQuiet& quiet, bool input_waiting) {
    if (input_waiting) {
        quiet.pauses_without_input = 0;
    } else if (quiet.pauses_without_input < QuietAfterPauses) {
        // Stops at the threshold, so the count cannot wrap to 0 and end the quiet.
        quiet.pauses_without_input += 1;
    }
}

}  // namespace win32

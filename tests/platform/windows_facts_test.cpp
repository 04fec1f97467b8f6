// Values that Windows itself gives and that only the backends which stand in
// for it hand on: the POSIX console's key events and errors, and the events
// the tests put into the model's console queue. Nothing in the logic tells
// these values apart, so only Windows' own numbers can show a wrong one.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/platform.h"

namespace {

struct WindowsFact {
    const char* what;
    std::uint32_t ours;
    std::uint32_t windows;
};

constexpr WindowsFact WindowsFacts[] = {
    // The error of a write that the device took nothing of.
    {"ERROR_WRITE_FAULT", ErrorWriteFault, 29},
    // Scan codes of key events, as the Windows console reports them.
    {"Backspace's scan code", ScanBackspace, 0x0E},
    {"the main block's 3 key's scan code", DigitScanCodes[3], 0x04},
    {"the Alt key's scan code", ScanAlt, 0x38},
    {"the keypad's - key's scan code", ScanKeypadMinus, 0x4A},
    {"the keypad's + key's scan code", ScanKeypadPlus, 0x4E},
    {"the keypad's 5 key's scan code", ScanKeypad5, 0x4C},
};

TEST(WindowsFacts, OurValuesAreWindowsOwn) {
    for (const WindowsFact& fact : WindowsFacts) {
        EXPECT_EQ(fact.ours, fact.windows) << fact.what;
    }
}

}  // namespace

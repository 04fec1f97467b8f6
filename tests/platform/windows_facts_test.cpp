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
    // Scan codes of key events, as the Windows console reports them: the PC
    // keyboard's set 1.
    {"Esc's scan code", ScanEscape, 0x01},
    {"the - key's scan code", ScanMinus, 0x0C},
    {"the = key's scan code", ScanEquals, 0x0D},
    {"Backspace's scan code", ScanBackspace, 0x0E},
    {"Tab's scan code", ScanTab, 0x0F},
    {"the [ key's scan code", ScanLeftBracket, 0x1A},
    {"the ] key's scan code", ScanRightBracket, 0x1B},
    {"Enter's scan code", ScanEnter, 0x1C},
    {"the ; key's scan code", ScanSemicolon, 0x27},
    {"the ' key's scan code", ScanQuote, 0x28},
    {"the ` key's scan code", ScanBackquote, 0x29},
    {"the left Shift key's scan code", ScanLeftShift, 0x2A},
    {"the \\ key's scan code", ScanBackslash, 0x2B},
    {"the , key's scan code", ScanComma, 0x33},
    {"the . key's scan code", ScanPeriod, 0x34},
    {"the / key's scan code", ScanSlash, 0x35},
    {"the keypad's * key's scan code", ScanKeypadMultiply, 0x37},
    {"the Alt key's scan code", ScanAlt, 0x38},
    {"the space bar's scan code", ScanSpace, 0x39},
    {"F1's scan code", ScanF1, 0x3B},
    {"F10's scan code", ScanF10, 0x44},
    {"Home's scan code", ScanHome, 0x47},
    {"Up's scan code", ScanUp, 0x48},
    {"Page Up's scan code", ScanPageUp, 0x49},
    {"the keypad's - key's scan code", ScanKeypadMinus, 0x4A},
    {"Left's scan code", ScanLeft, 0x4B},
    {"the keypad's 5 key's scan code", ScanKeypad5, 0x4C},
    {"Right's scan code", ScanRight, 0x4D},
    {"the keypad's + key's scan code", ScanKeypadPlus, 0x4E},
    {"End's scan code", ScanEnd, 0x4F},
    {"Down's scan code", ScanDown, 0x50},
    {"Page Down's scan code", ScanPageDown, 0x51},
    {"Insert's scan code", ScanInsert, 0x52},
    {"Delete's scan code", ScanDelete, 0x53},
    {"F11's scan code", ScanF11, 0x57},
    {"F12's scan code", ScanF12, 0x58},
    // The main block's digit keys, 1 to 9 and then 0.
    {"the 0 key's scan code", DigitScanCodes[0], 0x0B},
    {"the 1 key's scan code", DigitScanCodes[1], 0x02},
    {"the 2 key's scan code", DigitScanCodes[2], 0x03},
    {"the 3 key's scan code", DigitScanCodes[3], 0x04},
    {"the 4 key's scan code", DigitScanCodes[4], 0x05},
    {"the 5 key's scan code", DigitScanCodes[5], 0x06},
    {"the 6 key's scan code", DigitScanCodes[6], 0x07},
    {"the 7 key's scan code", DigitScanCodes[7], 0x08},
    {"the 8 key's scan code", DigitScanCodes[8], 0x09},
    {"the 9 key's scan code", DigitScanCodes[9], 0x0A},
};

TEST(WindowsFacts, OurValuesAreWindowsOwn) {
    for (const WindowsFact& fact : WindowsFacts) {
        EXPECT_EQ(fact.ours, fact.windows) << fact.what;
    }
}

}  // namespace

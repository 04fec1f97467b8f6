/*
 * Turns a scan code and the modifiers held into the second byte of an extended key, the one
 * read_key delivers after a 0. A single modifier is chosen first; then its table is searched for a
 * range that holds the scan code, and the range's offset is added. A scan code in no range passes
 * through unchanged. Ctrl with the keypad follows no common offset and is looked up by index.
 */
#include "console/console.h"
#include "platform/platform.h"

namespace {

enum class Modifier { None, Shift, Ctrl, Alt };

// Alt outranks Ctrl, and Ctrl outranks Shift. AltGr, which Windows reports as right Alt with left
// Ctrl, therefore counts as Alt.
Modifier modifier_of(std::uint32_t state) {
    if ((state & (RightAltPressed | LeftAltPressed)) != 0) {
        return Modifier::Alt;
    }
    if ((state & (RightCtrlPressed | LeftCtrlPressed)) != 0) {
        return Modifier::Ctrl;
    }
    if ((state & ShiftPressed) != 0) {
        return Modifier::Shift;
    }
    return Modifier::None;
}

// A range of scan codes and what it adds to them.
struct KeyRange {
    std::uint16_t first;
    std::uint16_t last;
    std::int16_t offset;
};

// One scan code and its extended code.
constexpr KeyRange single(std::uint16_t scan, std::uint8_t code) {
    // The offset is negative when the code is below the scan code. Enter, scan code 28, with code
    // 166 stores 138, and translate adds it back to 166.
    return {scan, scan, static_cast<std::int16_t>(code - scan)};
}

constexpr KeyRange AltKeys[] = {
    // The main block's 1 2 3 4 5 6 7 8 9 0 - =.
    {DigitScanCodes[1], ScanEquals, 118},
    single(ScanEnter, 166),
    single(ScanSlash, 164),
    {ScanF1, ScanF10, 45},
    {ScanHome, ScanPageUp, 80},
    {ScanLeft, ScanLeft, 80},
    {ScanRight, ScanRight, 80},
    {ScanEnd, ScanDelete, 80},
    {ScanF11, ScanF12, 52},
};

constexpr KeyRange CtrlKeys[] = {
    single(ScanTab, 148),
    single(ScanSlash, 149),
    single(ScanKeypadMultiply, 150),
    {ScanF1, ScanF10, 35},
    {ScanF11, ScanF12, 50},
};

// Ctrl with the keypad and cursor keys, ScanHome to ScanDelete.
constexpr std::uint8_t CtrlKeypad[ScanDelete - ScanHome + 1] = {
    119, 141, 132, 142, 115, 143, 116, 78, 117, 145, 118, 146, 147};

constexpr KeyRange ShiftKeys[] = {{ScanF1, ScanF10, 25},
                                  {ScanF11, ScanF12, 48}};

constexpr KeyRange PlainKeys[] = {{ScanF11, ScanF12, 46}};

template <std::size_t N>
std::uint16_t translate(const KeyRange (&table)[N], std::uint16_t scan) {
    for (const KeyRange& range : table) {
        if (scan >= range.first && scan <= range.last) {
            return static_cast<std::uint16_t>(scan + range.offset);
        }
    }
    return scan;
}

}  // namespace

std::uint8_t translate_extended_key(std::uint16_t scan, std::uint32_t state) {
    std::uint16_t code = scan;
    switch (modifier_of(state)) {
        case Modifier::Alt:
            code = translate(AltKeys, scan);
            break;
        case Modifier::Ctrl:
            // The range test keeps the index inside the table: Left, scan code 75, is entry 4 and
            // gives 115.
            code = scan >= ScanHome && scan <= ScanDelete
                       ? CtrlKeypad[scan - ScanHome]
                       : translate(CtrlKeys, scan);
            break;
        case Modifier::Shift:
            code = translate(ShiftKeys, scan);
            break;
        case Modifier::None:
            code = translate(PlainKeys, scan);
            break;
    }
    // Scan code 0 is in no range, so it stays 0 under every modifier, and take_key_press then
    // drops the key.
    return static_cast<std::uint8_t>(code);
}

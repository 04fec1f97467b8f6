#include "console/console.h"
#include "platform/platform.h"

namespace {

enum class Modifier { None, Shift, Ctrl, Alt };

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

// A range of scan codes and what it adds, or a single code and its result.
struct KeyRange {
    std::uint16_t first;
    std::uint16_t last;
    std::int16_t offset;
};

constexpr KeyRange AltKeys[] = {
    {2, 13, 118}, {28, 28, 138}, {53, 53, 111}, {59, 68, 45}, {71, 73, 80},
    {75, 75, 80}, {77, 77, 80},  {79, 83, 80},  {87, 88, 52},
};

constexpr KeyRange CtrlKeys[] = {
    {15, 15, 133}, {53, 53, 96}, {55, 55, 95}, {59, 68, 35}, {87, 88, 50},
};

// Ctrl with the keypad and cursor keys, scan codes 71 to 83.
constexpr std::uint8_t CtrlKeypad[13] = {119, 141, 132, 142, 115, 143, 116,
                                         78,  117, 145, 118, 146, 147};

constexpr KeyRange ShiftKeys[] = {{59, 68, 25}, {87, 88, 48}};

constexpr KeyRange PlainKeys[] = {{87, 88, 46}};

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

std::uint8_t translate_extended_key(std::uint16_t scan, std::uint32_t state,
                                    std::uint16_t vk) {
    std::uint16_t code = scan;
    switch (modifier_of(state)) {
        case Modifier::Alt:
            // Keypad digits with Num Lock on enter a character code.
            if (vk >= 0x60 && vk <= 0x69) {
                Console.AltCodeActive = true;
                Console.AltCode = static_cast<std::uint8_t>(
                    Console.AltCode * 10 + (vk - 0x60));
            }
            code = translate(AltKeys, scan);
            break;
        case Modifier::Ctrl:
            code = scan >= 71 && scan <= 83 ? CtrlKeypad[scan - 71]
                                            : translate(CtrlKeys, scan);
            break;
        case Modifier::Shift:
            code = translate(ShiftKeys, scan);
            break;
        case Modifier::None:
            code = translate(PlainKeys, scan);
            break;
    }
    return static_cast<std::uint8_t>(code);
}

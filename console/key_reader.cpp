#include "common/control_bytes.h"
#include "console/console.h"
#include "platform/platform.h"

namespace {

// The event's tests look at the key code's low 8 bits.
std::uint8_t key_code_of(const KeyEventRecord& key) {
    return static_cast<std::uint8_t>(key.virtual_key_code);
}

bool is_modifier_key(std::uint8_t vk) {
    return vk == VkShift || vk == VkControl || vk == VkMenu ||
           vk == VkCapital || vk == VkNumlock || vk == VkScroll;
}

// A press that gives its character. The left Alt key makes every press an
// extended key; the right Alt alone (AltGr) types characters.
bool is_character_key(const KeyEventRecord& key) {
    return static_cast<std::uint8_t>(key.character) != 0 &&
           (key.control_key_state & (EnhancedKey | LeftAltPressed)) == 0;
}

enum class AltCodeStep { None, Digit, Code };

// Decimal character entry: each keypad digit (Num Lock on) typed with Alt
// held adds to the code, modulo 256, and gives no key of its own; releasing
// Alt delivers the code into PendingKey, unless it is 0. None for every
// other event.
AltCodeStep take_alt_code(const KeyEventRecord& key) {
    ConsoleState& c = Console;
    const std::uint8_t vk = key_code_of(key);
    if (key.key_down == 0) {
        if (vk != VkMenu || !c.AltCodeActive || c.AltCode == 0) {
            return AltCodeStep::None;
        }
        c.PendingKey = c.AltCode;
        c.AltCodeActive = false;
        c.AltCode = 0;
        return AltCodeStep::Code;
    }
    if (vk < VkNumpad0 || vk > VkNumpad9 ||
        (key.control_key_state & (RightAltPressed | LeftAltPressed)) == 0) {
        return AltCodeStep::None;
    }
    // A digit counts also when it comes with its digit as character, as the
    // right Alt gives it in Wine's console window. A code above the low 8
    // bits is no digit, and is swallowed all the same.
    if (key.virtual_key_code <= VkNumpad9) {
        c.AltCodeActive = true;
        c.AltCode =
            static_cast<std::uint8_t>(c.AltCode * 10 + (vk - VkNumpad0));
    }
    return AltCodeStep::Digit;
}

// A key press becomes the pending key: a character, Enter, or the second
// byte of an extended key. False when it gives no key: an extended key whose
// code is 0 (no scan code, as for a key the console cannot map, or a key
// given by its key code alone) would be read as the leading 0 of a key whose
// second byte is still to come, and swallow the next real key as that byte.
bool take_key_press(const KeyEventRecord& key) {
    ConsoleState& c = Console;
    const std::uint8_t ch = static_cast<std::uint8_t>(key.character);
    if (is_character_key(key)) {
        c.PendingExtended = false;
        c.PendingKey = ch;
    } else if (ch == CarriageReturnByte && key.virtual_key_code == VkReturn) {
        // The keypad's Enter carries ENHANCED_KEY and still is Enter.
        c.PendingExtended = false;
        c.PendingKey = CarriageReturnByte;
    } else {
        c.PendingExtended = true;
        c.PendingKey = translate_extended_key(key.virtual_scan_code,
                                              key.control_key_state);
    }
    if (c.PendingExtended && c.PendingKey == 0) {
        c.PendingExtended = false;
        return false;
    }
    return true;
}

// One event from the queue; true when it gives a key.
bool take_event(const InputRecord& record) {
    if (record.event_type == WindowBufferSizeEvent) {
        screen_follow_console();
        return false;
    }
    if (record.event_type != KeyEvent) {
        return false;
    }
    const KeyEventRecord& key = record.event.key;
    switch (take_alt_code(key)) {
        case AltCodeStep::Code:
            return true;
        case AltCodeStep::Digit:
            return false;
        case AltCodeStep::None:
            break;
    }
    if (key.key_down == 0 || is_modifier_key(key_code_of(key))) {
        return false;
    }
    return take_key_press(key);
}

}  // namespace

// Without a key when the console input is lost: waiting on would never end.
std::uint8_t read_key(const TextChannel& channel) {
    ConsoleState& c = Console;
    do {
        os_pause_for_input(channel.handle, 1);
    } while (!key_available(channel) && !c.InputLost);
    if (c.PendingExtended) {
        c.PendingExtended = false;
        return 0;
    }
    const std::uint8_t key = c.PendingKey;
    c.PendingKey = 0;
    return key;
}

bool key_available(const TextChannel& channel) {
    ConsoleState& c = Console;
    if (c.PendingKey != 0) {
        return true;
    }
    for (;;) {
        std::uint32_t waiting = 0;
        if (!os_get_number_of_console_input_events(channel.handle, &waiting)) {
            c.InputLost = true;
            return false;
        }
        if (waiting == 0) {
            return false;
        }
        InputRecord record = {};
        std::uint32_t taken = 0;
        os_read_console_input(channel.handle, &record, 1, &taken);
        if (take_event(record)) {
            return true;
        }
    }
}

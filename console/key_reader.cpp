#include "common/control_bytes.h"
#include "console/console.h"
#include "platform/platform.h"

namespace {

constexpr std::uint8_t VkReturn = 0x0D;
constexpr std::uint8_t VkShift = 0x10;
constexpr std::uint8_t VkControl = 0x11;
constexpr std::uint8_t VkMenu = 0x12;
constexpr std::uint8_t VkCapital = 0x14;
constexpr std::uint8_t VkNumpad0 = 0x60;
constexpr std::uint8_t VkNumpad9 = 0x69;
constexpr std::uint8_t VkNumlock = 0x90;
constexpr std::uint8_t VkScroll = 0x91;

bool is_modifier_key(std::uint8_t vk) {
    return vk == VkShift || vk == VkControl || vk == VkMenu ||
           vk == VkCapital || vk == VkNumlock || vk == VkScroll;
}

// A key press becomes the pending key: a character, Enter, or the second
// byte of an extended key. False when it gives no key: an extended key whose
// code is 0 (no scan code, as for a key the console cannot map, or a key
// given by its key code alone) would be read as the leading 0 of a key whose
// second byte is still to come, and swallow the next real key as that byte.
bool is_character_key(const KeyEventRecord& key) {
    return static_cast<std::uint8_t>(key.character) != 0 &&
           (key.control_key_state & (EnhancedKey | LeftAltPressed)) == 0;
}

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
        c.PendingKey = translate_extended_key(
            key.virtual_scan_code, key.control_key_state, key.virtual_key_code);
    }
    if (c.PendingExtended && c.PendingKey == 0) {
        c.PendingExtended = false;
        return false;
    }
    return true;
}

// One event from the queue; true when it gives a key.
bool take_event(const InputRecord& record) {
    ConsoleState& c = Console;
    if (record.event_type != KeyEvent) {
        return false;
    }
    const KeyEventRecord& key = record.event.key;
    const std::uint8_t vk = static_cast<std::uint8_t>(key.virtual_key_code);
    if (key.key_down == 0) {
        // Releasing Alt delivers the code typed on the keypad meanwhile.
        if (vk == VkMenu && c.AltCodeActive && c.AltCode != 0) {
            c.PendingKey = c.AltCode;
            c.AltCodeActive = false;
            c.AltCode = 0;
            return true;
        }
        return false;
    }
    if (is_modifier_key(vk)) {
        return false;
    }
    const bool gives_key = take_key_press(key);
    // Keypad digits typed with Alt held only build up the Alt code, also
    // those that come with their digit as character, as Wine gives them with
    // the right Alt: taken as characters, they were not counted yet.
    if (vk >= VkNumpad0 && vk <= VkNumpad9 &&
        (key.control_key_state & (RightAltPressed | LeftAltPressed)) != 0) {
        if (is_character_key(key)) {
            translate_extended_key(key.virtual_scan_code, key.control_key_state,
                                   key.virtual_key_code);
        }
        c.PendingKey = 0;
        c.PendingExtended = false;
        return false;
    }
    return gives_key;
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

// Key events as the console gives them, in the few fields that tell one key
// from another, and what the POSIX console's decoder makes of bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/console/key_decoder.h"

namespace test_support {

struct Key {
    std::uint16_t vk;
    std::uint16_t scan;
    std::uint8_t character;
    std::uint32_t state;

    bool operator==(const Key&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Key& key) {
    char text[64];
    std::snprintf(text, sizeof text, "{vk %02X scan %02X char %02X state %X}",
                  key.vk, key.scan, key.character, key.state);
    return out << text;
}

inline Key key_of(const KeyEventRecord& record) {
    return {record.virtual_key_code, record.virtual_scan_code,
            static_cast<std::uint8_t>(record.character),
            record.control_key_state};
}

// A letter key: its key code is the letter in upper case.
inline Key letter_key(char name, std::uint8_t character,
                      std::uint32_t state = 0) {
    return {static_cast<std::uint16_t>(name - 'a' + 'A'),
            LetterScanCodes[name - 'a'], character, state};
}

inline constexpr std::uint32_t Enh = EnhancedKey;
inline constexpr std::uint32_t Shift = ShiftPressed;
inline constexpr std::uint32_t Alt = LeftAltPressed;
inline constexpr std::uint32_t Ctrl = LeftCtrlPressed;

// Every key that `bytes` give when they come at once, and then after the
// pause that ends a waiting sequence.
inline std::vector<Key> decode_all(const std::string& bytes) {
    KeyDecoder decoder = {};
    std::vector<Key> keys;
    std::size_t fed = 0;
    std::uint64_t now = 1000;
    while (fed < bytes.size() || decoder.length > 0) {
        fed += key_decoder_feed(
            decoder, reinterpret_cast<const std::uint8_t*>(bytes.data()) + fed,
            static_cast<std::uint32_t>(bytes.size() - fed), now);
        for (Decoded decoded = key_decoder_next(decoder, now);
             decoded.kind != DecodedKind::Nothing;
             decoded = key_decoder_next(decoder, now)) {
            EXPECT_EQ(decoded.kind, DecodedKind::Key);
            EXPECT_EQ(decoded.key.key_down, 1);
            EXPECT_EQ(decoded.key.repeat_count, 1);
            keys.push_back(key_of(decoded.key));
        }
        if (fed == bytes.size()) {
            now += EscapeWaitMs;
        }
    }
    return keys;
}

}  // namespace test_support

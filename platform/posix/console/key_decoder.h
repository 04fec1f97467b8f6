// Terminal input as console key events: bytes and escape sequences in, keys
// out, with the virtual-key codes, scan codes, characters and control-key
// states a Windows console gives for them. Pure: the caller reads the bytes
// and passes the time, in milliseconds of any steady clock.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// How long the start of a sequence (a lone ESC above all) waits for its
// rest after the last byte came.
inline constexpr std::uint64_t EscapeWaitMs = 30;

struct KeyDecoder {
    std::uint8_t bytes[64];  // not yet decoded
    std::uint32_t length;
    std::uint64_t last_arrival;
    // A cursor position report is expected: CSI row;column R is that
    // report, never a key.
    bool awaiting_report;
};

enum class DecodedKind : std::uint8_t { Nothing, Key, Report };

struct Decoded {
    DecodedKind kind;
    KeyEventRecord key;  // a press, for Key
    // For Report: the position as the terminal counts it, from 1.
    std::uint16_t row;
    std::uint16_t column;
};

// How many bytes the decoder takes now.
std::uint32_t key_decoder_room(const KeyDecoder& decoder);
// Appends up to the room; returns how many bytes it took.
std::uint32_t key_decoder_feed(KeyDecoder& decoder, const std::uint8_t* bytes,
                               std::uint32_t count, std::uint64_t now);
// The next key or report. Nothing when no bytes wait, or when the waiting
// ones may be the start of a sequence and EscapeWaitMs has not passed.
// Bytes that make no key are dropped on the way.
Decoded key_decoder_next(KeyDecoder& decoder, std::uint64_t now);
// True when the waiting bytes are the start of a sequence that needs more.
bool key_decoder_waits(const KeyDecoder& decoder);

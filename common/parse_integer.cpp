#include "common/control_bytes.h"
#include "common/counted_string.h"

namespace {

// The digit value of a character, or 16 when it has none.
std::uint32_t digit_value(std::uint8_t ch) {
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    return 16;
}

}  // namespace

std::int32_t parse_integer_bytes(const std::uint8_t* text,
                                 std::int32_t& error_position) {
    const std::int32_t length = text[0];
    std::int32_t pos = 1;
    while (pos <= length && (text[pos] == SpaceByte || text[pos] == TabByte)) {
        ++pos;
    }
    bool negative = false;
    if (pos <= length && (text[pos] == '-' || text[pos] == '+')) {
        negative = text[pos] == '-';
        ++pos;
    }
    std::uint32_t base = 10;
    if (pos <= length && (text[pos] == '$' || text[pos] == '%')) {
        base = text[pos] == '$' ? 16 : 2;
        ++pos;
    }
    if (pos > length) {
        error_position = pos;
        return 0;
    }
    // Base 10 reaches exactly the signed range; bases 16 and 2 any pattern.
    const std::uint64_t limit = base != 10 ? 0xFFFFFFFFu
                                : negative ? 0x80000000u
                                           : 0x7FFFFFFFu;
    std::uint64_t magnitude = 0;
    for (; pos <= length; ++pos) {
        const std::uint32_t digit = digit_value(text[pos]);
        const std::uint64_t next = magnitude * base + digit;
        if (digit >= base || next > limit) {
            error_position = pos;
            return 0;
        }
        magnitude = next;
    }
    error_position = 0;
    std::uint32_t pattern = static_cast<std::uint32_t>(magnitude);
    if (negative) {
        pattern = 0u - pattern;
    }
    return static_cast<std::int32_t>(pattern);
}

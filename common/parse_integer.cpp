#include "common/control_bytes.h"
#include "common/counted_string.h"

namespace {

// Every character's value as a digit, or 16 when it is none.
struct DigitTable {
    std::uint8_t values[256];
};

constexpr DigitTable make_digit_table() {
    DigitTable table{};
    for (int ch = 0; ch < 256; ++ch) {
        const int value = ch >= '0' && ch <= '9'   ? ch - '0'
                          : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                          : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                                                   : 16;
        table.values[ch] = static_cast<std::uint8_t>(value);
    }
    return table;
}

constexpr DigitTable HexDigits = make_digit_table();

// The value of a digit of `Base`, or `Base` or more when the character is
// none. The digits of bases 2 and 10 are one range of characters; in base
// 16 letters and digits mix within a number, and a table reads either
// without a branch between them that the processor could not foresee.
template <std::uint32_t Base>
std::uint32_t digit_value(std::uint8_t ch) {
    if (Base <= 10) {
        return ch - std::uint32_t{'0'};
    }
    return HexDigits.values[ch];
}

// The digits from `at` up to `end`, at most `limit` in all; 0 and the
// position in `text` of the digit that is missing or passes the limit. The
// base is a constant in each form, so that the multiplication is a shift or
// an addition and the digit test one comparison in bases 2 and 10.
template <std::uint32_t Base>
std::uint32_t convert_digits(const std::uint8_t* text, const std::uint8_t* at,
                             const std::uint8_t* end, std::uint32_t limit,
                             std::int32_t& error_position) {
    std::uint64_t magnitude = 0;
    for (; at != end; ++at) {
        const std::uint32_t digit = digit_value<Base>(*at);
        magnitude = magnitude * Base + digit;
        if (digit >= Base || magnitude > limit) {
            error_position = static_cast<std::int32_t>(at - text);
            return 0;
        }
    }
    error_position = 0;
    return static_cast<std::uint32_t>(magnitude);
}

}  // namespace

std::int32_t parse_integer_bytes(const std::uint8_t* text,
                                 std::int32_t& error_position) {
    // Character i is text[i], so a pointer's offset from text is its
    // position.
    const std::uint8_t* at = text + 1;
    const std::uint8_t* const end = at + text[0];
    bool negative = false;
    std::uint32_t base = 10;
    // Blanks, signs and base prefixes all lie below "0": a text that starts
    // with a digit or a letter, as most fields do, has none of them.
    if (at != end && *at < '0') [[unlikely]] {
        while (at != end && (*at == SpaceByte || *at == TabByte)) {
            ++at;
        }
        if (at != end && (*at == '-' || *at == '+')) {
            negative = *at == '-';
            ++at;
        }
        if (at != end && (*at == '$' || *at == '%')) {
            base = *at == '$' ? 16 : 2;
            ++at;
        }
    }
    if (at == end) {
        error_position = static_cast<std::int32_t>(at - text);
        return 0;
    }
    // Base 10 reaches exactly the signed range; bases 16 and 2 any pattern.
    // A failed conversion gives 0, which stays 0 when negated.
    std::uint32_t magnitude;
    if (base == 10) {
        const std::uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
        magnitude = convert_digits<10>(text, at, end, limit, error_position);
    } else if (base == 16) {
        magnitude =
            convert_digits<16>(text, at, end, 0xFFFFFFFFu, error_position);
    } else {
        magnitude =
            convert_digits<2>(text, at, end, 0xFFFFFFFFu, error_position);
    }
    if (negative) {
        magnitude = 0u - magnitude;
    }
    return static_cast<std::int32_t>(magnitude);
}

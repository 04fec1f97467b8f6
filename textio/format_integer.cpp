#include "textio/text_channel.h"

CountedString<11> format_integer(std::int32_t value) {
    std::uint8_t digits[10];
    int count = 0;
    // Negated as an unsigned number, which holds -2147483648's magnitude too.
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        magnitude = 0u - magnitude;
    }
    do {
        digits[count++] = static_cast<std::uint8_t>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    CountedString<11> text;
    int length = 0;
    if (value < 0) {
        text.bytes[++length] = '-';
    }
    while (count > 0) {
        text.bytes[++length] = digits[--count];
    }
    text.bytes[0] = static_cast<std::uint8_t>(length);
    return text;
}

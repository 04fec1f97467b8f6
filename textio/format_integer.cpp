#include "textio/text_channel.h"

CountedString<11> format_integer(std::int32_t value) {
    // The one value without a positive counterpart.
    if (value == INT32_MIN) {
        return make_counted("-2147483648");
    }
    std::uint8_t digits[10];
    int count = 0;
    std::uint32_t magnitude =
        static_cast<std::uint32_t>(value < 0 ? -value : value);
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

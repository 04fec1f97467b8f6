/*
 * Cuts a piece out of a counted string, moving a start below 1 up to 1 and shortening the count to
 * what remains.
 */
#include "common/bytes.h"
#include "common/counted_string.h"

CountedString<255> copy_substring_bytes(const std::uint8_t* source,
                                        std::int32_t start,
                                        std::int32_t count) {
    const std::int32_t length = source[0];
    if (count < 0) {
        count = 0;
    }
    const std::int32_t offset = start > 1 ? start - 1 : 0;
    CountedString<255> result;
    if (offset > length) {
        result.bytes[0] = 0;
        return result;
    }
    // From "12 7" with start 4 and count 4, offset 3 leaves one character, so count becomes 1.
    if (count > length - offset) {
        count = length - offset;
    }
    result.bytes[0] = static_cast<std::uint8_t>(count);
    copy_bytes(result.bytes + 1, source + 1 + offset,
               static_cast<std::size_t>(count));
    return result;
}

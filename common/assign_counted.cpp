/*
 * Stores a counted string cut to the given maximum: with a maximum of 3, "12345" becomes "123"
 * with length byte 3.
 */
#include "common/bytes.h"
#include "common/counted_string.h"

void assign_counted_bytes(std::uint8_t* destination, int maximum,
                          const std::uint8_t* source) {
    const int n = source[0] < maximum ? source[0] : maximum;
    destination[0] = static_cast<std::uint8_t>(n);
    // The source may be the destination itself.
    move_bytes(destination + 1, source + 1, static_cast<std::size_t>(n));
}

// CountedString: a length byte followed by at most M single-byte characters,
// positions counting from 1 (character i is byte i). Every variable keeps at
// most its own maximum M (at most 255) of what is stored into it.
#pragma once

#include <cstdint>
#include <type_traits>

template <int M>
struct CountedString {
    static_assert(M >= 0 && M <= 255);
    static constexpr int maximum = M;
    std::uint8_t bytes[M + 1];

    constexpr int length() const { return bytes[0]; }
    constexpr const std::uint8_t* text() const { return bytes + 1; }
    // Character at 1-based position.
    constexpr std::uint8_t at(int position) const { return bytes[position]; }
};

static_assert(std::is_standard_layout_v<CountedString<255>>);
static_assert(sizeof(CountedString<255>) == 256);

// A CountedString constant that holds a literal and has room for no more.
template <int N>
constexpr CountedString<N - 1> make_counted(const char (&literal)[N]) {
    CountedString<N - 1> s{};
    s.bytes[0] = static_cast<std::uint8_t>(N - 1);
    for (int i = 0; i < N - 1; ++i) {
        s.bytes[i + 1] = static_cast<std::uint8_t>(literal[i]);
    }
    return s;
}

// The operations work on any CountedString through its length byte. Each
// has a form named with the suffix _bytes that takes the address of byte 0;
// the templates below size it for a given maximum.
CountedString<255> copy_substring_bytes(const std::uint8_t* source,
                                        std::int32_t start, std::int32_t count);
void assign_counted_bytes(std::uint8_t* destination, int maximum,
                          const std::uint8_t* source);
std::int32_t parse_integer_bytes(const std::uint8_t* text,
                                 std::int32_t& error_position);

// At most `count` characters of `source` from position `start`, clamped so
// that they never reach past its end.
template <int M>
CountedString<255> copy_substring(const CountedString<M>& source,
                                  std::int32_t start, std::int32_t count) {
    return copy_substring_bytes(source.bytes, start, count);
}

// destination := the first min(length, maximum) characters of source.
template <int N, int M>
void assign_counted(CountedString<N>& destination, int maximum,
                    const CountedString<M>& source) {
    assign_counted_bytes(destination.bytes, maximum < N ? maximum : N,
                         source.bytes);
}

// The value of an integer text (blanks, sign, "$" or "%" base prefix,
// digits); 0 and the 1-based position of the fault when it does not convert.
template <int M>
std::int32_t parse_integer(const CountedString<M>& text,
                           std::int32_t& error_position) {
    return parse_integer_bytes(text.bytes, error_position);
}

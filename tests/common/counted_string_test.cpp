/*
 * Checks the helpers for counted strings: parsing integers, copying part of a string, assigning
 * within a maximum and building constants from literals. The inputs start as std::string, are
 * turned into counted strings by one local helper and turned back by another, so that the tables
 * can be written and compared as plain text. The edges get the most rows: empty strings, the full
 * 255 characters, and positions and values at the limits of 32 bits.
 */
#include "common/counted_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds the layout by hand: the length in byte 0, the characters from byte 1 on. The text must
// not exceed 255 characters, because the length has a single byte to fit in.
CountedString<255> counted(const std::string& text) {
    CountedString<255> s{};
    s.bytes[0] = static_cast<std::uint8_t>(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        s.bytes[i + 1] = static_cast<std::uint8_t>(text[i]);
    }
    return s;
}

template <int M>
std::string str(const CountedString<M>& s) {
    // Goes by the stored length, so bytes left behind the text by an earlier, longer value do not
    // count.
    return std::string(reinterpret_cast<const char*>(s.text()), s.length());
}

struct ParseCase {
    std::string text;
    std::int32_t value;
    // 0 when the whole text parsed; else the position, counted from 1, of the character that
    // stopped it, or one past the end when the text ran out: 3 for "12x", 2 for "+". The value is
    // then 0.
    std::int32_t error_position;
};

class ParseInteger : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseInteger, GivesValueAndErrorPosition) {
    const ParseCase& c = GetParam();
    // No row expects -99, so a parse that fails to set the position is noticed.
    std::int32_t error_position = -99;
    EXPECT_EQ(parse_integer(counted(c.text), error_position), c.value);
    EXPECT_EQ(error_position, c.error_position);
}

// Decimal numbers must fit the signed range: 2147483648 is refused at its tenth digit, but
// accepted after a minus sign. Hexadecimal and binary may fill all 32 bits, so $FFFFFFFF is -1 and
// its negative is 1. The sign comes before the base mark: "-$10" is -16, while "$-1" stops at
// position 2.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseInteger,
    testing::Values(
        ParseCase{"", 0, 1}, ParseCase{"+", 0, 2}, ParseCase{"-", 0, 2},
        ParseCase{" ", 0, 2}, ParseCase{"-5", -5, 0}, ParseCase{"-0", 0, 0},
        ParseCase{" 7", 7, 0}, ParseCase{"\t7", 7, 0},
        ParseCase{"  -12", -12, 0}, ParseCase{"7 ", 0, 2},
        ParseCase{"- 5", 0, 2}, ParseCase{"+-5", 0, 2}, ParseCase{"A", 0, 1},
        ParseCase{"12x", 0, 3}, ParseCase{"0x10", 0, 2},
        ParseCase{"0X10", 0, 2}, ParseCase{"$Aa", 170, 0},
        ParseCase{"2147483647", 2147483647, 0}, ParseCase{"2147483648", 0, 10},
        ParseCase{"-2147483648", INT32_MIN, 0}, ParseCase{"-2147483649", 0, 11},
        ParseCase{"4294967295", 0, 10},
        ParseCase{std::string(19, '0') + "5", 5, 0}, ParseCase{"$1F", 31, 0},
        ParseCase{"$1f", 31, 0},
        ParseCase{"$" + std::string(22, '0') + "1F", 31, 0},
        ParseCase{"$FFFFFFFF", -1, 0}, ParseCase{"$80000000", INT32_MIN, 0},
        ParseCase{"-$80000000", INT32_MIN, 0}, ParseCase{"-$FFFFFFFF", 1, 0},
        ParseCase{"-$10", -16, 0}, ParseCase{"$100000000", 0, 10},
        ParseCase{"$", 0, 2}, ParseCase{"-$", 0, 3}, ParseCase{"$-1", 0, 2},
        ParseCase{"$G", 0, 2}, ParseCase{"$g", 0, 2}, ParseCase{"%101", 5, 0},
        ParseCase{"+%1", 1, 0}, ParseCase{"%" + std::string(32, '1'), -1, 0},
        ParseCase{"%" + std::string(33, '1'), 0, 34}, ParseCase{"%2", 0, 2},
        ParseCase{"%", 0, 2},
        // Digits of a higher base are refused, not read as far as they go.
        ParseCase{"1A", 0, 2}, ParseCase{"%12", 0, 3},
        // A value that passes the limit only through later digits.
        ParseCase{"999999999999", 0, 10}));

struct SubstringCase {
    // Counted from 1. A smaller start is taken as 1 and the count is kept whole: -5 with 3 gives
    // "hel".
    std::int32_t start;
    std::int32_t count;
    std::string result;
};

class CopySubstring : public testing::TestWithParam<SubstringCase> {};

TEST_P(CopySubstring, ClampsToTheSource) {
    const SubstringCase& c = GetParam();
    const CountedString<255> source = counted("hello");
    EXPECT_EQ(str(copy_substring(source, c.start, c.count)), c.result);
    EXPECT_EQ(str(source), "hello");
}

// The rows with INT32_MAX would overflow a plain start + count. Start INT32_MIN with count
// INT32_MAX still gives all of "hello", which shows that the distance up to 1 is not taken off the
// count.
INSTANTIATE_TEST_SUITE_P(
    Table, CopySubstring,
    testing::Values(SubstringCase{1, 3, "hel"}, SubstringCase{0, 3, "hel"},
                    SubstringCase{-5, 3, "hel"}, SubstringCase{1, 0, ""},
                    SubstringCase{2, -1, ""}, SubstringCase{2, 100, "ello"},
                    SubstringCase{3, INT32_MAX, "llo"},
                    SubstringCase{5, 2, "o"}, SubstringCase{6, 1, ""},
                    SubstringCase{7, 1, ""}, SubstringCase{INT32_MAX, 3, ""},
                    SubstringCase{INT32_MIN, INT32_MAX, "hello"}));

TEST(CopySubstring, EmptySourceAlwaysGivesEmpty) {
    const CountedString<255> empty = counted("");
    for (std::int32_t start : {INT32_MIN, -1, 0, 1, 2, INT32_MAX}) {
        for (std::int32_t count : {INT32_MIN, 0, 1, INT32_MAX}) {
            EXPECT_EQ(copy_substring(empty, start, count).length(), 0)
                << start << " " << count;
        }
    }
}

// 255 is the largest length that the length byte can hold; from the last position a count of 9
// still finds one character.
TEST(CopySubstring, FullLengthSource) {
    const std::string text(255, 'x');
    EXPECT_EQ(str(copy_substring(counted(text), 1, 255)), text);
    EXPECT_EQ(str(copy_substring(counted(text), 255, 9)), "x");
}

TEST(AssignCounted, KeepsAtMostTheMaximum) {
    const CountedString<255> source = counted("hello");
    // One destination serves all the calls, so each must replace the length as well as the text
    // left by the one before.
    CountedString<255> destination = counted("previous text");
    assign_counted(destination, 3, source);
    EXPECT_EQ(str(destination), "hel");
    assign_counted(destination, 0, source);
    EXPECT_EQ(str(destination), "");
    assign_counted(destination, 255, source);
    EXPECT_EQ(str(destination), "hello");
    const std::string digits(200, '7');
    assign_counted(destination, 100, counted(digits));
    EXPECT_EQ(str(destination), digits.substr(0, 100));
}

// The maximum passed, 255, is larger than the destination's own 3, and the smaller must win. The
// guard byte behind the string holds a value found neither in "hello" nor in zeroed memory, so an
// overrun into it would show.
TEST(AssignCounted, NeverPassesTheDestinationsOwnMaximum) {
    struct {
        CountedString<3> small;
        std::uint8_t guard[4];
    } target{};
    target.guard[0] = 0xAB;
    assign_counted(target.small, 255, counted("hello"));
    EXPECT_EQ(str(target.small), "hel");
    EXPECT_EQ(target.guard[0], 0xAB);
}

// The constants of the program (its file names, its messages) take no room
// beyond their text.
TEST(MakeCounted, HoldsTheLiteralWithRoomForNoMore) {
    // Being constexpr, it also proves that the literal can be converted at compile time. The
    // maximum is 4, not 5: the literal's closing zero is not counted.
    constexpr auto s = make_counted("abcd");
    EXPECT_EQ(str(s), "abcd");
    EXPECT_EQ(s.maximum, 4);
    EXPECT_EQ(str(make_counted("")), "");
    EXPECT_EQ(make_counted("").maximum, 0);
}

}  // namespace

// parse_integer against a reference written straight from its rules, over
// texts made to reach every step: all short texts, the range ends of each
// base, a wrong character at each place, full-length texts and random ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/counted_string.h"

namespace {

// The defaulted comparison covers both fields, so a right value with a wrong position still counts
// as a difference.
struct Result {
    std::int32_t value;
    std::int32_t error_position;
    bool operator==(const Result&) const = default;
};

// The rules step by step, with positions from 1 and wide arithmetic.
Result reference_parse(const std::string& text) {
    const std::int64_t length = static_cast<std::int64_t>(text.size());
    // Takes a 1-based position and does not check it, so callers test pos <= length first. The
    // unsigned result keeps bytes from 0x80 up from turning negative.
    const auto at = [&](std::int64_t pos) {
        return static_cast<unsigned char>(
            text[static_cast<std::size_t>(pos - 1)]);
    };
    std::int64_t pos = 1;
    while (pos <= length && (at(pos) == ' ' || at(pos) == '\t')) {
        ++pos;
    }
    // One sign at most is taken. In "+-5" the '-' is left for the digit loop, which refuses it at
    // position 2.
    bool negative = false;
    if (pos <= length && at(pos) == '-') {
        negative = true;
        ++pos;
    } else if (pos <= length && at(pos) == '+') {
        ++pos;
    }
    // The prefix comes after the sign, so "-$10" is -16 while "$-1" fails at 2.
    std::int64_t base = 10;
    if (pos <= length && at(pos) == '$') {
        base = 16;
        ++pos;
    } else if (pos <= length && at(pos) == '%') {
        base = 2;
        ++pos;
    }
    // Captures pos by reference, so it reports where parsing stands when it is called, not where
    // it is defined.
    const auto fail = [&] { return Result{0, static_cast<std::int32_t>(pos)}; };
    if (pos > length) {
        return fail();
    }
    // A prefixed number may use 32 bits whatever its sign. A decimal one may reach 2147483648 only
    // with a minus.
    const std::int64_t limit = base != 10 ? 4294967295
                               : negative ? 2147483648
                                          : 2147483647;
    std::int64_t magnitude = 0;
    for (; pos <= length; ++pos) {
        const unsigned char ch = at(pos);
        std::int64_t digit = -1;
        if (ch >= '0' && ch <= '9') {
            digit = ch - '0';
        } else if (ch >= 'A' && ch <= 'F') {
            digit = ch - 'A' + 10;
        } else if (ch >= 'a' && ch <= 'f') {
            digit = ch - 'a' + 10;
        }
        // Letters are decoded for each base and sorted out here: in "1A" the 'A' becomes 10, which
        // is not below base 10, so the failure is at 2.
        if (digit < 0 || digit >= base) {
            return fail();
        }
        // Cannot overflow, because magnitude never exceeds the limit: the largest result is
        // 4294967295 * 16 + 15 = 68719476735. Testing before storing also leaves pos on the digit
        // that went too far.
        const std::int64_t next = magnitude * base + digit;
        if (next > limit) {
            return fail();
        }
        magnitude = next;
    }
    std::uint32_t pattern = static_cast<std::uint32_t>(magnitude);
    if (negative) {
        // Negating as unsigned wraps instead of overflowing: 2147483648 maps to itself and becomes
        // INT32_MIN in the cast, and 4294967295 becomes 1.
        pattern = 0u - pattern;
    }
    return {static_cast<std::int32_t>(pattern), 0};
}

// Brings parse_integer's two outputs into the form that the reference returns. The text must fit
// in 255 characters, as its size goes into one byte. The starting -99 exposes an error position
// that was never written.
Result product_parse(const std::string& text) {
    CountedString<255> counted{};
    counted.bytes[0] = static_cast<std::uint8_t>(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        counted.bytes[i + 1] = static_cast<std::uint8_t>(text[i]);
    }
    Result result{};
    result.error_position = -99;
    result.value = parse_integer(counted, result.error_position);
    return result;
}

// Backslash and quote are escaped too, so a printed "\x80" always means the byte and not four
// typed characters. The size is added because long runs of zeros or blanks are hard to count by
// eye.
std::string escaped(const std::string& text) {
    static const char* const Hex = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up would otherwise give a negative index into
        // Hex.
        const auto ch = static_cast<unsigned char>(c);
        if (ch >= 32 && ch < 127 && ch != '\\' && ch != '"') {
            out += c;
        } else {
            out += "\\x";
            out += Hex[ch >> 4];
            out += Hex[ch & 15];
        }
    }
    return out + "\" (" + std::to_string(text.size()) + " characters)";
}

// Compares every text and lists the first few that differ, with their count.
void expect_same(const std::vector<std::string>& texts) {
    std::size_t differing = 0;
    std::string listed;
    for (const std::string& text : texts) {
        const Result expected = reference_parse(text);
        const Result actual = product_parse(text);
        if (actual == expected) {
            continue;
        }
        // Differences past the twentieth are counted but not listed, which keeps the message
        // readable when a fault touches thousands of texts.
        if (++differing <= 20) {
            listed += "\n  " + escaped(text) + ": value " +
                      std::to_string(actual.value) + " at " +
                      std::to_string(actual.error_position) + ", expected " +
                      std::to_string(expected.value) + " at " +
                      std::to_string(expected.error_position);
        }
    }
    EXPECT_EQ(differing, 0u) << "of " << texts.size() << " texts:" << listed;
}

// A reproducible generator, the same in every build.
struct Random {
    std::uint64_t state;
    std::uint32_t next() {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // Keeps the upper 31 bits, since the low bits of such a generator repeat after short
        // periods.
        return static_cast<std::uint32_t>(state >> 33);
    }
    // n must not be 0, so pick in turn needs a string that is not empty.
    std::uint32_t below(std::uint32_t n) { return next() % n; }
    char pick(const std::string& from) {
        return from[below(static_cast<std::uint32_t>(from.size()))];
    }
};

// The characters that each step looks for, their neighbours in the code
// table, and the bytes at the table's ends.
const std::string Significant =
    std::string(" \t+-$%0179afAFgG:/@`x\x7f\x80\xff") + '\0';

// Digits come out lowest first and go in at the front: 5 in base 2 gives "1", "01", "101". The
// loop tests at its end so that 0 gives "0" and not an empty text.
std::string digits_of(std::uint64_t value, std::uint64_t base) {
    static const char* const Digits = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), Digits[value % base]);
        value /= base;
    } while (value != 0);
    return out;
}

TEST(ParseIntegerReference, EveryTextOfUpToTwoBytes) {
    std::vector<std::string> texts{""};
    // The counters are int because an 8-bit counter could never reach 256 and the loop would not
    // end.
    for (int first = 0; first < 256; ++first) {
        texts.emplace_back(1, static_cast<char>(first));
        for (int second = 0; second < 256; ++second) {
            texts.push_back(
                {static_cast<char>(first), static_cast<char>(second)});
        }
    }
    expect_same(texts);
}

// With 25 characters this makes 15625 + 390625 = 406250 texts, so each character added to the set
// makes the test noticeably longer.
TEST(ParseIntegerReference, EveryTextOfThreeAndFourSignificantCharacters) {
    std::vector<std::string> texts;
    for (const char a : Significant) {
        for (const char b : Significant) {
            for (const char c : Significant) {
                texts.push_back({a, b, c});
                for (const char d : Significant) {
                    texts.push_back({a, b, c, d});
                }
            }
        }
    }
    expect_same(texts);
}

TEST(ParseIntegerReference, RangeEndsOfEveryBase) {
    struct Form {
        const char* prefix;
        std::uint64_t base;
    };
    const Form forms[] = {{"", 10}, {"$", 16}, {"%", 2}};
    const std::uint64_t Ends[] = {0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                  999999999,  4294967296, 9999999999};
    std::vector<std::string> texts;
    for (const Form& form : forms) {
        for (const char* front : {"", " ", "\t ", "-", "+", " -", "\t+"}) {
            for (const std::uint64_t end : Ends) {
                // The last two values are end with one more digit, the lowest and the highest of
                // the base. They test the limit on that final digit: 999999999 becomes 9999999990
                // and 9999999999 in decimal.
                for (std::uint64_t value :
                     {end - 1, end, end + 1, end * form.base,
                      end * form.base + form.base - 1}) {
                    // Forty leading zeros make the text longer than a 32-bit number needs in any
                    // of the bases, so a parser that limits the count of digits instead of the
                    // value would differ.
                    for (const int zeros : {0, 1, 40}) {
                        const std::string digits =
                            std::string(static_cast<std::size_t>(zeros), '0') +
                            digits_of(value, form.base);
                        // The inner parentheses make a std::string first. Without them two
                        // character pointers would be added, which does not compile.
                        texts.push_back(front + (form.prefix + digits));
                        // The same in lower case, and with one more digit.
                        std::string lower = digits;
                        for (char& c : lower) {
                            // Setting this bit turns 'A' (0x41) into 'a' (0x61) and leaves '0' to
                            // '9' as they are, since they already have it.
                            c = static_cast<char>(c | 0x20);
                        }
                        texts.push_back(front + (form.prefix + lower));
                        texts.push_back(front + (form.prefix + digits + "0"));
                    }
                }
            }
        }
    }
    expect_same(texts);
}

TEST(ParseIntegerReference, EveryByteAtEveryPlace) {
    const std::string fields[] = {"12345",
                                  "-2147483648",
                                  " +2147483647",
                                  "\t-$1F2e",
                                  "$FFFFFFFF",
                                  "-%1011",
                                  "%" + std::string(32, '1'),
                                  "000000000009"};
    std::vector<std::string> texts;
    for (const std::string& field : fields) {
        // The place equal to the size stands for a byte appended after the field, which tests what
        // may follow a complete number.
        for (std::size_t place = 0; place <= field.size(); ++place) {
            for (int byte = 0; byte < 256; ++byte) {
                std::string text = field;
                if (place < text.size()) {
                    text[place] = static_cast<char>(byte);
                } else {
                    text += static_cast<char>(byte);
                }
                texts.push_back(text);
            }
        }
    }
    expect_same(texts);
}

// The length byte can hold no more than 255. The text of blanks alone fails one past its end, at
// 256, a position that no longer fits in a byte.
TEST(ParseIntegerReference, FullLengthTexts) {
    const std::vector<std::string> texts = {
        std::string(254, '0') + "7",
        "-" + std::string(253, '0') + "8",
        "$" + std::string(246, '0') + "FFFFFFFF",
        "%" + std::string(222, '0') + std::string(32, '1'),
        "%" + std::string(254, '1'),
        std::string(255, '9'),
        std::string(255, ' '),
        std::string(254, '\t') + "1",
        std::string(200, ' ') + "-" + std::string(54, '0'),
        std::string(254, '0') + "x",
        std::string(255, 'f'),
    };
    // Stops before the comparison if a text is miscounted, because product_parse would write a
    // longer one past its array.
    for (const std::string& text : texts) {
        ASSERT_EQ(text.size(), 255u) << escaped(text);
    }
    expect_same(texts);
}

// Texts built from the parts a field may have, each part sometimes wrong:
// blanks, signs, a prefix, digits of the base with other characters among
// them, of any length up to 255.
TEST(ParseIntegerReference, RandomTexts) {
    // The texts depend on the order of the draws as well as on the seed, so one more draw in the
    // loop changes those that follow.
    Random random{20240611};
    const std::string Blanks = " \t";
    const std::string Fronts = "+-$%";
    const std::string DigitSets[] = {"0123456789", "0123456789abcdefABCDEF",
                                     "01"};
    std::vector<std::string> texts;
    for (int n = 0; n < 200000; ++n) {
        std::string text;
        // The count is drawn once, when the loop starts, and gives 0 to 3 blanks.
        for (std::uint32_t i = random.below(4); i > 0; --i) {
            text += random.pick(Blanks);
        }
        for (std::uint32_t i = random.below(3); i > 0; --i) {
            text += random.pick(Fronts);
        }
        // The set is chosen without regard to the prefix, so hex digits may follow '%' or stand in
        // a decimal number.
        const std::string& digits = DigitSets[random.below(3)];
        // Mostly short, as fields are; sometimes up to the full length.
        const std::uint32_t wanted =
            random.below(8) == 0 ? random.below(256) : random.below(14);
        // wanted includes the blanks and signs already there. If they reach it, no digits are
        // added, which yields texts that end too early.
        while (text.size() < wanted) {
            text += random.below(40) == 0 ? random.pick(Significant)
                                          : random.pick(digits);
        }
        texts.push_back(text.substr(0, 255));
    }
    expect_same(texts);
}

}  // namespace

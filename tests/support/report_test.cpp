/*
 * Checks that the report parser takes a run-time error report only when the text is exactly one,
 * and that locations print in a fixed width. A table pairs each text with the report it must give
 * or with nullopt, and one loop runs them all. An accepted report is also turned back into text,
 * so parsing and printing are held to each other.
 */
#include "tests/support/report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using test_support::parse_report;
using test_support::Report;

// Two "  0x" lines: the location repeated, then one return location. The cases with text before or
// after a report are built from this one, so they can fail only through what was added.
const std::string Missing =
    "Runtime error 2 at 0x00401195\r\n  0x00401195\r\n  0x00401305\r\n\r\n";

struct ParseCase {
    const char* what;
    std::string text;
    // nullopt where the text must be refused.
    std::optional<Report> expected;
};

// Refusals come from different steps of the parser. Seven digits fail in the digit check, while
// "02" is read as 2 and fails only when the rebuilt text says "error 2".
TEST(ReportParser, TakesExactlyAReport) {
    const ParseCase cases[] = {
        {"the missing data file's", Missing,
         Report{2, 0x401195, {0x401195, 0x401305}}},
        {"the location's line alone",
         "Runtime error 216 at 0x0000ABCD\r\n  0x0000ABCD\r\n\r\n",
         Report{216, 0xABCD, {0xABCD}}},
        {"a deep backtrace",
         "Runtime error 202 at 0xFFFFFFFF\r\n  0xFFFFFFFF\r\n  0x00000001\r\n"
         "  0x00000002\r\n  0x00000003\r\n\r\n",
         Report{202, 0xFFFFFFFF, {0xFFFFFFFF, 1, 2, 3}}},
        {"no line but the first", "Runtime error 2 at 0x00401195\r\n\r\n",
         std::nullopt},
        {"lowercase digits",
         "Runtime error 2 at 0x0040119a\r\n  0x0040119a\r\n\r\n", std::nullopt},
        {"seven digits", "Runtime error 2 at 0x0401195\r\n  0x0401195\r\n\r\n",
         std::nullopt},
        {"LF line ends", "Runtime error 2 at 0x00401195\n  0x00401195\n\n",
         std::nullopt},
        {"no empty last line",
         "Runtime error 2 at 0x00401195\r\n  0x00401195\r\n", std::nullopt},
        {"text after it", Missing + "more", std::nullopt},
        {"text before it", "x" + Missing, std::nullopt},
        {"a leading zero in the number",
         "Runtime error 02 at 0x00401195\r\n  0x00401195\r\n\r\n",
         std::nullopt},
        {"no number", "Runtime error  at 0x00401195\r\n  0x00401195\r\n\r\n",
         std::nullopt},
        {"three blanks before a line",
         "Runtime error 2 at 0x00401195\r\n   0x00401195\r\n\r\n",
         std::nullopt},
        {"a short backtrace line",
         "Runtime error 2 at 0x00401195\r\n  0x0040119\r\n\r\n", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<Report> report = parse_report(c.text);
        // Ends the test on a mismatch, so that c.expected is known to hold a report whenever the
        // block below reads it.
        ASSERT_EQ(report.has_value(), c.expected.has_value());
        if (report) {
            EXPECT_EQ(report->number, c.expected->number);
            EXPECT_EQ(report->location, c.expected->location);
            EXPECT_EQ(report->lines, c.expected->lines);
            EXPECT_EQ(report->text(), c.text);
        }
    }
}

TEST(ReportParser, LocationsShowAsEightUppercaseDigits) {
    // Three digits get five zeros in front.
    EXPECT_EQ(test_support::hex8(0xABC), "00000ABC");
    EXPECT_EQ(test_support::hex8(0xDEADBEEF), "DEADBEEF");
    EXPECT_EQ(test_support::hex8(0), "00000000");
}

}  // namespace

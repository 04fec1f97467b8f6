#include <gtest/gtest.h>

#include <string>

#include "tests/support/program_state.h"
#include "textio/text_channel.h"

using test_support::counted;
using test_support::str;

namespace {

struct FormatCase {
    std::int32_t value;
    const char* text;
};

class FormatInteger : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatInteger, WritesDecimalWithoutBlanks) {
    // INT32_MIN is the case to watch: its magnitude, 2147483648, does not fit in a positive
    // std::int32_t, so negating it first would overflow.
    EXPECT_EQ(str(format_integer(GetParam().value)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormatInteger,
    testing::Values(FormatCase{0, "0"}, FormatCase{7, "7"},
                    FormatCase{-5, "-5"}, FormatCase{-1, "-1"},
                    FormatCase{10, "10"}, FormatCase{-100, "-100"},
                    FormatCase{1410065408, "1410065408"},
                    FormatCase{INT32_MAX, "2147483647"},
                    FormatCase{INT32_MIN, "-2147483648"},
                    FormatCase{INT32_MIN + 1, "-2147483647"}));

// An output channel whose write-outs collect into a string.
std::string written;
int write_outs;

void collect(TextChannel& channel) {
    ++write_outs;
    written.append(reinterpret_cast<const char*>(channel.buffer),
                   static_cast<std::size_t>(channel.buffer_pos));
    // Without this reset the buffer would stay full and the same bytes would be collected again.
    channel.buffer_pos = 0;
}

// Bound in place: a channel's buffer points into its own record.
void make_collecting(TextChannel& channel) {
    written.clear();
    write_outs = 0;
    PendingIoError = 0;
    bind_channel(channel, counted(""));
    channel.mode = ModeOutput;
    channel.transfer_hook = collect;
}

// Calls collect directly, whatever hook the channel has, and so raises write_outs by one: check
// that count before calling this.
std::string flushed(TextChannel& channel) {
    collect(channel);
    return written;
}

struct WidthCase {
    const char* text;
    std::int32_t width;
    const char* output;
};

class WriteString : public testing::TestWithParam<WidthCase> {};

// The width is a minimum. "ab" in 5 gets three blanks in front; widths of 2, 1, 0 and -3 add none
// and never cut the text.
TEST_P(WriteString, RightAlignsInTheWidth) {
    TextChannel channel;
    make_collecting(channel);
    write_string(channel, counted(GetParam().text), GetParam().width);
    EXPECT_EQ(flushed(channel), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriteString,
    testing::Values(WidthCase{"ab", 5, "   ab"}, WidthCase{"ab", 2, "ab"},
                    WidthCase{"ab", 1, "ab"}, WidthCase{"ab", 0, "ab"},
                    WidthCase{"ab", -3, "ab"}, WidthCase{"", 3, "   "}));

TEST(WriteInteger, UsesTheWidthToo) {
    TextChannel channel;
    make_collecting(channel);
    write_integer(channel, -42, 6);
    write_integer(channel, 0, 0);
    // Two numbers side by side: "-42" padded to six places, then "0" with no padding.
    EXPECT_EQ(flushed(channel), "   -420");
}

TEST(PutBytes, WritesOutEachFullBufferOnlyWhenMoreMustBeStored) {
    TextChannel channel;
    make_collecting(channel);
    std::string text(600, 'q');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A running alphabet shows lost, doubled or swapped loads: byte 256 is 'w', not 'a', so
        // the two full buffers differ.
        text[i] = static_cast<char>('a' + i % 26);
    }
    put_bytes(channel, reinterpret_cast<const std::uint8_t*>(text.data()), 512);
    EXPECT_EQ(write_outs, 1);  // the second full buffer still waits
    EXPECT_EQ(channel.buffer_pos, 256);
    put_bytes(channel, reinterpret_cast<const std::uint8_t*>(text.data()) + 512,
              88);
    // The 88 new bytes first push out the waiting 256, then stay in the buffer until flushed adds
    // them.
    EXPECT_EQ(write_outs, 2);
    EXPECT_EQ(flushed(channel), text);
}

TEST(PutBlanks, FillsAcrossBufferLoads) {
    TextChannel channel;
    make_collecting(channel);
    put_bytes(channel, reinterpret_cast<const std::uint8_t*>("x"), 1);
    // 255 blanks fill the buffer behind the "x", one write-out follows, and 45 blanks remain.
    put_blanks(channel, 300);
    EXPECT_EQ(write_outs, 1);
    EXPECT_EQ(flushed(channel), "x" + std::string(300, ' '));
}

TEST(WriteLineEnd, WritesCrLfAndRunsTheFlushHook) {
    TextChannel channel;
    make_collecting(channel);
    channel.flush_hook = collect;
    write_string(channel, counted("line"), 0);
    write_line_end(channel);
    // Six bytes come nowhere near filling the buffer, so this write-out is the flush hook's doing.
    EXPECT_EQ(write_outs, 1);
    EXPECT_EQ(written, "line\r\n");
}

TEST(PutBytes, GoesOnStoringAfterAFailedWriteOut) {
    TextChannel channel;
    make_collecting(channel);
    // Reports an error yet empties the buffer, which is what leaves room for the remaining bytes.
    channel.transfer_hook = [](TextChannel& c) {
        PendingIoError = IoShortWrite;
        c.buffer_pos = 0;
    };
    const std::string text(300, 'w');
    put_bytes(channel, reinterpret_cast<const std::uint8_t*>(text.data()), 300);
    // 300 bytes less the 256 that the failed write-out dropped.
    EXPECT_EQ(channel.buffer_pos, 44);
    EXPECT_EQ(PendingIoError, 101);
}

}  // namespace

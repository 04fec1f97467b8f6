#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/program_state.h"
#include "textio/text_channel.h"

using test_support::counted;
using test_support::str;

namespace {

// An input channel whose refills deliver scripted loads, one per refill.
struct Script {
    std::vector<std::string> loads;
    std::size_t next = 0;
    int refills = 0;
};
Script script;

// Once the loads run out, this delivers an empty one: buffer_end and buffer_pos are both 0, which
// the readers take as the end of the data. A load must fit in the channel's buffer, since nothing
// here checks its size.
void scripted_refill(TextChannel& channel) {
    // Counted before the script is looked at, so a refill that finds no more data counts as well.
    ++script.refills;
    std::string load;
    if (script.next < script.loads.size()) {
        load = script.loads[script.next++];
    }
    // Bytes beyond the new load keep what the load before put there. With "a\r\n" followed by
    // "b\r", the old LF still stands at index 2, just past buffer_end, and a reader that looks
    // there after the CR would be misled.
    std::copy(load.begin(), load.end(), channel.buffer);
    channel.buffer_end = static_cast<std::int32_t>(load.size());
    channel.buffer_pos = 0;
}

// Splits `data` into loads of at most `load_size` bytes.
std::vector<std::string> loads_of(const std::string& data,
                                  std::size_t load_size = 256) {
    std::vector<std::string> loads;
    // For "abcdefgh\nij\n" and 3 the loads are "abc", "def", "gh\n" and "ij\n". Empty data gives
    // no loads; a load_size of 0 would never get past the first byte.
    for (std::size_t i = 0; i < data.size(); i += load_size) {
        loads.push_back(data.substr(i, load_size));
    }
    return loads;
}

// Bound in place: a channel's buffer points into its own record.
void make_scripted(TextChannel& channel, std::vector<std::string> loads) {
    // A fresh Script also sets next and refills back to 0, so each test counts its refills from
    // here.
    script = Script{std::move(loads)};
    bind_channel(channel, counted(""));
    channel.mode = ModeInput;
    channel.transfer_hook = scripted_refill;
}

// Reads lines as the batch does: test, read, skip the line end.
std::vector<std::string> read_lines(TextChannel& channel, int maximum = 255) {
    std::vector<std::string> lines;
    CountedString<255> line;
    // The bound of 100 lines turns a reader that never reaches the end into a failed comparison
    // instead of a hang.
    while (!at_end_of_file(channel) && lines.size() < 100) {
        read_string(channel, line, maximum);
        // read_string stops in front of the line end, so without this call the next read would
        // find the same line end and return an empty line.
        read_line_end(channel);
        lines.push_back(str(line));
    }
    return lines;
}

struct LinesCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    std::vector<std::string> loads;
    std::vector<std::string> lines;
};

class ReadLines : public testing::TestWithParam<LinesCase> {
  protected:
    // An error left by an earlier test would otherwise fail the check at the end of this one.
    void SetUp() override { PendingIoError = 0; }
};

TEST_P(ReadLines, SplitsAtLineEnds) {
    TextChannel channel;
    make_scripted(channel, GetParam().loads);
    EXPECT_EQ(read_lines(channel), GetParam().lines);
    EXPECT_EQ(PendingIoError, 0);
}

const std::string Long255(255, 'a');
// The letter changes after 255 bytes, so a single 'c' in a result shows that more than the maximum
// was kept or that the tail was taken for a line.
const std::string Long300 = std::string(255, 'b') + std::string(45, 'c');

INSTANTIATE_TEST_SUITE_P(
    Table, ReadLines,
    testing::Values(
        LinesCase{"LF", {"ab\ncd\n"}, {"ab", "cd"}},
        LinesCase{"CR", {"ab\rcd\r"}, {"ab", "cd"}},
        LinesCase{"CRLF", {"ab\r\ncd\r\n"}, {"ab", "cd"}},
        LinesCase{"LFThenCRIsTwoLineEnds", {"ab\n\rcd"}, {"ab", "", "cd"}},
        LinesCase{"CRAtEndOfLoadLFInNext", {"ab\r", "\ncd\n"}, {"ab", "cd"}},
        LinesCase{"CRAtEndOfLoadThenText", {"ab\r", "cd\n"}, {"ab", "cd"}},
        LinesCase{"CRAtEndOfData", {"ab\r"}, {"ab"}},
        LinesCase{"CRThenAShortLine", {"ab\rc\nd\n"}, {"ab", "c", "d"}},
        // The byte after the CR is an LF left in the buffer by the load
        // before: it is not data.
        LinesCase{"CRAtEndOfLoadBeforeAStaleLF",
                  {"a\r\n", "b\r", "\nc\n"},
                  {"a", "b", "c"}},
        LinesCase{"LastLineWithoutLineEnd", {"ab\ncd"}, {"ab", "cd"}},
        LinesCase{"EmptyData", {}, {}},
        LinesCase{"EmptyLines", {"\n\r\n\r"}, {"", "", ""}},
        LinesCase{"LineAcrossLoads",
                  loads_of("abcdefgh\nij\n", 3),
                  {"abcdefgh", "ij"}},
        LinesCase{"Exactly255", {loads_of(Long255 + "\nx\n")}, {Long255, "x"}},
        LinesCase{"LongLineKeeps255",
                  {loads_of(Long300 + "\r\nx\n")},
                  {std::string(255, 'b'), "x"}},
        LinesCase{"LongLineInSmallLoads",
                  {loads_of(Long300 + "\nx\n", 7)},
                  {std::string(255, 'b'), "x"}},
        LinesCase{"CtrlZFirst",
                  {"\x1a"
                   "ab\n"},
                  {}},
        LinesCase{"CtrlZStartsALine", {"ab\n\x1a\ncd\n"}, {"ab"}},
        LinesCase{"CtrlZInsideALine",
                  {"ab\x1a"
                   "cd\n"},
                  {"ab\x1a"
                   "cd"}},
        LinesCase{"CtrlZAfterLastLine", {"ab\x1a"}, {"ab\x1a"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Line ends at every place within and across eight-byte words, among bytes
// that differ from CR or LF by one bit or in the high bit only.
TEST(ReadString, FindsTheLineEndWhereverItStands) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded zero byte; as a plain C string the fillers would end after
    // nine bytes instead of eleven.
    const std::string fillers = "ab\x8d\x8a\x0c\x0e\x0b\x01\xff\x00\x1a"s;
    for (char end : {'\r', '\n'}) {
        for (int length = 0; length <= 40; ++length) {
            std::string line;
            for (int i = 0; i < length; ++i) {
                // Eleven fillers against eight-byte words make each filler drift through the word:
                // the first one lands at 0, 11, 22 and 33, which are offsets 0, 3, 6 and 1.
                line += fillers[static_cast<std::size_t>(i) % fillers.size()];
            }
            PendingIoError = 0;
            TextChannel channel;
            // More than a word after the end, so that the end may stand in
            // a whole word at any place.
            make_scripted(channel, {line + end + "the next line\n"});
            CountedString<255> read;
            read_string(channel, read, 255);
            EXPECT_EQ(str(read), line) << length;
            // The line end itself stays unread, for read_line_end to take.
            EXPECT_EQ(channel.buffer[channel.buffer_pos], end) << length;
        }
    }
}

// Maxima from 0 to 20 fall on, before and after the word boundaries at 8 and 16. For 11 the result
// is "0123456789a" and buffer_pos is 11: neither the string nor the position may run on to the end
// of the word.
TEST(ReadString, AMaximumWithinAWordStopsThere) {
    for (int maximum = 0; maximum <= 20; ++maximum) {
        PendingIoError = 0;
        TextChannel channel;
        make_scripted(channel, {"0123456789abcdefghijklmnop\n"});
        CountedString<255> read;
        read_string(channel, read, maximum);
        EXPECT_EQ(str(read), std::string("0123456789abcdefghijklmnop")
                                 .substr(0, static_cast<std::size_t>(maximum)));
        EXPECT_EQ(channel.buffer_pos, maximum);
    }
}

TEST(ReadString, RefillsAnEmptyBufferEvenForNoCharacters) {
    PendingIoError = 0;
    TextChannel channel;
    make_scripted(channel, {"ab\n"});
    CountedString<255> read;
    read_string(channel, read, 0);
    EXPECT_EQ(str(read), "");
    EXPECT_EQ(script.refills, 1);
    // The whole load "ab\n" is in the buffer although no byte of it was asked for.
    EXPECT_EQ(channel.buffer_end, 3);
}

// A refill there would wait on a pipe or a terminal for a line not yet
// typed, and its failure would show at the wrong statement. The string may
// start a load, or follow a line in it.
TEST(ReadString, FullAtTheEndOfALoadDoesNotRefill) {
    const struct {
        std::vector<std::string> loads;
        const char* before;
    } cases[] = {{{"abc", "def\n"}, nullptr}, {{"x\nabc", "def\n"}, "x"}};
    for (const auto& c : cases) {
        PendingIoError = 0;
        TextChannel channel;
        make_scripted(channel, c.loads);
        CountedString<255> read;
        if (c.before != nullptr) {
            read_string(channel, read, 255);
            EXPECT_EQ(str(read), c.before);
            read_line_end(channel);
        }
        read_string(channel, read, 3);
        EXPECT_EQ(str(read), "abc");
        EXPECT_EQ(script.refills, 1) << c.loads[0];
    }
}

TEST(ReadString, StopsAtTheMaximumAndLeavesTheRest) {
    PendingIoError = 0;
    TextChannel channel;
    make_scripted(channel, {"abcdef\nxy\n"});
    CountedString<255> line;
    read_string(channel, line, 3);
    EXPECT_EQ(str(line), "abc");
    read_string(channel, line, 2);
    EXPECT_EQ(str(line), "de");
    // Drops the unread "f" together with its LF, so the next read starts at "xy".
    read_line_end(channel);
    read_string(channel, line, 255);
    EXPECT_EQ(str(line), "xy");
}

TEST(ReadString, DestinationKeepsItsOwnMaximum) {
    PendingIoError = 0;
    TextChannel channel;
    make_scripted(channel, {"abcdef\n"});
    // The guard stands behind a string with room for four, so a copy that went by the requested
    // 255 would run into it with the rest of "abcdef".
    struct {
        CountedString<4> line;
        std::uint8_t guard = 0x5A;
    } target;
    read_string(channel, target.line, 255);
    EXPECT_EQ(str(target.line), "abcd");
    EXPECT_EQ(target.guard, 0x5A);
}

TEST(ReadLineEnd, ConsumesTheRestOfAnOverlongLine) {
    PendingIoError = 0;
    TextChannel channel;
    make_scripted(channel, loads_of(Long300 + "\nnext\n"));
    CountedString<255> line;
    read_string(channel, line, 255);
    // After 255 bytes are read, 45 are left over: one in the first load of 256 and 44 in the
    // second. Skipping them therefore has to carry on across a refill before it meets the LF.
    read_line_end(channel);
    read_string(channel, line, 255);
    EXPECT_EQ(str(line), "next");
}

TEST(AtEndOfFile, ConsumesNothing) {
    PendingIoError = 0;
    TextChannel channel;
    make_scripted(channel, {"\x1a"
                            "ab"});
    EXPECT_TRUE(at_end_of_file(channel));
    // The second call must see the same Ctrl+Z, and read_string afterwards still delivers it as an
    // ordinary byte.
    EXPECT_TRUE(at_end_of_file(channel));
    CountedString<255> line;
    read_string(channel, line, 255);
    EXPECT_EQ(str(line),
              "\x1a"
              "ab");
}

TEST(Reading, RefillsOncePerLoad) {
    PendingIoError = 0;
    // 601 bytes make loads of 256, 256 and 89.
    const std::string data = std::string(600, 'x') + "\n";
    TextChannel channel;
    make_scripted(channel, loads_of(data));
    read_lines(channel, 255);
    // Three loads of data and the one that finds the end.
    EXPECT_EQ(script.refills, 4);
}

// Where the data ends, at once or after the rest of a line that has no
// line end (a lone CR last too), and only there.
TEST(ReadLineEnd, AtTheEndRunsTheFlushHook) {
    static int flushes;
    const struct {
        std::vector<std::string> loads;
        int flushes;
    } cases[] = {{{}, 1}, {{"ab\n"}, 0}, {{"ab"}, 1}, {{"a", "b\r"}, 1}};
    for (const auto& c : cases) {
        flushes = 0;
        PendingIoError = 0;
        TextChannel channel;
        make_scripted(channel, c.loads);
        channel.flush_hook = [](TextChannel&) { ++flushes; };
        read_line_end(channel);
        EXPECT_EQ(flushes, c.flushes) << testing::PrintToString(c.loads);
    }
}

}  // namespace

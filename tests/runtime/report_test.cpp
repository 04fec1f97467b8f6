/*
 * Pins the exact text of hexadecimal numbers, of one backtrace line, of the walk over a chain of
 * frames and of the whole error report. The walk tests build their own frame records, hand the
 * first to write_backtrace, and parse what reached the model's standard output back into numbers.
 * The fixture makes a new world and binds ReportOutput before each test; the file type is set on
 * the output afterwards, and it decides how many frames the walk visits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/model/model.h"
#include "runtime/runtime.h"
#include "tests/support/program_state.h"

using test_support::str;

namespace {

// The digits are an exact width: 0x1F at 10 comes out as 000000001F, while 0x12345678 at 4 keeps
// only its low digits, 5678.
struct HexCase {
    std::uint32_t value;
    std::uint8_t digits;
    const char* text;
};

class FormatHex : public testing::TestWithParam<HexCase> {};

TEST_P(FormatHex, GivesExactlyTheDigitsAskedFor) {
    EXPECT_EQ(str(format_hex(GetParam().value, GetParam().digits)),
              GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, FormatHex,
                         testing::Values(HexCase{0x1A2B, 8, "00001A2B"},
                                         HexCase{0xDEADBEEF, 8, "DEADBEEF"},
                                         HexCase{0, 8, "00000000"},
                                         HexCase{0xFFFFFFFF, 8, "FFFFFFFF"},
                                         HexCase{0x12345678, 4, "5678"},
                                         HexCase{0xABC, 3, "ABC"},
                                         HexCase{0x5, 1, "5"},
                                         HexCase{0x5, 0, ""},
                                         HexCase{0x1F, 10, "000000001F"}));

TEST(FormatBacktraceLine, IsTwoBlanksAndEightDigits) {
    EXPECT_EQ(str(format_backtrace_line(0x4012AF)), "  0x004012AF");
}

// A chain of frames laid out as a stack: callers at higher addresses.
struct Chain {
    // The caller links are addresses inside this vector, so it must not grow once linked, and a
    // copied Chain would still link into the original.
    std::vector<FrameRecord> frames;

    explicit Chain(std::size_t depth) : frames(depth) {
        for (std::size_t i = 0; i < depth; ++i) {
            frames[i].caller = i + 1 < depth ? &frames[i + 1] : nullptr;
            frames[i].return_address = code_address(i);
        }
    }
    // The addresses start 16 bytes past the beginning of write_backtrace and lie one byte apart,
    // so that a printed line can be traced to its frame. Nothing is executed there.
    static const void* code_address(std::size_t i) {
        return reinterpret_cast<const char*>(&write_backtrace) + 16 + i;
    }
    static std::uint32_t location(std::size_t i) {
        return os_code_location(
            reinterpret_cast<std::uintptr_t>(code_address(i)));
    }
    FrameRef top() const { return reinterpret_cast<FrameRef>(&frames[0]); }
};

class Backtrace : public testing::Test {
  protected:
    void SetUp() override {
        test_support::make_world();
        StdHandles = {model::std_handle(model::Std::Input),
                      model::std_handle(model::Std::Output),
                      model::std_handle(model::Std::Error)};
        bind_standard_channel(ReportOutput, ModeOutput, StdHandles.output);
    }

    std::vector<std::uint32_t> walk(FrameRef frame, std::uint32_t file_type) {
        model::set_std(model::Std::Output, file_type);
        write_backtrace(ReportOutput, frame);
        std::vector<std::uint32_t> locations;
        const std::string out = model::std_output(model::Std::Output);
        // A line is 14 characters: two blanks, 0x, eight digits and the line end. Stopping at the
        // last whole line keeps substr in range; the remainder check below catches a partial one.
        for (std::size_t i = 0; i + 14 <= out.size(); i += 14) {
            EXPECT_EQ(out.substr(i, 4), "  0x");
            EXPECT_EQ(out.substr(i + 12, 2), "\r\n");
            locations.push_back(static_cast<std::uint32_t>(
                std::stoul(out.substr(i + 4, 8), nullptr, 16)));
        }
        EXPECT_EQ(out.size() % 14, 0u);
        return locations;
    }
};

TEST_F(Backtrace, WritesOneLineForEachFrameUpToTheEmptyLink) {
    Chain chain(3);
    const auto lines = walk(chain.top(), FileTypeDisk);
    EXPECT_EQ(lines,
              (std::vector<std::uint32_t>{
                  Chain::location(0), Chain::location(1), Chain::location(2)}));
}

TEST_F(Backtrace, StopsAfterNineFramesOnACharacterDevice) {
    Chain chain(40);
    EXPECT_EQ(walk(chain.top(), FileTypeChar).size(), 9u);
}

TEST_F(Backtrace, StopsAfter257FramesOtherwise) {
    Chain chain(400);
    const auto lines = walk(chain.top(), FileTypePipe);
    // The count is asserted first, because back() on an empty vector is undefined; 257 lines are
    // frames 0 to 256.
    ASSERT_EQ(lines.size(), 257u);
    EXPECT_EQ(lines.back(), Chain::location(256));
}

TEST_F(Backtrace, AFrameWithoutReturnLocationCountsButWritesNothing) {
    Chain chain(12);
    // The walk visits frames 0 to 8 and leaves out frame 1, which gives eight lines, with frame 2
    // as the second.
    chain.frames[1].return_address = nullptr;
    const auto lines = walk(chain.top(), FileTypeChar);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[1], Chain::location(2));
}

TEST_F(Backtrace, EndsAtALinkThatDoesNotLeadHigher) {
    Chain chain(5);
    // Frames 0, 1 and 2 are written before the link back to frame 0 is refused; following it would
    // repeat the same three up to the limit.
    chain.frames[2].caller = &chain.frames[0];
    EXPECT_EQ(walk(chain.top(), FileTypeDisk).size(), 3u);
}

TEST_F(Backtrace, NoFrameWritesNothing) {
    EXPECT_TRUE(walk(0, FileTypeDisk).empty());
}

TEST_F(Backtrace, ReportIsExactBytes) {
    Chain chain(2);
    ErrorCode = 2;
    ErrorAddress = 0x00401A2B;
    ErrorFrame = chain.top();
    model::set_std(model::Std::Output, FileTypeChar);
    write_error_report();
    const std::string expected =
        "Runtime error 2 at 0x00401A2B\r\n"
        "  0x00401A2B\r\n"
        "  0x" +
        str(format_hex(Chain::location(0), 8)) + "\r\n  0x" +
        str(format_hex(Chain::location(1), 8)) + "\r\n\r\n";
    EXPECT_EQ(model::std_output(model::Std::Output), expected);
    // Each line reaches the handle at its line end.
    EXPECT_EQ(model::calls_of(model::Op::WriteFile).size(), 5u);
}

TEST_F(Backtrace, APendingCodeSilencesTheReport) {
    ErrorCode = 216;
    ErrorAddress = 0x1234;
    PendingIoError = 5;
    write_error_report();
    EXPECT_EQ(model::std_output(model::Std::Output), "");
    EXPECT_EQ(PendingIoError, 5);
}

TEST_F(Backtrace, AFailedWriteSilencesTheRest) {
    ErrorCode = 3;
    ErrorAddress = 0x1234;
    model::inject_fault(model::Op::WriteFile, 1, ErrorNoData);
    write_error_report();
    EXPECT_EQ(model::calls_of(model::Op::WriteFile).size(), 1u);
    EXPECT_EQ(PendingIoError, IoShortWrite);
}

}  // namespace

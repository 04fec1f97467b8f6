/*
 * Runs the console's screen output against a modelled console and checks the cells, cursors and
 * recorded calls it leaves behind. Text takes two routes: write_text and write_line_end go through
 * the StdOutput buffer and end by moving the cursor, while put_all places characters at the
 * working position and leaves the visible cursor alone. Coordinates differ by layer: at(), the
 * model and the CursorColumn and CursorRow fields count from 0, but WriteColumn, WriteRow,
 * screen_set_cursor and screen_remove_line count from 1.
 */
#include "tests/console/console_fixture.h"

namespace console_test {
namespace {

class ScreenWriter : public ConsoleFixture {};

TEST_F(ScreenWriter, WritesAtTheStartCursorAndMovesTheCursorAtLineEnds) {
    make_console({0, 5 - 2});
    write_text("ab");
    write_line_end(StdOutput);
    EXPECT_EQ(model::console_cell(0, 3).character, 'a');
    EXPECT_EQ(model::console_cell(1, 3).character, 'b');
    EXPECT_EQ(model::console_cell(1, 3).attributes, Attribute);
    EXPECT_EQ(model::console_cursor().x, 0);
    EXPECT_EQ(model::console_cursor().y, 4);
    EXPECT_EQ(Console.CursorColumn, 0);
    EXPECT_EQ(Console.CursorRow, 4);
}

TEST_F(ScreenWriter, TextWithoutALineEndStaysInTheBuffer) {
    write_text("abc");
    // The 257th byte writes the first 256 out, one cell each.
    write_text(std::string(253, 'x'));
    // 3 + 253 bytes fill the buffer exactly, and a full buffer is still held back until one more
    // byte needs room.
    EXPECT_TRUE(model::calls_of(model::Op::WriteConsoleOutput).empty());
    write_text("y");
    EXPECT_EQ(model::calls_of(model::Op::WriteConsoleOutput).size(), 256u);
    // Only the "y" is left waiting.
    EXPECT_EQ(StdOutput.buffer_pos, 1);
    // 256 cells are 12 rows of 20 and 16 more, so the last 'x' lands in column 15, on the bottom
    // row because the text has scrolled.
    EXPECT_EQ(model::console_cell(15, Height - 1).character, 'x');
}

struct PutCase {
    const char* name;
    ConsoleCoord start;  // 0-based cursor before
    std::string bytes;
    ConsoleCoord end;  // 0-based working position after
    // Trailing blanks are dropped, so an empty string means a blank row.
    std::string row0;  // the top row afterwards
};

class PutChar : public ConsoleFixture,
                public testing::WithParamInterface<PutCase> {};

TEST_P(PutChar, MovesTheWorkingPosition) {
    const PutCase& c = GetParam();
    at(0, 0);
    put_all("0123456789abcdefghij");  // fills row 0, wraps to row 1
    // Positioning comes after the fill, since the fill itself moves the working position.
    at(c.start.x, c.start.y);
    put_all(c.bytes);
    EXPECT_EQ(Console.WriteColumn - 1, c.end.x);
    EXPECT_EQ(Console.WriteRow - 1, c.end.y);
    EXPECT_EQ(row(0), c.row0);
}

// Names become test name suffixes, so they must be unique and use only letters, digits or
// underscores. The control byte row is split into two literals because the hexadecimal escape \x1b
// would otherwise swallow the digits after it. Where the buffer scrolls, the blank row 1 moves up
// and row 0 reads empty.
INSTANTIATE_TEST_SUITE_P(
    Table, PutChar,
    testing::Values(
        PutCase{"Bell", {3, 0}, "\a", {3, 0}, "0123456789abcdefghij"},
        PutCase{"BackspaceAtLeftColumn",
                {0, 0},
                "\b",
                {0, 0},
                "0123456789abcdefghij"},
        PutCase{"BackspaceKeepsTheCell",
                {3, 0},
                "\b",
                {2, 0},
                "0123456789abcdefghij"},
        PutCase{"BackspaceNeverReachesTheRowAbove",
                {0, 1},
                "\b",
                {0, 1},
                "0123456789abcdefghij"},
        PutCase{"CarriageReturn", {7, 0}, "\r", {0, 0}, "0123456789abcdefghij"},
        PutCase{"LineFeedKeepsTheColumn",
                {7, 0},
                "\n",
                {7, 1},
                "0123456789abcdefghij"},
        PutCase{"TabIsOneCell", {2, 0}, "\t", {3, 0}, "01\t3456789abcdefghij"},
        PutCase{"ControlBytesAreGlyphs",
                {0, 0},
                "\x01\x0c\x1b",
                {3, 0},
                "\x01\x0c\x1b"
                "3456789abcdefghij"},
        PutCase{
            "LastColumnWraps", {19, 0}, "Z", {0, 1}, "0123456789abcdefghiZ"},
        PutCase{"CarriageReturnOnTheLastRowNeverScrolls",
                {5, 5},
                "\r",
                {0, 5},
                "0123456789abcdefghij"},
        PutCase{"LineFeedOnTheLastRowScrolls", {5, 5}, "\n", {5, 5}, ""},
        PutCase{"WrapOnTheLastRowScrolls", {19, 5}, "Z", {0, 5}, ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ScreenWriter, ScrollingBringsInABlankRowInTheAttribute) {
    at(0, 0);
    put_all("top");
    at(0, 1);
    put_all("second");
    at(Width - 1, Height - 1);
    put_all("Z");  // the last cell: wraps below the buffer
    EXPECT_EQ(row(0), "second");
    // The 'Z' was written before the scroll and moved up with its row.
    EXPECT_EQ(row(Height - 2).back(), 'Z');
    EXPECT_EQ(model::console_row(Height - 1), std::string(Width, ' '));
    EXPECT_EQ(model::console_cell(4, Height - 1).attributes, Attribute);
}

// With one row there is no row below to move up: the row itself goes, and
// comes in blank, in the attribute.
TEST_F(ScreenWriter, AOneRowBufferScrollsToABlankRow) {
    // At width 1 the very first character already wraps and scrolls.
    for (const int width : {1, 3}) {
        make_console({0, 0}, width, 1);
        at(0, 0);
        put_all(std::string(static_cast<std::size_t>(width), 'x'));
        EXPECT_EQ(model::console_row(0), std::string(width, ' ')) << width;
        EXPECT_EQ(model::console_cell(0, 0).attributes, Attribute) << width;
        EXPECT_EQ(Console.WriteColumn, 1) << width;
        EXPECT_EQ(Console.WriteRow, 1) << width;
    }
}

TEST_F(ScreenWriter, RemovingAMiddleRowLeavesTheRowsAbove) {
    for (int y = 0; y < Height; ++y) {
        at(0, y);
        put_all(std::string(1, static_cast<char>('A' + y)));
    }
    // Row 3 counted from 1 is the one holding "C"; "D" to "F" move up and the bottom row comes in
    // blank.
    screen_remove_line(3);
    EXPECT_EQ(row(0), "A");
    EXPECT_EQ(row(1), "B");
    EXPECT_EQ(row(2), "D");
    EXPECT_EQ(row(4), "F");
    EXPECT_EQ(row(5), "");
}

TEST_F(ScreenWriter, PutCharNeverMovesTheVisibleCursor) {
    screen_set_cursor(4, 2);
    screen_load_cursor();
    put_all("hello\r\n");
    // Column 4, row 2 counted from 1 is (3, 1) here, unchanged by the text and its line end.
    EXPECT_EQ(model::console_cursor().x, 3);
    EXPECT_EQ(model::console_cursor().y, 1);
}

TEST_F(ScreenWriter, FailedConsoleCallsStillAdvance) {
    model::inject_fault(model::Op::WriteConsoleOutput, 1, ErrorInvalidHandle);
    model::inject_fault(model::Op::SetConsoleCursorPosition, 1,
                        ErrorInvalidHandle);
    write_text("xy");
    write_line_end(StdOutput);
    // The failed write leaves its cell blank but still uses up the column, so 'y' stays in column
    // 1.
    EXPECT_EQ(row(0), " y");
    EXPECT_EQ(Console.CursorRow, 1);
    // Neither failure is reported to the program as an I/O error.
    EXPECT_EQ(PendingIoError, 0);
}

}  // namespace
}  // namespace console_test

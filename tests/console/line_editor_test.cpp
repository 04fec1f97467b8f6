#include <functional>
#include <string>
#include <vector>

#include "tests/console/console_fixture.h"

namespace console_test {
namespace {

struct EditCase {
    const char* name;
    std::function<void()> keys;
    std::string line;    // what the reader receives, CR LF included
    std::string screen;  // the start row afterwards
    // The visible cursor afterwards (0-based): after a line end, the start
    // of the next row.
    ConsoleCoord cursor = {0, 2};
};

// The line the last read handed to the channel's buffer.
std::string edited_line() {
    return std::string(reinterpret_cast<const char*>(StdInput.buffer),
                       static_cast<std::size_t>(StdInput.buffer_end));
}

class LineEditor : public ConsoleFixture,
                   public testing::WithParamInterface<EditCase> {};

TEST_P(LineEditor, GivesTheLineAndItsEcho) {
    make_console({2, 1});
    GetParam().keys();
    console_read_hook(StdInput);
    EXPECT_EQ(edited_line(), GetParam().line);
    EXPECT_EQ(StdInput.buffer_pos, 0);
    const std::string shown = "  " + GetParam().screen;
    EXPECT_EQ(row(1), shown.substr(0, shown.find_last_not_of(' ') + 1));
    EXPECT_EQ(row(2), "");
    EXPECT_EQ(model::console_cursor().x, GetParam().cursor.x);
    EXPECT_EQ(model::console_cursor().y, GetParam().cursor.y);
    EXPECT_EQ(PendingIoError, 0);
    // Only the release of the last Enter may wait in the queue.
    EXPECT_LE(model::events_left(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineEditor,
    testing::Values(
        EditCase{"Typed", [] { type_text("abc"), press(Enter); }, "abc\r\n",
                 "abc"},
        EditCase{"HomeThenTypeOverwrites",
                 [] { type_text("kmn"), press(Home), type('X'), press(Enter); },
                 "Xmn\r\n", "Xmn"},
        EditCase{"BackspaceInsideTheLineDoesNothing",
                 [] {
                     type_text("kmn"), press(Left), press(Backspace),
                         press(Enter);
                 },
                 "kmn\r\n", "kmn"},
        EditCase{"BackspaceWorksAgainAfterEnd",
                 [] {
                     type_text("kmn"), press(Left), press(Backspace),
                         press(End), press(Backspace), press(Enter);
                 },
                 "km\r\n", "km"},
        EditCase{"BackspaceOnAnEmptyLineDoesNothing",
                 [] { press(Backspace), type('a'), press(Enter); }, "a\r\n",
                 "a"},
        EditCase{"CtrlSErases",
                 [] { type_text("ab"), press(CtrlS), press(Enter); }, "a\r\n",
                 "a"},
        EditCase{
            "EscClearsTheLine",
            [] { type_text("abc"), press(Escape), type('d'), press(Enter); },
            "d\r\n", "d"},
        // The erase starts where the screen cursor stands, here at the
        // line's start, so the old echo stays on screen.
        EditCase{
            "CtrlYFromInsideTheLineEmptiesIt",
            [] { type_text("abc"), press(Home), press(CtrlY), press(Enter); },
            "\r\n", "abc"},
        EditCase{"ClearingAnEmptyLineDoesNothing",
                 [] { press(Escape), press(CtrlY), press(Enter); }, "\r\n", ""},
        EditCase{"CtrlZIsIgnored",
                 [] { type('a'), press(CtrlZ), type('b'), press(Enter); },
                 "ab\r\n", "ab"},
        EditCase{"OtherExtendedKeysAreIgnored",
                 [] {
                     type('a'), press(Up), press(Delete), press(F1),
                         type('q', LeftAltPressed), type('b'), press(Enter);
                 },
                 "ab\r\n", "ab"},
        EditCase{"RightMovesOverTheLine",
                 [] {
                     type_text("abc"), press(Home), press(Right), press(Right),
                         type('Z'), press(Enter);
                 },
                 "abZ\r\n", "abZ"},
        EditCase{"RightStopsAtTheEnd",
                 [] { type_text("ab"), press(Right), type('c'), press(Enter); },
                 "abc\r\n", "abc"},
        EditCase{"LeftStopsAtTheStart",
                 [] {
                     type_text("ab"), press(Left), press(Left), press(Left),
                         type('Q'), press(Enter);
                 },
                 "Qb\r\n", "Qb"},
        EditCase{
            "EnterEndsTheLineFromInsideIt",
            [] { type_text("abc"), press(Left), press(Left), press(Enter); },
            "abc\r\n", "abc"},
        EditCase{"KeypadEnter", [] { type('x'), press(KeypadEnter); }, "x\r\n",
                 "x"},
        // A line feed ends the line as Enter does.
        EditCase{"CtrlJEndsTheLine", [] { type_text("ab"), press(CtrlJ); },
                 "ab\r\n", "ab"},
        EditCase{"WinesKeypadEnterEndsTheLine",
                 [] { type('x'), press(WineKeypadEnter); }, "x\r\n", "x"},
        EditCase{"ABareLineFeedEndsTheLine",
                 [] { type('x'), press(BareLineFeed); }, "x\r\n", "x"},
        EditCase{"AltCode10EndsTheLine",
                 [] {
                     type('x');
                     alt_code({1, 0});
                 },
                 "x\r\n", "x"},
        // A key press of no key is dropped; the next key counts.
        EditCase{"AKeyOfNoKeyIsDropped",
                 [] { type('a'), press(NoKey), type('b'), press(Enter); },
                 "ab\r\n", "ab"},
        EditCase{"AKeyOfNoKeyLeavesTheNextExtendedKeyWhole",
                 [] {
                     type_text("ab"), press(NoKey), press(Home), type('X'),
                         press(Enter);
                 },
                 "Xb\r\n", "Xb"},
        EditCase{"AKeyOfOnlyAKeyCodeLosesNoKey",
                 [] {
                     type('a'), press(UnmappedKey), type('b'),
                         press(UnmappedKey), press(Enter);
                 },
                 "ab\r\n", "ab"},
        // The console gone during the wait: the reader meets the end of the
        // data; the echo so far stays, and the cursor where it was.
        EditCase{"TheConsoleGoesAwayMidLine",
                 [] { type_text("ab"), lose_console_input(); },
                 "",
                 "ab",
                 {4, 1}},
        // (A focus event first: the model ends a run that pauses with
        // nothing queued.)
        EditCase{"TheConsoleGoesAwayBeforeAnyKey",
                 [] { model::push_focus(), lose_console_input(); },
                 "",
                 "",
                 {2, 1}},
        EditCase{"TheConsoleGoesAwayAfterAnExtendedKey",
                 [] { type_text("ab"), press(Left), lose_console_input(); },
                 "",
                 "ab",
                 {3, 1}},
        EditCase{"BellIsStoredButNotShown",
                 [] { type('a'), press(CtrlG), type('b'), press(Enter); },
                 "a\ab\r\n", "ab"},
        EditCase{"TabIsStoredAndShownAsOneCell",
                 [] { type('a'), type('\t'), type('b'), press(Enter); },
                 "a\tb\r\n", "a\tb"},
        EditCase{"AltCodeCharacter",
                 [] {
                     alt_code({6, 5});
                     press(Enter);
                 },
                 "A\r\n", "A"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(LineEditor, EraseShowsBackspaceSpaceBackspace) {
    type_text("abc");
    press(Escape);
    press(Enter);
    console_read_hook(StdInput);
    EXPECT_EQ(row(0), "");
    // The cursor is back at the start, then down one row after Enter.
    EXPECT_EQ(model::console_cursor().x, 0);
    EXPECT_EQ(model::console_cursor().y, 1);
}

TEST_F(LineEditor, The255thCharacterIsNeitherStoredNorEchoed) {
    make_console({0, 0});
    type_text(std::string(255, 'w'));
    press(Enter);
    console_read_hook(StdInput);
    EXPECT_EQ(StdInput.buffer_end, 256);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(StdInput.inline_buffer), 256),
        std::string(254, 'w') + "\r\n");
    // 254 echoed characters fill 12 rows of 20 and 14 cells of the 13th: on
    // a 6-row buffer that has scrolled, so count the cells written.
    EXPECT_EQ(model::calls_of(model::Op::WriteConsoleOutput).size(), 254u);
}

TEST_F(LineEditor, WrappedEchoStopsTheScreenCursorAtTheLeftColumn) {
    make_console({0, 0});
    type_text(std::string(Width + 2, 'v'));  // wraps onto row 1
    press(Home);
    type('H');
    press(Enter);
    console_read_hook(StdInput);
    EXPECT_EQ(StdInput.inline_buffer[0], 'H');
    // The screen cursor stopped at the left column of row 1, so the echo of
    // H landed there, not at the line's start.
    EXPECT_EQ(row(0), std::string(Width, 'v'));
    EXPECT_EQ(row(1), "Hv");
}

// Erasing a line that wrapped: on screen it stops at the left column of
// the row the cursor is on, while the line itself empties all the same, so
// what is typed next is the whole line.
TEST_F(LineEditor, ErasingAWrappedLineEmptiesItButLeavesTheRowAbove) {
    const struct {
        const char* name;
        std::function<void()> erase;
    } cases[] = {
        {"Esc", [] { press(Escape); }},
        {"Ctrl+Y", [] { press(CtrlY); }},
        {"Backspace for each character",
         [] {
             for (int i = 0; i < Width + 2; ++i) {
                 press(Backspace);
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_console({0, 0});
        type_text(std::string(Width + 2, 'v'));  // wraps onto row 1
        c.erase();
        type_text("ok");
        press(Enter);
        console_read_hook(StdInput);
        EXPECT_EQ(edited_line(), "ok\r\n");
        EXPECT_EQ(row(0), std::string(Width, 'v'));
        EXPECT_EQ(row(1), "ok");
    }
}

// The console's buffer changes under the wait (a terminal resized, a shell
// that wrote on it while the program was stopped) and says so with a window
// size event: the echo goes on at the console's cursor and wraps and
// scrolls at the new size, while what it drew before stays.
TEST_F(LineEditor, AChangedBufferTakesTheEchoOnAtItsCursorAndSize) {
    struct Change {
        int width;
        int height;
        ConsoleCoord cursor;
    };
    const struct {
        const char* name;
        std::string before;             // typed before the change
        std::string after;              // typed after it
        std::vector<std::string> rows;  // the whole buffer, without blanks
        ConsoleCoord start;
        Change change;
        ConsoleCoord end;  // the cursor after Enter
    } cases[] = {
        {"narrower: wraps at the new edge",
         "abc",
         "defghijkl",
         {"abcdefghij", "kl", "", "", "", ""},
         {0, 0},
         {10, Height, {3, 0}},
         {0, 2}},
        {"wider: no gap and no early wrap",
         std::string(18, 'a'),
         "bcdef",
         {std::string(18, 'a') + "bcdef", "", "", "", "", ""},
         {0, 0},
         {30, Height, {18, 0}},
         {0, 1}},
        {"cursor moved: goes on there",
         "abc",
         "de",
         {"abc", "", "", "de", "", ""},
         {0, 0},
         {Width, Height, {0, 3}},
         {0, 4}},
        {"lower: scrolls at the new bottom",
         "ab",
         "c",
         {"abc", ""},
         {0, 1},
         {Width, 2, {2, 1}},
         {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_console(c.start);
        type_text(c.before);
        model::push_buffer_change(c.change.width, c.change.height,
                                  c.change.cursor);
        type_text(c.after);
        press(Enter);
        console_read_hook(StdInput);
        EXPECT_EQ(edited_line(), c.before + c.after + "\r\n");
        std::vector<std::string> rows(
            static_cast<std::size_t>(c.change.height));
        for (int y = 0; y < c.change.height; ++y) {
            rows[static_cast<std::size_t>(y)] = row(y);
        }
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(model::console_cursor().x, c.end.x);
        EXPECT_EQ(model::console_cursor().y, c.end.y);
    }
}

// Without the buffer information the event tells nothing: the echo goes on
// where it was.
TEST_F(LineEditor, ASizeEventWithoutBufferInformationChangesNothing) {
    type_text("abc");
    model::push_buffer_change(Width, Height, {0, 3});
    model::inject_fault(
        model::Op::GetConsoleScreenBufferInfo,
        model::calls_of(model::Op::GetConsoleScreenBufferInfo).size() + 1,
        ErrorInvalidHandle);
    type_text("de");
    press(Enter);
    console_read_hook(StdInput);
    EXPECT_EQ(row(0), "abcde");
    EXPECT_EQ(row(3), "");
    EXPECT_EQ(model::console_cursor().x, 0);
    EXPECT_EQ(model::console_cursor().y, 1);
}

TEST_F(LineEditor, EnterLeavesTheCursorAtTheStartOfTheNextRow) {
    make_console({4, 2});
    type_text("ab");
    press(Left);
    press(Enter);
    console_read_hook(StdInput);
    EXPECT_EQ(model::console_cursor().x, 0);
    EXPECT_EQ(model::console_cursor().y, 3);
    EXPECT_EQ(Console.CursorColumn, 0);
    EXPECT_EQ(Console.CursorRow, 3);
}

TEST_F(LineEditor, EditsOnTheConsoleInputOfItsOwnChannel) {
    TextChannel other = {};
    bind_console_channel(other);
    open_for_reading(other);
    other.handle = StdInput.handle;
    StdInput.handle = NoHandle;
    type_text("hi");
    press(Enter);
    console_read_hook(other);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(other.buffer),
                          static_cast<std::size_t>(other.buffer_end)),
              "hi\r\n");
    EXPECT_EQ(row(0), "hi");
}

std::string read_line() {
    CountedString<255> line{};
    read_string(StdInput, line, 255);
    read_line_end(StdInput);
    return test_support::str(line);
}

// Each read edits a line of its own: lines typed one after another come
// back one by one, an empty one after a longer one too.
TEST_F(LineEditor, EachReadEditsALineOfItsOwn) {
    type_text("ab");
    press(Enter);
    press(Enter);
    type_text("xyz");
    press(Enter);
    EXPECT_EQ(read_line(), "ab");
    EXPECT_EQ(read_line(), "");
    EXPECT_EQ(read_line(), "xyz");
    EXPECT_EQ(PendingIoError, 0);
}

// A console input that could not be polled ends that read at the end of the
// data; once it answers again, the next read edits a new line.
TEST_F(LineEditor, AReadAfterALostPollEditsANewLine) {
    type_text("ab");
    lose_console_input();
    console_read_hook(StdInput);
    EXPECT_EQ(StdInput.buffer_end, 0);
    type_text("cd");
    press(Enter);
    console_read_hook(StdInput);
    EXPECT_EQ(edited_line(), "cd\r\n");
}

TEST(LineEditorInput, StandardInputThatIsNoConsoleIsReadAsAFile) {
    test_support::make_world();
    model::set_console(Width, Height, {0, 0}, Attribute);
    model::set_std_console(model::Std::Output, true);
    model::set_std(model::Std::Input, FileTypePipe, "piped\nrest\n");
    run_module_starts();
    read_line_end(StdInput);
    EXPECT_EQ(PendingIoError, 0);
    EXPECT_EQ(StdInput.buffer_pos, 6);
    EXPECT_EQ(model::console_row(0), std::string(Width, ' '));
    EXPECT_TRUE(model::calls_of(model::Op::PauseForInput).empty());
}

}  // namespace
}  // namespace console_test

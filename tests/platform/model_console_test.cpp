/*
 * Exercises a scripted model of the Windows console through the os_ calls a program would make. A
 * test sets up a small console with the model functions, issues calls on a standard or CONOUT$
 * handle, then checks the result, the last error, the model's log of calls and the state of cells,
 * cursor and event queue. Refused or faulted calls must leave that state as it was, so the
 * table-driven tests set it up anew for each case. The last tests cover what happens when a
 * program waits for input that the script does not hold: inside model::run the run ends with its
 * own exit code, outside it the process aborts.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/model/model.h"

namespace {

// The attribute of untouched cells. Tests that draw or fill to show a change use other values
// (0x1E, 0x20, 0x4F), so comparing a cell with this one tells whether it was altered.
constexpr std::uint16_t Plain = 0x07;
// The tables below spell out rows of four characters and edges such as 3 and 4, so a new size
// means rewriting them too.
constexpr int Width = 4;
constexpr int Height = 4;
using Rows = std::array<const char*, Height>;

// No letter occurs twice and none is '#' or a blank, so a moved, overwritten or blanked cell shows
// in the row text alone.
constexpr Rows Letters = {"abcd", "efgh", "ijkl", "mnop"};

// Asks for both kinds of access and shares both, since the console already holds its buffer open
// and refuses a narrower sharing when access is asked. The caller owns the handle that comes back.
OsHandle open_conout(const char* name = ConsoleOutputName) {
    return os_create_file(name, GenericRead | GenericWrite,
                          FileShareRead | FileShareWrite, nullptr, OpenExisting,
                          0);
}

// Looked up at each use, not kept, so a test that resets the model or changes its standard handles
// midway works with the current one.
OsHandle output() {
    return model::std_handle(model::Std::Output);
}

OsHandle input() {
    return model::std_handle(model::Std::Input);
}

// A 4 x 4 console that standard output and input are; the cursor off the
// corner so that a position that only looks right shows.
class ConsoleTest : public ::testing::Test {
  protected:
    // The reset has to come first because it takes away the console and the standard handles' tie
    // to it. Table-driven tests also call this directly to give a case a fresh cursor, buffer,
    // queue and call log.
    void SetUp() override {
        model::reset();
        model::set_console(Width, Height, {1, 2}, Plain);
        model::set_std_console(model::Std::Output, true);
        model::set_std_console(model::Std::Input, true);
    }

    // Draws whole rows through the model's own write call, a cell at a time
    // as the screen writer draws.
    static void paint(const Rows& rows, std::uint16_t attributes = Plain) {
        // Goes cell by cell because the model refuses larger blocks. A full paint therefore logs
        // 16 write calls, which matters to a test that counts them. A failed assertion here leaves
        // only this function, not the test that called it.
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; ++x) {
                // The cast keeps a character above 0x7F from being sign-extended into the high
                // byte of the wider field.
                const ConsoleCell cell = {static_cast<std::uint8_t>(rows[y][x]),
                                          attributes};
                const auto cx = static_cast<std::int16_t>(x);
                const auto cy = static_cast<std::int16_t>(y);
                // Made anew for each cell because the call takes it by a writable pointer. Edges
                // are inclusive, so one cell has left equal to right and top equal to bottom.
                ConsoleRect region = {cx, cy, cx, cy};
                ASSERT_TRUE(os_write_console_output(output(), &cell, {1, 1},
                                                    {0, 0}, &region));
            }
        }
    }

    static void expect_rows(const Rows& rows) {
        // Compares characters only, trailing blanks included: an emptied row must read as four
        // spaces. Attributes need their own check through console_cell.
        for (int y = 0; y < Height; ++y) {
            EXPECT_EQ(model::console_row(y), rows[y]) << "row " << y;
        }
    }
};

// Compares edge by edge, so a failure names the edge that is off.
void expect_rect(const ConsoleRect& got, const ConsoleRect& want) {
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.top, want.top);
    EXPECT_EQ(got.right, want.right);
    EXPECT_EQ(got.bottom, want.bottom);
}

TEST_F(ConsoleTest, BufferInfoOnlyOnScreenBufferHandles) {
    // Standard error is made a console as well, to show that the information is not tied to the
    // output handle alone.
    model::set_std_console(model::Std::Error, true);
    ConsoleScreenBufferInfo info = {};
    ASSERT_TRUE(os_get_console_screen_buffer_info(output(), &info));
    EXPECT_EQ(info.size.x, Width);
    EXPECT_EQ(info.size.y, Height);
    EXPECT_EQ(info.cursor_position.x, 1);
    EXPECT_EQ(info.cursor_position.y, 2);
    EXPECT_EQ(info.attributes, Plain);
    // The window's right and bottom are the last cell, 3 and 3 here, while the size above counts
    // cells and is 4 by 4.
    expect_rect(info.window, {0, 0, Width - 1, Height - 1});
    EXPECT_EQ(info.maximum_window_size.x, Width);
    EXPECT_EQ(info.maximum_window_size.y, Height);
    EXPECT_TRUE(os_get_console_screen_buffer_info(
        model::std_handle(model::Std::Error), &info));

    model::add_file("C:\\f.txt", "");
    const OsHandle file =
        os_create_file("C:\\f.txt", GenericRead, 0, nullptr, OpenExisting, 0);
    // Three ways not to be a screen buffer: the console's input side, an ordinary file, and an
    // arbitrary number.
    const OsHandle not_buffers[] = {input(), file, 0x12345678u};
    for (const OsHandle handle : not_buffers) {
        SCOPED_TRACE(handle);
        EXPECT_FALSE(os_get_console_screen_buffer_info(handle, &info));
        EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
    }
    model::set_std_console(model::Std::Output, false);
    EXPECT_FALSE(os_get_console_screen_buffer_info(output(), &info));
    // Standard output is tied to the console again before the console goes, so that the next
    // failure comes from the missing console and not from the handle.
    model::set_std_console(model::Std::Output, true);
    model::remove_console();
    EXPECT_FALSE(os_get_console_screen_buffer_info(output(), &info));
    EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
    // The log must show the failed call too, with the handle it was given and the error it set.
    const model::Call last =
        model::calls_of(model::Op::GetConsoleScreenBufferInfo).back();
    EXPECT_EQ(last.handle, output());
    EXPECT_TRUE(last.failed);
    EXPECT_EQ(last.error, ErrorInvalidHandle);
}

TEST_F(ConsoleTest, ConoutIsTheScreenBufferNotAFile) {
    // The odd mix of cases shows that the name is matched without regard to case.
    const OsHandle conout = open_conout("conOUT$");
    ASSERT_NE(conout, InvalidHandleValue);
    EXPECT_NE(conout, output());
    EXPECT_EQ(model::calls().back().handle, conout);
    // The handle must stay out of the list of open files, or a check for files left open would
    // count the console.
    EXPECT_TRUE(model::open_file_handles().empty());
    EXPECT_EQ(os_get_file_type(conout), FileTypeChar);
    ConsoleScreenBufferInfo info = {};
    EXPECT_TRUE(os_get_console_screen_buffer_info(conout, &info));
    EXPECT_EQ(info.size.x, Width);
    // A second open while the first is still open gives a handle of its own, so closing one does
    // not close the other.
    EXPECT_NE(open_conout(), conout);
    EXPECT_TRUE(os_close_handle(conout));
    // Once closed, the value is no handle at all: both using it and closing it again fail.
    EXPECT_FALSE(os_get_console_screen_buffer_info(conout, &info));
    EXPECT_FALSE(os_close_handle(conout));
    EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);

    model::remove_console();
    // Without a console the name is still recognised, and the open fails with an invalid handle.
    // The near misses below fail with file not found instead, which is how the test tells the two
    // paths apart.
    EXPECT_EQ(open_conout(), InvalidHandleValue);
    const model::Call failed = model::calls().back();
    EXPECT_EQ(failed.op, model::Op::CreateFile);
    EXPECT_TRUE(failed.failed);
    EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
    // Only the exact name: a longer one, or another of its length, is a
    // file's.
    model::add_drive('C');
    for (const char* name : {"CONOUT$x", "CONOUTX"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(open_conout(name), InvalidHandleValue);
        EXPECT_EQ(os_get_last_error(), ErrorFileNotFound);
    }
}

// A CONOUT$ handle does what its access allows, call by call, as on
// Windows: the buffer's information, the cursor and a scroll read the
// buffer, a cell's write writes it. The console holds its buffer open for
// reading and writing, so an open that asks access must share both.
struct ConoutAccessCase {
    const char* what;
    std::uint32_t access;
    std::uint32_t share;
    OsError open_error;  // 0: the open succeeds
    // The expected outcome of the calls that read the buffer and of the one that writes it.
    // Neither is looked at when open_error is set, because such a case ends at the open.
    bool reads;
    bool writes;
};

constexpr std::uint32_t ReadWrite = GenericRead | GenericWrite;
constexpr std::uint32_t ShareBoth = FileShareRead | FileShareWrite;

// Sharing matters only once access is asked: with access 0 even FileShareNone opens, though the
// handle then can do nothing. Asking to read alone still needs write sharing and read sharing
// both.
constexpr ConoutAccessCase ConoutAccessCases[] = {
    {"read and write", ReadWrite, ShareBoth, 0, true, true},
    {"read only", GenericRead, ShareBoth, 0, true, false},
    {"write only", GenericWrite, ShareBoth, 0, false, true},
    {"no access", 0, ShareBoth, 0, false, false},
    {"no access, no sharing", 0, FileShareNone, 0, false, false},
    {"no sharing", ReadWrite, FileShareNone, ErrorSharingViolation, false,
     false},
    {"no write sharing", ReadWrite, FileShareRead, ErrorSharingViolation, false,
     false},
    {"no read sharing", GenericRead, FileShareWrite, ErrorSharingViolation,
     false, false},
};

TEST_F(ConsoleTest, ConoutHandlesDoWhatTheirAccessAllows) {
    for (const ConoutAccessCase& c : ConoutAccessCases) {
        SCOPED_TRACE(c.what);
        // The previous case may have moved the cursor and left a '#' in the buffer, and the checks
        // at the end depend on both.
        SetUp();
        const OsHandle conout = os_create_file(
            ConsoleOutputName, c.access, c.share, nullptr, OpenExisting, 0);
        if (c.open_error != 0) {
            EXPECT_EQ(conout, InvalidHandleValue);
            EXPECT_EQ(os_get_last_error(), c.open_error);
            continue;
        }
        ASSERT_NE(conout, InvalidHandleValue);
        const OsError read_error = c.reads ? 0 : ErrorAccessDenied;
        const OsError write_error = c.writes ? 0 : ErrorAccessDenied;
        // Turns a call's result into an error code, 0 for success. The last error is read only
        // after a failure, and at once, before another call can replace it.
        const auto outcome = [](bool succeeded) {
            return succeeded ? OsError{0} : os_get_last_error();
        };
        ConsoleScreenBufferInfo info = {};
        EXPECT_EQ(outcome(os_get_console_screen_buffer_info(conout, &info)),
                  read_error);
        EXPECT_EQ(outcome(os_set_console_cursor_position(conout, {2, 3})),
                  read_error);
        const ConsoleRect rows = {0, 0, Width - 1, Height - 1};
        const ConsoleCell blank = {' ', Plain};
        // Removes the top row of a buffer that is still blank, which leaves it blank. It must come
        // before the cell is written, or the scroll would carry the '#' out of the buffer.
        EXPECT_EQ(outcome(os_scroll_console_screen_buffer(conout, &rows, &rows,
                                                          {0, -1}, &blank)),
                  read_error);
        const ConsoleCell cell = {'#', Plain};
        ConsoleRect region = {0, 0, 0, 0};
        EXPECT_EQ(outcome(os_write_console_output(conout, &cell, {1, 1}, {0, 0},
                                                  &region)),
                  write_error);
        // The effects must agree with the results: a denied write leaves the blank, and a denied
        // cursor move leaves x at the 1 that SetUp gave it instead of 2.
        EXPECT_EQ(model::console_row(0)[0], c.writes ? '#' : ' ');
        EXPECT_EQ(model::console_cursor().x, c.reads ? 2 : 1);
        EXPECT_TRUE(os_close_handle(conout));
    }
}

struct OneCellCase {
    const char* what;
    ConsoleCoord at;
    Rows rows;
};

constexpr OneCellCase OneCellCases[] = {
    {"top left", {0, 0}, {"#bcd", "efgh", "ijkl", "mnop"}},
    {"inside", {2, 1}, {"abcd", "ef#h", "ijkl", "mnop"}},
    {"bottom right", {3, 3}, {"abcd", "efgh", "ijkl", "mno#"}},
};

TEST_F(ConsoleTest, OneCellLandsAtItsCellWithItsAttribute) {
    for (const OneCellCase& c : OneCellCases) {
        SCOPED_TRACE(c.what);
        // Repainting also puts the attribute back to Plain, so the last case's cell does not
        // disturb this one's neighbour check.
        paint(Letters);
        // The low byte of 0x4123 is 0x23, which is '#'; the high byte 0x41 would be 'A' if it were
        // taken by mistake.
        const ConsoleCell cell = {0x4123, 0x1E};  // only the low byte shows
        ConsoleRect region = {c.at.x, c.at.y, c.at.x, c.at.y};
        ASSERT_TRUE(
            os_write_console_output(output(), &cell, {1, 1}, {0, 0}, &region));
        expect_rect(region, {c.at.x, c.at.y, c.at.x, c.at.y});
        expect_rows(c.rows);
        const ConsoleCell got = model::console_cell(c.at.x, c.at.y);
        EXPECT_EQ(got.character, '#');
        EXPECT_EQ(got.attributes, 0x1E);
        // Looks at another cell of the same row: x 1 when the case is at x 0, otherwise x 0. It
        // must have kept its attribute.
        EXPECT_EQ(model::console_cell(c.at.x == 0 ? 1 : 0, c.at.y).attributes,
                  Plain);
        // Counts cells, not bytes. The check relies on the model's own queries above not being
        // logged as calls.
        EXPECT_EQ(model::calls().back().transferred, 1u);
    }
}

// Only one cell of a 1 x 1 block into a cell of the buffer is drawn.
struct RefusedWriteCase {
    const char* what;
    ConsoleCoord size;
    ConsoleCoord origin;
    ConsoleRect region;
};

// A write passes only with size 1 x 1, origin 0, 0 and a region of one cell inside the buffer.
// "Block wider than its cell" breaks just the first rule; "right of the buffer" breaks just the
// last, as x 4 is one past the final column. In "empty region" right 0 lies left of left 1.
constexpr RefusedWriteCase RefusedWriteCases[] = {
    {"whole block", {3, 2}, {0, 0}, {1, 1, 3, 2}},
    {"region wider than the block", {3, 2}, {0, 0}, {0, 2, 3, 3}},
    {"from inside the block", {3, 2}, {1, 1}, {0, 0, 3, 3}},
    {"cut by the right and bottom edges", {3, 2}, {0, 0}, {2, 3, 4, 4}},
    {"cut by the left edge", {3, 2}, {0, 0}, {-1, 0, 1, 1}},
    {"one-cell block into a wider region", {1, 1}, {0, 0}, {5, 0, 6, 0}},
    {"one cell into a taller region", {1, 1}, {0, 0}, {0, 0, 0, 1}},
    {"block wider than its cell", {2, 1}, {0, 0}, {1, 1, 1, 1}},
    {"block taller than its cell", {1, 2}, {0, 0}, {1, 1, 1, 1}},
    {"origin off the corner", {1, 1}, {0, 1}, {1, 1, 1, 1}},
    {"empty region", {1, 1}, {0, 0}, {1, 0, 0, 0}},
    {"right of the buffer", {1, 1}, {0, 0}, {4, 0, 4, 0}},
    {"below the buffer", {1, 1}, {0, 0}, {0, 4, 0, 4}},
    {"left of the buffer", {1, 1}, {0, 0}, {-1, 0, -1, 0}},
    {"above the buffer", {1, 1}, {0, 0}, {0, -1, 0, -1}},
};

TEST_F(ConsoleTest, WritesOtherThanOneCellAreRefused) {
    // Six cells are enough for the largest size in the table, 3 x 2. Their letters are capitals
    // and their attribute is not Plain, so a partial write would show either way.
    const ConsoleCell block[] = {{'A', 0x20}, {'B', 0x20}, {'C', 0x20},
                                 {'D', 0x20}, {'E', 0x20}, {'F', 0x20}};
    for (const RefusedWriteCase& c : RefusedWriteCases) {
        SCOPED_TRACE(c.what);
        paint(Letters);
        ConsoleRect region = c.region;
        EXPECT_FALSE(os_write_console_output(output(), block, c.size, c.origin,
                                             &region));
        EXPECT_EQ(os_get_last_error(), ErrorInvalidParameter);
        const model::Call logged =
            model::calls_of(model::Op::WriteConsoleOutput).back();
        EXPECT_TRUE(logged.failed);
        EXPECT_EQ(logged.transferred, 0u);
        // The region is passed by a writable pointer, yet a refused call must hand it back as it
        // came.
        expect_rect(region, c.region);
        expect_rows(Letters);
        EXPECT_EQ(model::console_cell(1, 1).attributes, Plain);
    }
}

TEST_F(ConsoleTest, WritesOnOtherHandlesFail) {
    paint(Letters);
    const ConsoleCell cell = {'#', Plain};
    ConsoleRect region = {0, 0, 0, 0};
    // The same arguments succeed on standard output while that is the console, so only the handle
    // can be the cause.
    EXPECT_FALSE(
        os_write_console_output(input(), &cell, {1, 1}, {0, 0}, &region));
    EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
    model::set_std_console(model::Std::Output, false);
    EXPECT_FALSE(
        os_write_console_output(output(), &cell, {1, 1}, {0, 0}, &region));
    EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
    expect_rows(Letters);
}

TEST_F(ConsoleTest, CursorMovesInsideTheBufferOnly) {
    EXPECT_TRUE(os_set_console_cursor_position(output(), {3, 0}));
    EXPECT_EQ(model::console_cursor().x, 3);
    EXPECT_EQ(model::console_cursor().y, 0);
    // The log packs the position into one number, x in the low 16 bits and y in the high ones: {3,
    // 0} gives 3, and {0, 3} below gives 3 shifted up by 16.
    EXPECT_EQ(model::calls().back().requested, 3u);
    EXPECT_TRUE(os_set_console_cursor_position(output(), {0, 3}));
    EXPECT_EQ(model::calls().back().requested, 3u << 16);

    // Each position is one step past one edge. The cursor must stay at {0, 3}, where the last good
    // move put it.
    const ConsoleCoord outside[] = {{4, 0}, {0, 4}, {-1, 0}, {0, -1}};
    for (const ConsoleCoord at : outside) {
        SCOPED_TRACE(testing::Message() << at.x << "," << at.y);
        EXPECT_FALSE(os_set_console_cursor_position(output(), at));
        EXPECT_EQ(os_get_last_error(), ErrorInvalidParameter);
        EXPECT_EQ(model::console_cursor().x, 0);
        EXPECT_EQ(model::console_cursor().y, 3);
    }
    EXPECT_FALSE(os_set_console_cursor_position(input(), {0, 0}));
    EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
    ConsoleScreenBufferInfo info = {};
    ASSERT_TRUE(os_get_console_screen_buffer_info(output(), &info));
    EXPECT_EQ(info.cursor_position.y, 3);
}

// The removal of a row: the rows from it to the bottom, over the whole
// width and clipped to themselves, move one row up.
struct ScrollCase {
    const char* what;
    // Passed as both the source and the clip. The destination is worked out from its top.
    ConsoleRect rows;
    Rows after;
};

// In the middle case rows 2 and 3 move to 1 and 2. Row 1 lies outside the clip, so "ijkl" is
// dropped and "efgh" stays; "mnop" lands in row 2 and row 3 is filled.
constexpr ScrollCase ScrollCases[] = {
    {"top row removed", {0, 0, 3, 3}, {"efgh", "ijkl", "mnop", "    "}},
    {"middle row removed", {0, 2, 3, 3}, {"abcd", "efgh", "mnop", "    "}},
    {"bottom row removed", {0, 3, 3, 3}, {"abcd", "efgh", "ijkl", "    "}},
};

TEST_F(ConsoleTest, RemovingARowMovesTheRowsBelowUpAndBlanksTheBottom) {
    // Only the low byte, 0x20, is drawn. The attribute differs from Plain, so filled cells can be
    // told from moved ones.
    const ConsoleCell fill = {0x3120, 0x4F};  // ' ' in the low byte
    for (const ScrollCase& c : ScrollCases) {
        SCOPED_TRACE(c.what);
        paint(Letters);
        // For the top row this gives y -1, which is accepted because the clip cuts that row off.
        const ConsoleCoord up = {0, static_cast<std::int16_t>(c.rows.top - 1)};
        ASSERT_TRUE(os_scroll_console_screen_buffer(output(), &c.rows, &c.rows,
                                                    up, &fill));
        expect_rows(c.after);
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; ++x) {
                const ConsoleCell cell = model::console_cell(x, y);
                // No painted letter is a blank, so a blank is a filled cell and must have the
                // fill's attribute. A letter must have brought its own along.
                EXPECT_EQ(cell.attributes, cell.character == ' ' ? 0x4F : Plain)
                    << x << "," << y;
            }
        }
    }
}

struct RefusedScrollCase {
    const char* what;
    ConsoleRect source;
    // Empty means that the call gets a null clip.
    std::optional<ConsoleRect> clip;
    ConsoleCoord destination;
    char fill;
};

// The one accepted move has source equal to clip, full width, down to the last row, one row up in
// the same column, with a blank fill. Several cases miss by a single point: "row removal without a
// clip" lacks only the clip, and "fill that is not blank" changes only the fill. Any relaxing of
// the rule in the model has to take its case out of here.
constexpr RefusedScrollCase RefusedScrollCases[] = {
    {"clip keeps part of the destination",
     {0, 0, 1, 1},
     ConsoleRect{0, 0, 2, 3},
     {2, 1},
     ' '},
    {"source cut at the left and top",
     {-1, -1, 1, 1},
     std::nullopt,
     {1, 1},
     ' '},
    {"source cut at the right and bottom",
     {2, 2, 9, 9},
     std::nullopt,
     {0, 0},
     ' '},
    {"destination left of the buffer",
     {1, 0, 3, 0},
     std::nullopt,
     {-1, 0},
     ' '},
    {"overlapping move right", {0, 0, 2, 0}, std::nullopt, {1, 0}, ' '},
    {"clip beyond the buffer",
     {0, 0, 3, 1},
     ConsoleRect{-5, -5, 9, 9},
     {0, 2},
     ' '},
    {"source right of the buffer", {4, 0, 6, 3}, std::nullopt, {0, 0}, ' '},
    {"source above the buffer", {0, -3, 3, -1}, std::nullopt, {0, 0}, ' '},
    {"empty source", {2, 0, 1, 3}, std::nullopt, {0, 0}, ' '},
    {"row removal without a clip", {0, 1, 3, 3}, std::nullopt, {0, 0}, ' '},
    {"row removal clipped to the whole buffer",
     {0, 1, 3, 3},
     ConsoleRect{0, 0, 3, 3},
     {0, 0},
     ' '},
    {"two rows up", {0, 2, 3, 3}, ConsoleRect{0, 2, 3, 3}, {0, 0}, ' '},
    {"one row down", {0, 1, 3, 2}, ConsoleRect{0, 1, 3, 2}, {0, 2}, ' '},
    {"up and right", {0, 1, 3, 3}, ConsoleRect{0, 1, 3, 3}, {1, 0}, ' '},
    {"part of the width", {1, 1, 2, 3}, ConsoleRect{1, 1, 2, 3}, {1, 0}, ' '},
    {"short of the right edge",
     {0, 1, 2, 3},
     ConsoleRect{0, 1, 2, 3},
     {0, 0},
     ' '},
    {"from the second column",
     {1, 1, 3, 3},
     ConsoleRect{1, 1, 3, 3},
     {1, 0},
     ' '},
    {"short of the bottom", {0, 1, 3, 2}, ConsoleRect{0, 1, 3, 2}, {0, 0}, ' '},
    {"from above the buffer",
     {0, -1, 3, 3},
     ConsoleRect{0, -1, 3, 3},
     {0, -2},
     ' '},
    {"fill that is not blank",
     {0, 1, 3, 3},
     ConsoleRect{0, 1, 3, 3},
     {0, 0},
     '.'},
};

TEST_F(ConsoleTest, ScrollsOtherThanRemovingARowAreRefused) {
    for (const RefusedScrollCase& c : RefusedScrollCases) {
        SCOPED_TRACE(c.what);
        paint(Letters);
        const ConsoleCell fill = {static_cast<std::uint8_t>(c.fill), 0x4F};
        // Points into the table's own entry, which outlives the call.
        const ConsoleRect* clip = c.clip ? &*c.clip : nullptr;
        EXPECT_FALSE(os_scroll_console_screen_buffer(output(), &c.source, clip,
                                                     c.destination, &fill));
        EXPECT_EQ(os_get_last_error(), ErrorInvalidParameter);
        EXPECT_TRUE(model::calls_of(model::Op::ScrollConsoleScreenBuffer)
                        .back()
                        .failed);
        expect_rows(Letters);
        // The bottom left cell is where an accepted removal would leave the fill's 0x4F.
        EXPECT_EQ(model::console_cell(0, 3).attributes, Plain);
    }
}

TEST_F(ConsoleTest, ScrollOnAnotherHandleFails) {
    paint(Letters);
    const ConsoleCell fill = {' ', Plain};
    const ConsoleRect all = {0, 0, 3, 3};
    EXPECT_FALSE(
        os_scroll_console_screen_buffer(input(), &all, &all, {0, -1}, &fill));
    EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
    // This move would be refused on a screen buffer as well, with an invalid parameter. Getting an
    // invalid handle shows that the handle is checked first.
    EXPECT_FALSE(
        os_scroll_console_screen_buffer(input(), &all, nullptr, {0, 1}, &fill));
    EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
    expect_rows(Letters);
}

// An event must be queued before this is called, since reading an empty queue counts as the script
// running out. It uses EXPECT because ASSERT cannot be used in a function that returns a value.
InputRecord take_one() {
    InputRecord record = {};
    std::uint32_t count = 0;
    EXPECT_TRUE(os_read_console_input(input(), &record, 1, &count));
    EXPECT_EQ(count, 1u);
    return record;
}

TEST_F(ConsoleTest, EventsComeOutInOrder) {
    model::push_key(0x41, 0x1E, 'a', ShiftPressed);
    model::push_mouse();
    model::push_focus();
    model::push_size();
    model::push_key_release(0x12, 0x38, 0);
    model::push_key_press(0x25, 0x4B, 0, EnhancedKey);
    // push_key queues two events, the press and its release, and the other five calls one each,
    // which makes seven.
    EXPECT_EQ(model::events_left(), 7u);
    std::uint32_t waiting = 0;
    ASSERT_TRUE(os_get_number_of_console_input_events(input(), &waiting));
    EXPECT_EQ(waiting, 7u);

    const InputRecord press = take_one();
    const InputRecord release = take_one();
    // Press and release carry the same key data; only key_down tells them apart.
    for (const InputRecord& key : {press, release}) {
        EXPECT_EQ(key.event_type, KeyEvent);
        EXPECT_EQ(key.event.key.virtual_key_code, 0x41);
        EXPECT_EQ(key.event.key.virtual_scan_code, 0x1E);
        EXPECT_EQ(key.event.key.character, 'a');
        EXPECT_EQ(key.event.key.control_key_state, ShiftPressed);
        EXPECT_EQ(key.event.key.repeat_count, 1);
    }
    EXPECT_NE(press.event.key.key_down, 0);
    EXPECT_EQ(release.event.key.key_down, 0);

    InputRecord several[8] = {};
    std::uint32_t count = 0;
    // Asks for fewer events than are left: exactly three are taken and the other two stay queued.
    ASSERT_TRUE(os_read_console_input(input(), several, 3, &count));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(model::calls().back().transferred, 3u);
    EXPECT_EQ(several[0].event_type, MouseEvent);
    EXPECT_EQ(several[1].event_type, FocusEvent);
    EXPECT_EQ(several[2].event_type, WindowBufferSizeEvent);
    ConsoleCoord size = {};
    // The new size is held as raw bytes at the start of the event's data, so it is copied out
    // instead of read through a cast pointer.
    std::memcpy(&size, several[2].event.other, sizeof size);
    EXPECT_EQ(size.x, Width);
    EXPECT_EQ(size.y, Height);

    // Asks for eight with two left. The read returns what there is and does not wait for more.
    ASSERT_TRUE(os_read_console_input(input(), several, 8, &count));
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(several[0].event.key.virtual_key_code, 0x12);
    EXPECT_EQ(several[0].event.key.key_down, 0);
    EXPECT_EQ(several[1].event.key.virtual_key_code, 0x25);
    EXPECT_NE(several[1].event.key.key_down, 0);
    EXPECT_EQ(several[1].event.key.control_key_state, EnhancedKey);
    ASSERT_TRUE(os_get_number_of_console_input_events(input(), &waiting));
    EXPECT_EQ(waiting, 0u);
    EXPECT_EQ(model::events_left(), 0u);
}

TEST_F(ConsoleTest, InputCallsFailOnOtherHandles) {
    model::push_key(0x41, 0x1E, 'a');
    model::add_file("C:\\keys.txt", "a\r\n");
    const OsHandle file = os_create_file("C:\\keys.txt", GenericRead, 0,
                                         nullptr, OpenExisting, 0);
    const OsHandle conout = open_conout();
    const OsHandle others[] = {file, conout, output()};
    for (const OsHandle handle : others) {
        SCOPED_TRACE(handle);
        std::uint32_t waiting = 99;
        EXPECT_FALSE(os_get_number_of_console_input_events(handle, &waiting));
        EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
        InputRecord record = {};
        // Starts at a value no read of one record could give, so the 0 checked below proves that
        // the failed call cleared the count.
        std::uint32_t count = 99;
        EXPECT_FALSE(os_read_console_input(handle, &record, 1, &count));
        EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
        EXPECT_EQ(count, 0u);
    }
    // Standard input read from a pipe is no console.
    model::set_std_console(model::Std::Input, false);
    model::set_std(model::Std::Input, FileTypePipe, "a\r\n");
    std::uint32_t waiting = 0;
    EXPECT_FALSE(os_get_number_of_console_input_events(input(), &waiting));
    EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
    // Neither the failed reads nor turning standard input into a pipe may use up the scripted
    // press and release.
    EXPECT_EQ(model::events_left(), 2u);
}

// What one successful call leaves, which the faulted call must not change.
struct FaultCase {
    // A plain function pointer, so that calls with different arguments fit one table. Each
    // function builds its arguments afresh and can be called repeatedly.
    bool (*call)();
    const char* row0;
    std::size_t events_left;
    int cursor_y;
    model::Op op;
};

bool info_call() {
    ConsoleScreenBufferInfo info = {};
    return os_get_console_screen_buffer_info(output(), &info);
}

bool write_call() {
    const ConsoleCell cell = {'#', Plain};
    ConsoleRect region = {0, 0, 0, 0};
    return os_write_console_output(output(), &cell, {1, 1}, {0, 0}, &region);
}

bool cursor_call() {
    return os_set_console_cursor_position(output(), {0, 0});
}

// Not repeatable without trace: one call brings "efgh" to the top, and a second would bring
// "ijkl". That is how a faulted scroll that still acted would be caught.
bool scroll_call() {
    const ConsoleRect all = {0, 0, Width - 1, Height - 1};
    const ConsoleCell fill = {' ', Plain};
    return os_scroll_console_screen_buffer(output(), &all, &all, {0, -1},
                                           &fill);
}

bool count_call() {
    std::uint32_t waiting = 0;
    return os_get_number_of_console_input_events(input(), &waiting);
}

// Takes one event per call, so the queue must hold enough for the two calls that are to succeed:
// the press and the release.
bool read_call() {
    InputRecord record = {};
    std::uint32_t count = 0;
    return os_read_console_input(input(), &record, 1, &count);
}

// The starting state is row "abcd", two events and cursor y 2. An entry differs from it only in
// what its call changes; the information and count calls change nothing.
constexpr FaultCase FaultCases[] = {
    {info_call, "abcd", 2, 2, model::Op::GetConsoleScreenBufferInfo},
    {write_call, "#bcd", 2, 2, model::Op::WriteConsoleOutput},
    {cursor_call, "abcd", 2, 0, model::Op::SetConsoleCursorPosition},
    {scroll_call, "efgh", 2, 2, model::Op::ScrollConsoleScreenBuffer},
    {count_call, "abcd", 2, 2, model::Op::GetNumberOfConsoleInputEvents},
    {read_call, "abcd", 1, 2, model::Op::ReadConsoleInput},
};

TEST_F(ConsoleTest, InjectedFaultsFailAndChangeNothing) {
    for (const FaultCase& c : FaultCases) {
        SCOPED_TRACE(model::op_name(c.op));
        SetUp();
        paint(Letters);
        model::push_key(0x41, 0x1E, 'a');
        // The second call from here on; painting may have made some.
        model::inject_fault(c.op, model::calls_of(c.op).size() + 2,
                            ErrorGenFailure);
        // The fault's number counts earlier calls of the same kind. After a paint's 16 writes it
        // is set for the 18th, so this write is the 17th and succeeds, and the next one fails.
        EXPECT_TRUE(c.call());
        EXPECT_FALSE(c.call());
        const model::Call logged = model::calls().back();
        EXPECT_EQ(logged.op, c.op);
        EXPECT_TRUE(logged.failed);
        EXPECT_EQ(logged.error, ErrorGenFailure);
        EXPECT_EQ(os_get_last_error(), ErrorGenFailure);
        EXPECT_EQ(model::console_row(0), c.row0);
        EXPECT_EQ(model::events_left(), c.events_left);
        EXPECT_EQ(model::console_cursor().y, c.cursor_y);
        // The fault strikes once; the call works again afterwards. It comes last because it
        // changes the state checked above.
        EXPECT_TRUE(c.call());
    }
}

TEST_F(ConsoleTest, ResetLeavesNoConsole) {
    model::push_key(0x41, 0x1E, 'a');
    model::reset();
    EXPECT_FALSE(info_call());
    EXPECT_FALSE(count_call());
    EXPECT_EQ(open_conout(), InvalidHandleValue);
    EXPECT_EQ(model::events_left(), 0u);
    // Asking for events without a console fails, but it does not count as a program waiting past
    // its script.
    EXPECT_FALSE(model::script_exhausted());
    // The standard handles are no longer the console once one comes back.
    model::set_console(Width, Height, {0, 0}, Plain);
    // A new console alone is not enough: the standard handles have to be tied to it again with
    // set_std_console, while CONOUT$ reaches it by name at once.
    EXPECT_FALSE(info_call());
    EXPECT_NE(open_conout(), InvalidHandleValue);
}

// Polls as a program waiting for a key does: a pause, then a look.
void poll_for_ever() {
    // There is no way out of this loop, so it must be started through model::run, where the model
    // can end it.
    for (;;) {
        os_pause_for_input(input(), 5);
        std::uint32_t waiting = 0;
        if (os_get_number_of_console_input_events(input(), &waiting) &&
            waiting != 0) {
            InputRecord record = {};
            os_read_console_input(input(), &record, 1, &waiting);
        }
    }
}

TEST_F(ConsoleTest, PollingPastTheScriptEndsTheRun) {
    model::push_key(0x41, 0x1E, 'a');
    // The model reports the used-up script on standard error, and the text is checked below.
    testing::internal::CaptureStderr();
    EXPECT_EQ(model::run(poll_for_ever), model::ScriptExhaustedExit);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "waits for a key but the script is used up"),
              std::string::npos);
    EXPECT_TRUE(model::script_exhausted());
    EXPECT_EQ(model::events_left(), 0u);
    // One read for the press and one for the release; the loop never reads when the count is 0.
    EXPECT_EQ(model::calls_of(model::Op::ReadConsoleInput).size(), 2u);
    const std::vector<model::Call> pauses =
        model::calls_of(model::Op::PauseForInput);
    ASSERT_FALSE(pauses.empty());
    EXPECT_EQ(pauses.back().requested, 5u);
    EXPECT_EQ(pauses.back().handle, input());
    // The run was ended by the model, so no exit call by the program may appear in the log.
    EXPECT_TRUE(model::calls_of(model::Op::ExitProcess).empty());
}

TEST_F(ConsoleTest, PauseAfterTheLastEventDoesNotEndTheRun) {
    // A program that took the last key and keeps it pauses once more before
    // it looks at what it keeps.
    model::push_key_press(0x41, 0x1E, 'a');
    // The 7 can come back only if the pause returned and the exit call was reached. The look found
    // one event and the read took it, so no look has yet come up empty; compare the death test
    // below, where an empty look followed by a pause is the end.
    EXPECT_EQ(model::run([] {
                  std::uint32_t waiting = 0;
                  os_get_number_of_console_input_events(input(), &waiting);
                  InputRecord record = {};
                  os_read_console_input(input(), &record, 1, &waiting);
                  os_pause_for_input(input(), 1);
                  os_exit_process(7);
              }),
              7u);
    EXPECT_FALSE(model::script_exhausted());
}

TEST_F(ConsoleTest, ReadThatWouldBlockEndsTheRun) {
    testing::internal::CaptureStderr();
    // If the read returned, the run would give 0. An empty queue can never fill while the program
    // waits, so a blocking read ends the run directly, without a pause or a look before it.
    EXPECT_EQ(model::run([] {
                  InputRecord record = {};
                  std::uint32_t count = 0;
                  os_read_console_input(input(), &record, 1, &count);
                  os_exit_process(0);
              }),
              model::ScriptExhaustedExit);
    // Ends the capture; the text itself is not needed here.
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(model::script_exhausted());
}

TEST_F(ConsoleTest, PollingOnInputThatIsNoConsoleEndsTheRun) {
    model::set_std_console(model::Std::Input, false);
    model::push_key(0x41, 0x1E, 'a');
    testing::internal::CaptureStderr();
    // The look fails every time, so the queued key can never be seen. The run still has to end
    // instead of looping, and both events are left over.
    EXPECT_EQ(model::run(poll_for_ever), model::ScriptExhaustedExit);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(model::events_left(), 2u);
}

// Does without the fixture and makes only standard input a console, which is all the pause needs.
TEST(ModelConsoleDeathTest, ScriptUsedUpOutsideRunAborts) {
    model::reset();
    model::set_console(Width, Height, {0, 0}, Plain);
    model::set_std_console(model::Std::Input, true);
    std::uint32_t waiting = 0;
    // The look at an empty queue is needed first: it is what makes the pause that follows a wait
    // past the script.
    os_get_number_of_console_input_events(input(), &waiting);
    // No model::run is there to return an exit code to, so the process ends. The statement runs in
    // a child process, and the text is matched against what that child writes to standard error.
    EXPECT_DEATH(os_pause_for_input(input(), 1), "the script is used up");
}

}  // namespace

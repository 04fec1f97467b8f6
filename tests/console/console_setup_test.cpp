/*
 * Checks how the start of the modules divides the standard handles between the console and plain
 * file channels, and how a run ends when no console can be used. A test builds a fresh model
 * world, arranges the handles and the failing calls, and then runs the module starts, because the
 * start is what picks up the cursor, attribute, size and handles. The results are read from two
 * sides: the program's own state, such as Console and StdOutput, and what the model saw, such as
 * the cells on screen, the bytes written to a handle and the calls made.
 */
#include "tests/console/console_fixture.h"

namespace console_test {
namespace {

// Leaves the line unfinished, so a test can tell text still waiting in StdOutput's buffer from
// text already drawn.
void put_text(const std::string& text) {
    put_bytes(StdOutput, reinterpret_cast<const std::uint8_t*>(text.data()),
              static_cast<std::int32_t>(text.size()));
}

TEST(ConsoleSetup, TakesStdOutputAndStdInputOver) {
    test_support::make_world();
    // The cursor stands off the origin, so values taken over differ from zeroed ones. Of the
    // attribute the low byte is kept: 0x0107 gives 0x07.
    model::set_console(Width, Height, {3, 2}, 0x0107);
    model::set_std_console(model::Std::Output, true);
    model::set_std_console(model::Std::Input, true);
    run_module_starts();
    EXPECT_EQ(Console.CursorColumn, 3);
    EXPECT_EQ(Console.CursorRow, 2);
    EXPECT_EQ(Console.CellAttribute, 0x07);
    EXPECT_EQ(Console.WindowRight, Width);
    EXPECT_EQ(Console.WindowBottom, Height);
    EXPECT_EQ(StdOutput.handle, model::std_handle(model::Std::Output));
    EXPECT_EQ(StdInput.handle, model::std_handle(model::Std::Input));
    // Four modules count as started after a complete start; a start that fails has to bring this
    // count back to 0.
    EXPECT_EQ(ModuleTable.started, 4);

    // StdOutput draws at the cursor, each line at its end, in the cells'
    // attribute; nothing goes to the handle as a file.
    put_text("ab");
    // Still blank, because the two characters wait in the channel's buffer until the line end.
    EXPECT_EQ(model::console_row(2), std::string(Width, ' '));
    write_line_end(StdOutput);
    // Columns 3 to 5: the text begins at the cursor's column, and the cell after it stays blank.
    EXPECT_EQ(model::console_row(2).substr(3, 3), "ab ");
    EXPECT_EQ(model::console_cell(3, 2).attributes, 0x07);
    // StdInput reads a line through the line editor, which echoes it on
    // the next row.
    type_text("hi");
    // The keys must be queued before the read, as the model ends a run that waits with an empty
    // queue.
    press(Enter);
    CountedString<255> line{};
    read_string(StdInput, line, 255);
    EXPECT_EQ(test_support::str(line), "hi");
    EXPECT_EQ(model::console_row(3).substr(0, 3), "hi ");
    // The report and standard error stay file channels on the handles.
    write_string(ReportOutput, test_support::counted("report"), 0);
    write_line_end(ReportOutput);
    write_string(StdError, test_support::counted("error"), 0);
    write_line_end(StdError);
    EXPECT_EQ(model::std_output(model::Std::Output), "report\r\n");
    EXPECT_EQ(model::std_output(model::Std::Error), "error\r\n");
    // Enter left the cursor on row 4, so a report or an error drawn on the console by mistake
    // would show here.
    EXPECT_EQ(model::console_row(4), std::string(Width, ' '));
    EXPECT_EQ(PendingIoError, 0);
}

// A full buffer is drawn as well: a line longer than the buffer reaches the
// screen whole.
TEST(ConsoleSetup, StdOutputDrawsAFullBuffer) {
    test_support::make_world();
    model::set_console(80, 25, {0, 0}, Attribute);
    model::set_std_console(model::Std::Output, true);
    model::set_std_console(model::Std::Input, true);
    run_module_starts();
    // 300 characters on 80 columns make three full rows (240) and 60 cells of a fourth. Anything
    // lost or doubled where the buffer fills up would change that last count.
    put_text(std::string(300, 'x'));
    write_line_end(StdOutput);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(model::console_row(y), std::string(80, 'x')) << y;
    }
    EXPECT_EQ(model::console_row(3),
              std::string(60, 'x') + std::string(20, ' '));
    EXPECT_EQ(model::std_output(model::Std::Output), "");
}

TEST(ConsoleSetup, RedirectedOutputDrawsOnTheConsoleItself) {
    test_support::make_world();
    model::set_console(Width, Height, {0, 1}, Attribute);
    model::set_std_console(model::Std::Output, false);
    model::set_std(model::Std::Output, FileTypeDisk);
    model::set_std_console(model::Std::Input, true);
    run_module_starts();
    // Standard output is a disk file here, so StdOutput has to draw through a handle of its own,
    // got by opening the console by name.
    EXPECT_NE(StdOutput.handle, model::std_handle(model::Std::Output));
    const auto opens = model::calls_of(model::Op::CreateFile);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].name, "CONOUT$");
    put_bytes(StdOutput, reinterpret_cast<const std::uint8_t*>("shown"), 5);
    write_line_end(StdOutput);
    EXPECT_EQ(model::console_row(1).substr(0, 5), "shown");
    EXPECT_EQ(model::std_output(model::Std::Output), "");
    // Closing draws what waits and leaves the console alone: its handle
    // stays open, and no call asks after it.
    put_text("end");
    // "end" has no line end, so it is the close that must bring it to the screen.
    close_channel(StdOutput);
    EXPECT_EQ(model::console_row(2).substr(0, 3), "end");
    EXPECT_TRUE(model::calls_of(model::Op::CloseHandle).empty());
    EXPECT_TRUE(model::calls_of(model::Op::GetFileType).empty());
    // A write after the close must be refused with an error instead of drawing on the console that
    // is still there.
    write_line_end(StdOutput);
    EXPECT_EQ(PendingIoError, IoNotOpen);
}

// A console channel takes the hooks of the direction it is opened in, also
// when it is opened again in the other one; any mode but writing makes it
// an input channel.
TEST(ConsoleSetup, AConsoleChannelTakesTheHooksOfItsDirection) {
    test_support::make_world();
    model::set_console(Width, Height, {0, 0}, Attribute);
    model::set_std_console(model::Std::Output, true);
    model::set_std_console(model::Std::Input, true);
    run_module_starts();
    TextChannel channel = {};
    bind_console_channel(channel);
    open_for_writing(channel);
    EXPECT_EQ(channel.flush_hook, console_write_hook);
    // Opened again with no close in between: the hooks of the writing direction must be replaced
    // and no error left pending.
    open_for_reading(channel);
    EXPECT_EQ(PendingIoError, 0);
    EXPECT_EQ(channel.mode, ModeInput);
    EXPECT_EQ(channel.transfer_hook, console_read_hook);
    EXPECT_EQ(channel.flush_hook, console_noop_hook);
    // The mode is set by hand and the hook called directly, to reach a mode that neither of the
    // two opens above gives.
    channel.mode = ModeAppend;
    console_open_hook(channel);
    EXPECT_EQ(channel.mode, ModeInput);
    EXPECT_EQ(channel.transfer_hook, console_read_hook);
}

TEST(ConsoleSetup, ASizeQueryThatFailsGives80By25) {
    test_support::make_world();
    model::set_console(Width, Height, {0, 0}, Attribute);
    model::set_std_console(model::Std::Output, true);
    // Calls 2 and 3 fail while call 1 still succeeds, so the start carries on without a size. The
    // model's console is 20 by 6, so the expected 80 and 25 can't have come from it.
    model::inject_fault(model::Op::GetConsoleScreenBufferInfo, 2,
                        ErrorInvalidHandle);
    model::inject_fault(model::Op::GetConsoleScreenBufferInfo, 3,
                        ErrorInvalidHandle);
    run_module_starts();
    EXPECT_EQ(Console.WindowRight, 80);
    EXPECT_EQ(Console.WindowBottom, 25);
}

// One way of having no usable console, with the exit code, the text on standard error, and whether
// standard output receives a report that parses.
struct NoConsoleCase {
    const char* name;
    void (*arrange)();
    std::uint32_t exit_code;
    std::string std_error;
    bool report;
};

class NoConsole : public testing::TestWithParam<NoConsoleCase> {};

TEST_P(NoConsole, EndsTheRunWithAMessageOnStandardError) {
    test_support::make_world();
    model::remove_console();
    model::set_std_console(model::Std::Output, false);
    model::set_std(model::Std::Output, FileTypePipe);
    model::set_std(model::Std::Error, FileTypePipe);
    // Runs after the common setup, so that a case can put a console back or add a failing call
    // before the start.
    GetParam().arrange();
    // The start ends the run instead of returning; model::run turns that into an exit code the
    // test can compare.
    const std::uint32_t code = model::run([] { run_module_starts(); });
    EXPECT_EQ(code, GetParam().exit_code);
    EXPECT_EQ(model::std_output(model::Std::Error), GetParam().std_error);
    const std::string out = model::std_output(model::Std::Output);
    EXPECT_EQ(test_support::parse_report(out).has_value(), GetParam().report)
        << out;
    // Modules 3 and 2 stop: the system library is freed.
    EXPECT_EQ(model::calls_of(model::Op::FreeLibrary).size(), 1u);
    EXPECT_EQ(ModuleTable.started, 0);
}

// In the last case the message itself can't be written. The exit code is then the write error
// instead of 1, standard error stays empty, and a report appears on standard output.
INSTANTIATE_TEST_SUITE_P(
    Table, NoConsole,
    testing::Values(
        NoConsoleCase{"NoConsoleAtAll", [] {}, 1,
                      "No way to get the console handle\r\n", false},
        NoConsoleCase{"NoBufferInfo",
                      [] {
                          model::set_console(Width, Height, {0, 0}, 7);
                          // With standard output on a pipe, a failing call 2 ends the run, whereas
                          // the 80 by 25 test, with standard output on the console, survives it.
                          model::inject_fault(
                              model::Op::GetConsoleScreenBufferInfo, 2,
                              ErrorInvalidHandle);
                      },
                      1, "No way to get console screen buffer info\r\n", false},
        NoConsoleCase{
            "MessageCannotBeWritten",
            [] { model::inject_fault(model::Op::WriteFile, 1, ErrorNoData); },
            IoShortWrite, "", true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace console_test

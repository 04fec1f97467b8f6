#include "tests/console/console_fixture.h"

namespace console_test {
namespace {

TEST(ConsoleRun, TheFinalWaitEchoesAtTheStartCursorAndEndsOnEnter) {
    test_support::make_world("1 1\r\n2 3\r\n");
    model::set_console(Width, Height, {5, 2}, Attribute);
    model::set_std_console(model::Std::Output, true);
    model::set_std_console(model::Std::Input, true);
    type_text("ok");
    press(Enter);
    const auto run = test_support::run_program();
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(run.results, "6\r\n");
    EXPECT_EQ(model::console_row(2).substr(5, 3), "ok ");
    EXPECT_EQ(model::console_cell(5, 2).attributes, Attribute);
    EXPECT_EQ(model::console_cursor().y, 3);
    EXPECT_EQ(run.std_output, "");
}

TEST(ConsoleRun, WithoutAConsoleTheRunEndsWithExitCode1) {
    test_support::make_world("1 1\r\n2 3\r\n");
    model::remove_console();
    model::set_std(model::Std::Output, FileTypePipe);
    const auto run = test_support::run_program();
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_EQ(run.std_error, "No way to get the console handle\r\n");
    EXPECT_EQ(run.std_output, "");
    EXPECT_EQ(run.results, std::nullopt);
    // The stop routines of modules 3 and 2 ran; 1 and 4 have none.
    EXPECT_EQ(model::calls_of(model::Op::FreeLibrary).size(), 1u);
}

TEST(ConsoleRun, AReportStillGoesToStandardOutput) {
    test_support::make_world();
    model::set_console(Width, Height, {0, 0}, Attribute);
    model::set_std_console(model::Std::Output, true);
    model::set_std_console(model::Std::Input, true);
    const auto run = test_support::run_program();
    EXPECT_EQ(run.exit_code, 2u);
    const auto report = test_support::parse_report(run.std_output);
    ASSERT_TRUE(report) << run.std_output;
    EXPECT_EQ(report->lines.size(), 2u);
    // The report does not go through the screen writer.
    EXPECT_EQ(model::console_row(0), std::string(Width, ' '));
}

TEST(ConsoleRun, PipedStandardInputEndsTheWaitAtItsEnd) {
    test_support::make_world("1 1\r\n4 5\r\n");
    model::set_console(Width, Height, {0, 0}, Attribute);
    model::set_std_console(model::Std::Output, true);
    model::set_std(model::Std::Input, FileTypePipe, "");
    const auto run = test_support::run_program();
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(run.results, "20\r\n");
    EXPECT_FALSE(model::script_exhausted());
}

}  // namespace
}  // namespace console_test

/*
 * Runs the whole program on a modelled console and checks how it ends: the exit code, the results,
 * the standard streams and the screen. Each test first makes a world, then sets up its console and
 * standard handles, and then calls run_program, after which the model is read for what the run
 * left behind. Keys for the final wait have to be queued before the run starts. The other tests
 * cover a missing console, a run that ends in a report, and piped input.
 */
#include <functional>
#include <string>

#include "tests/console/console_fixture.h"

namespace console_test {
namespace {

// The keys are a function because they have to be pushed into the world that the test body makes,
// long after the table is built. The name becomes part of the test's name, so it must be unique
// and hold only letters and digits.
struct FinalWaitCase {
    const char* name;
    std::function<void()> keys;
    ConsoleCoord cursor;  // the visible cursor when the run has ended
};

class FinalWait : public testing::TestWithParam<FinalWaitCase> {};

TEST_P(FinalWait, EchoesAtTheStartCursorAndEndsTheRunNormally) {
    test_support::make_world("1 1\r\n2 3\r\n");
    model::set_console(Width, Height, {5, 2}, Attribute);
    model::set_std_console(model::Std::Output, true);
    model::set_std_console(model::Std::Input, true);
    // Comes after the world is made. Inside a case, lose_console_input goes last, as it works out
    // the failing poll from the events queued so far.
    GetParam().keys();
    const auto run = test_support::run_program();
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_FALSE(model::script_exhausted());
    EXPECT_EQ(run.results, "6\r\n");
    // The third cell must still be blank, so a character echoed for the ending key would show
    // here.
    EXPECT_EQ(model::console_row(2).substr(5, 3), "ok ");
    EXPECT_EQ(model::console_cell(5, 2).attributes, Attribute);
    EXPECT_EQ(model::console_row(3), std::string(Width, ' '));
    // After Enter the cursor is at the start of row 3. When the console goes away it stays behind
    // the two echoed letters, at 5 + 2 = 7 in row 2.
    EXPECT_EQ(model::console_cursor().x, GetParam().cursor.x);
    EXPECT_EQ(model::console_cursor().y, GetParam().cursor.y);
    EXPECT_EQ(run.std_output, "");
    EXPECT_EQ(run.std_error, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, FinalWait,
    testing::Values(
        FinalWaitCase{"Enter", [] { type_text("ok"), press(Enter); }, {0, 3}},
        FinalWaitCase{
            "KeypadEnter", [] { type_text("ok"), press(KeypadEnter); }, {0, 3}},
        FinalWaitCase{"WinesKeypadEnter",
                      [] { type_text("ok"), press(WineKeypadEnter); },
                      {0, 3}},
        FinalWaitCase{"CtrlJ", [] { type_text("ok"), press(CtrlJ); }, {0, 3}},
        FinalWaitCase{"ABareLineFeed",
                      [] { type_text("ok"), press(BareLineFeed); },
                      {0, 3}},
        FinalWaitCase{"AKeyOfNoKeyOnTheWay",
                      [] { type('o'), press(NoKey), type('k'), press(Enter); },
                      {0, 3}},
        // The reader meets the end of the data: the run ends as after
        // Enter, with the cursor left after the echo.
        FinalWaitCase{"TheConsoleGoesAwayMidLine",
                      [] { type_text("ok"), lose_console_input(); },
                      {7, 2}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ConsoleRun, WithoutAConsoleTheRunEndsWithExitCode1) {
    test_support::make_world("1 1\r\n2 3\r\n");
    model::remove_console();
    model::set_std(model::Std::Output, FileTypePipe);
    const auto run = test_support::run_program();
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_EQ(run.std_error, "No way to get the console handle\r\n");
    EXPECT_EQ(run.std_output, "");
    // No value at all, as distinct from an empty text: the run stopped before there were any
    // results.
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
    // Must be an ASSERT, since the report is dereferenced next.
    ASSERT_TRUE(report) << run.std_output;
    EXPECT_EQ(report->lines.size(), 2u);
    // The report does not go through the screen writer.
    EXPECT_EQ(model::console_row(0), std::string(Width, ' '));
}

TEST(ConsoleRun, PipedStandardInputEndsTheWaitAtItsEnd) {
    test_support::make_world("1 1\r\n4 5\r\n");
    model::set_console(Width, Height, {0, 0}, Attribute);
    model::set_std_console(model::Std::Output, true);
    // The empty pipe is at its end from the first read, so the wait finishes without any queued
    // keys.
    model::set_std(model::Std::Input, FileTypePipe, "");
    const auto run = test_support::run_program();
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(run.results, "20\r\n");
    EXPECT_FALSE(model::script_exhausted());
}

}  // namespace
}  // namespace console_test

#include "tests/console/console_fixture.h"

namespace console_test {
namespace {

TEST(ConsoleSetup, TakesStdOutputAndStdInputOver) {
    test_support::make_world();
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
    EXPECT_EQ(StdOutput.mode, ModeOutput);
    EXPECT_EQ(StdOutput.transfer_hook, console_write_hook);
    EXPECT_EQ(StdOutput.flush_hook, console_write_hook);
    EXPECT_EQ(StdInput.handle, model::std_handle(model::Std::Input));
    EXPECT_EQ(StdInput.mode, ModeInput);
    EXPECT_EQ(StdInput.transfer_hook, console_read_hook);
    EXPECT_EQ(StdInput.flush_hook, console_noop_hook);
    // The report and standard error stay file channels.
    EXPECT_EQ(ReportOutput.transfer_hook, file_write_hook);
    EXPECT_EQ(StdError.transfer_hook, file_write_hook);
    EXPECT_EQ(ModuleTable.started, 4);
}

TEST(ConsoleSetup, RedirectedOutputDrawsOnTheConsoleItself) {
    test_support::make_world();
    model::set_console(Width, Height, {0, 1}, Attribute);
    model::set_std_console(model::Std::Output, false);
    model::set_std(model::Std::Output, FileTypeDisk);
    model::set_std_console(model::Std::Input, true);
    run_module_starts();
    EXPECT_NE(StdOutput.handle, model::std_handle(model::Std::Output));
    const auto opens = model::calls_of(model::Op::CreateFile);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].name, "CONOUT$");
    put_bytes(StdOutput, reinterpret_cast<const std::uint8_t*>("shown"), 5);
    write_line_end(StdOutput);
    EXPECT_EQ(model::console_row(1).substr(0, 5), "shown");
    EXPECT_EQ(model::std_output(model::Std::Output), "");
}

TEST(ConsoleSetup, ASizeQueryThatFailsGives80By25) {
    test_support::make_world();
    model::set_console(Width, Height, {0, 0}, Attribute);
    model::set_std_console(model::Std::Output, true);
    model::inject_fault(model::Op::GetConsoleScreenBufferInfo, 2,
                        ErrorInvalidHandle);
    model::inject_fault(model::Op::GetConsoleScreenBufferInfo, 3,
                        ErrorInvalidHandle);
    run_module_starts();
    EXPECT_EQ(Console.WindowRight, 80);
    EXPECT_EQ(Console.WindowBottom, 25);
}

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
    GetParam().arrange();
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

INSTANTIATE_TEST_SUITE_P(
    Table, NoConsole,
    testing::Values(
        NoConsoleCase{"NoConsoleAtAll", [] {}, 1,
                      "No way to get the console handle\r\n", false},
        NoConsoleCase{"NoBufferInfo",
                      [] {
                          model::set_console(Width, Height, {0, 0}, 7);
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

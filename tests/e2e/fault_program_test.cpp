#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <ostream>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/report.h"
#include "tests/support/symbols.h"

namespace {

using namespace test_support;

// Where addr2line finds the fault program's debug information.
const Symbols FaultSymbols = {"addr2line", FAULT_PROGRAM};

ChildResult run_fault(const std::string& mode) {
    ChildPlan plan;
    plan.program = FAULT_PROGRAM;
    plan.arguments = {mode};
    // An unlimited stack would let the recursion run through memory.
    plan.stack_limit = 8ul << 20;
    // The run-time's console module needs a console.
    plan.session = Session::OwnTerminal;
    return run_child(plan);
}

struct ReportedFault {
    const char* mode;
    int number;
};

void PrintTo(const ReportedFault& fault, std::ostream* out) {
    *out << fault.mode;
}

class FaultReport : public testing::TestWithParam<ReportedFault> {};

// The report of a processor fault: the error line, the location repeated,
// the return locations of the active routines, an empty line; nothing else.
TEST_P(FaultReport, EndsTheRunWithItsNumber) {
    const ReportedFault fault = GetParam();
    const ChildResult run = run_fault(fault.mode);
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.exit_code, fault.number);
    const std::optional<Report> report = parse_report(run.output);
    ASSERT_TRUE(report) << "not a run-time error report: "
                        << testing::PrintToString(run.output);
    EXPECT_EQ(report->number, static_cast<std::uint32_t>(fault.number));
    EXPECT_NE(report->location, 0u);
    EXPECT_EQ(report->lines.front(), report->location);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultReport,
    testing::Values(ReportedFault{"divide", 200}, ReportedFault{"null", 216},
                    ReportedFault{"float", 200},
                    ReportedFault{"overflow", 202}),
    [](const testing::TestParamInfo<ReportedFault>& tested) {
        return std::string(tested.param.mode);
    });

TEST(FaultProgram, EndsNormallyWithoutOutput) {
    const ChildResult run = run_fault("ok");
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, "");
}

TEST(FaultProgram, PassesABreakpointOn) {
    const ChildResult run = run_fault("breakpoint");
    EXPECT_FALSE(run.exited) << describe(run);
    EXPECT_EQ(run.signal, SIGTRAP) << describe(run);
    EXPECT_EQ(run.output, "");
}

// The location of a processor fault is the faulting instruction itself; the
// backtrace goes on from the faulting routine's caller to program_entry.
TEST(FaultProgram, DivisionLocationNamesTheFaultingSource) {
    if (!on_path("addr2line")) {
        GTEST_SKIP() << "addr2line is not installed";
    }
    const ChildResult run = run_fault("divide");
    ASSERT_TRUE(run.exited) << describe(run);
    const std::optional<Report> report = parse_report(run.output);
    ASSERT_TRUE(report) << run.output;
    ASSERT_GE(report->lines.size(), 2u) << run.output;

    EXPECT_TRUE(
        in_source_file(FaultSymbols, report->location, "fault_program.cpp"));
    EXPECT_TRUE(in_source_file(FaultSymbols, report->lines[1] - 1,
                               "fault_program.cpp"));
    EXPECT_TRUE(in_source_file(FaultSymbols, report->lines.back() - 1,
                               "runtime/program_entry.cpp"));
}

}  // namespace

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/child_run.h"

namespace {

ChildRun run_fault(const std::string& mode) {
    ChildOptions options;
    options.arguments = {mode};
    // An unlimited stack would let the recursion run through memory.
    options.stack_limit = 8ul << 20;
    // The run-time's console module needs a console.
    options.console = true;
    return run_child(FAULT_PROGRAM, options);
}

// The report of a processor fault: the error line, the location repeated,
// the return locations of the active routines, an empty line.
const std::regex ReportShape(
    "Runtime error ([0-9]+) at 0x([0-9A-F]{8})\r\n"
    "  0x\\2\r\n"
    "((?:  0x[0-9A-F]{8}\r\n)*)"
    "\r\n");

struct ParsedReport {
    std::string number;
    unsigned location = 0;
    std::vector<unsigned> backtrace;
};

// Expects output to be exactly one report and takes it apart.
ParsedReport parse_report(const std::string& output) {
    ParsedReport report;
    std::smatch match;
    EXPECT_TRUE(std::regex_match(output, match, ReportShape))
        << "not a run-time error report: " << testing::PrintToString(output);
    if (match.empty()) {
        return report;
    }
    report.number = match[1];
    report.location = static_cast<unsigned>(std::stoul(match[2], nullptr, 16));
    const std::string frames = match[3];
    for (std::size_t at = 0; at < frames.size(); at += 14) {
        report.backtrace.push_back(static_cast<unsigned>(
            std::stoul(frames.substr(at + 4, 8), nullptr, 16)));
    }
    return report;
}

std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// The "file:line" that addr2line names for a location of the fault program.
std::optional<std::string> source_of(unsigned location) {
    return first_output_line({"addr2line", "-e", FAULT_PROGRAM, hex(location)});
}

bool names_file(const std::optional<std::string>& line,
                const std::string& file) {
    return line && line->find(file + ":") != std::string::npos;
}

struct ReportedFault {
    const char* mode;
    int number;
};

void PrintTo(const ReportedFault& fault, std::ostream* out) {
    *out << fault.mode;
}

class FaultReport : public testing::TestWithParam<ReportedFault> {};

TEST_P(FaultReport, EndsTheRunWithItsNumber) {
    const ReportedFault fault = GetParam();
    const ChildRun run = run_fault(fault.mode);
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.exit_code, fault.number);
    const std::string head =
        "Runtime error " + std::to_string(fault.number) + " at 0x";
    EXPECT_EQ(run.output.substr(0, head.size()), head);
    const ParsedReport report = parse_report(run.output);
    EXPECT_EQ(report.number, std::to_string(fault.number));
    EXPECT_NE(report.location, 0u);
    ASSERT_GE(run.output.size(), 4u);
    EXPECT_EQ(run.output.substr(run.output.size() - 4), "\r\n\r\n");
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
    const ChildRun run = run_fault("ok");
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, "");
}

TEST(FaultProgram, PassesABreakpointOn) {
    const ChildRun run = run_fault("breakpoint");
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
    const ChildRun run = run_fault("divide");
    ASSERT_TRUE(run.exited) << describe(run);
    const ParsedReport report = parse_report(run.output);
    ASSERT_FALSE(report.backtrace.empty()) << run.output;

    const auto fault_line = source_of(report.location);
    EXPECT_TRUE(names_file(fault_line, "fault_program.cpp"))
        << hex(report.location) << " -> " << fault_line.value_or("nothing");
    const auto caller_line = source_of(report.backtrace.front() - 1);
    EXPECT_TRUE(names_file(caller_line, "fault_program.cpp"))
        << hex(report.backtrace.front()) << " -> "
        << caller_line.value_or("nothing");
    const auto entry_line = source_of(report.backtrace.back() - 1);
    EXPECT_TRUE(names_file(entry_line, "runtime/program_entry.cpp"))
        << hex(report.backtrace.back()) << " -> "
        << entry_line.value_or("nothing");
}

}  // namespace

// The Windows product and the run-time's Windows probe under Wine: the
// shared table of whole runs, byte for byte, with every reported location
// named by addr2line; and what only the Windows programs show.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/batch_run_files.h"
#include "tests/support/child_process.h"
#include "tests/support/file_names.h"
#include "tests/support/files.h"
#include "tests/support/report.h"
#include "tests/support/symbols.h"
#include "tests/wine/wine_session.h"

namespace {

using namespace test_support;
using std::chrono::milliseconds;

// Where addr2line finds the programs' debug information.
const Symbols ExeSymbols = {ADDR2LINE, PRODUCT_EXE ".debug"};
const Symbols ProbeSymbols = {ADDR2LINE, PROBE_EXE};

class WineEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        std::string failure;
        ASSERT_TRUE(wine::session().start(&failure)) << failure;
    }
    void TearDown() override { wine::session().stop(); }
};

const testing::Environment* const Environment =
    testing::AddGlobalTestEnvironment(new WineEnvironment);

// Each case starts with drive G: mapped and empty.
class WineDrive {
  protected:
    static void empty_drive() {
        wine::session().clear_drive();
        wine::session().map_drive(true);
    }
};

class WineRun : public testing::TestWithParam<BatchRun>, public WineDrive {
  protected:
    void SetUp() override { empty_drive(); }
    void TearDown() override { wine::session().map_drive(true); }
};

TEST_P(WineRun, EndsAsTheTableSays) {
    const BatchRun& run = GetParam();
    if (run.drive.results_read_only &&
        !wine::session().enforces_permissions()) {
        GTEST_SKIP() << wine::session().permissions_note();
    }
    lay_out(run.drive, wine::session().drive());
    wine::session().map_drive(run.drive.mapped);
    std::unique_ptr<Child> holder;
    if (run.drive.results_held) {
        const std::string name = std::string("G:\\") + run.drive.folder + "\\" +
                                 run.drive.results_name;
        holder = wine::session().start_helper({HOLDER_EXE, name});
        ASSERT_TRUE(holder->wait_for_output("holding", milliseconds(30000)))
            << describe(holder->finish()) << ": " << holder->output();
    }
    wine::TerminalOptions options;
    options.console = run.console;
    if (run.exit_code == 0) {
        options.enter_after = milliseconds(1500);
    }
    const ChildResult result =
        wine::session().run_on_terminal({PRODUCT_EXE}, options);
    if (holder != nullptr) {
        const ChildResult held = holder->finish();
        EXPECT_TRUE(held.exited && held.exit_code == 0) << describe(held);
    }
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(result.exit_code, run.exit_code);
    Report report;
    const testing::AssertionResult output =
        output_as_expected(run, result.output, &report);
    EXPECT_TRUE(output);
    EXPECT_EQ(result.error, run.std_error);
    EXPECT_TRUE(results_as_expected(run, wine::session().drive()));
    if (run.failing_call != nullptr && output) {
        EXPECT_TRUE(report_names_its_code(ExeSymbols, run, report));
    }
    if (options.enter_after) {
        // It was still waiting when Enter came.
        EXPECT_GE(result.duration, *options.enter_after);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, WineRun, testing::ValuesIn(BatchRuns), run_name);

// What the product shows only under Wine; drive G: holds an empty
// G:\Program.
class WineProduct : public testing::Test, public WineDrive {
  protected:
    void SetUp() override {
        empty_drive();
        std::filesystem::create_directory(wine::session().drive() /
                                          test_support::ProgramFolder);
    }

    static ChildResult run_product(const wine::TerminalOptions& options = {}) {
        return wine::session().run_on_terminal({PRODUCT_EXE}, options);
    }
};

// The system entries module looks up its entry in kernel32 and frees the
// library at its stop, which an error's exit runs too. Wine's relay trace
// shows the calls; the product's thread is the one whose first call from
// the image is program_entry's, installing the filter. (Wine's own
// background programs load at the same base.)
TEST_F(WineProduct, TheSystemLibraryIsLookedUpAndFreed) {
    wine::TerminalOptions options;
    options.environment = {"WINEDEBUG=-all,+relay"};
    const ChildResult run = run_product(options);
    EXPECT_EQ(run.exit_code, 2);
    const std::regex call(
        R"(^([0-9a-f]{4}):Call KERNEL32\.(\w+)\((.*)\) ret=0040[0-9a-f]{4}$)");
    const std::regex loaded(
        R"(^([0-9a-f]{4}):Ret  KERNEL32\.LoadLibraryA\(\) retval=([0-9a-f]{8}))");
    std::string thread;
    std::vector<std::string> calls;
    std::string module = "?";
    std::istringstream lines(run.error);
    for (std::string line; std::getline(lines, line);) {
        // The trace is long, and a regular expression slow without
        // optimisation: only KERNEL32's lines can match.
        if (line.find("KERNEL32.") == std::string::npos) {
            continue;
        }
        std::smatch match;
        if (std::regex_search(line, match, loaded) && match[1] == thread) {
            module = match[2];
        } else if (std::regex_search(line, match, call)) {
            const std::string name = match[2];
            if (thread.empty() && name == "SetUnhandledExceptionFilter") {
                thread = match[1];
            }
            if (match[1] == thread && name != "SetUnhandledExceptionFilter") {
                calls.push_back(name + "(" + match[3].str() + ")");
            }
        }
    }
    // Module 3 starts after the standard handles are taken and stops after
    // the failed open, before the report.
    const auto index_of = [&calls](const std::string& start) {
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].rfind(start, 0) == 0) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    const int version = index_of("GetVersionExA(");
    const int load = index_of("LoadLibraryA(");
    const int lookup = index_of("GetProcAddress(");
    const int opening = index_of("CreateFileA(");
    const int release = index_of("FreeLibrary(");
    const int report = index_of("WriteFile(");
    for (int index : {version, load, lookup, opening, release, report}) {
        ASSERT_GE(index, 0) << run.error.substr(0, 2000);
    }
    EXPECT_EQ(load, version + 1);
    EXPECT_EQ(lookup, load + 1);
    EXPECT_GT(opening, lookup);
    EXPECT_GT(release, opening);
    EXPECT_GT(report, release);
    EXPECT_NE(calls[load].find(" \"kernel32\")"), std::string::npos)
        << calls[load];
    EXPECT_EQ(calls[lookup].rfind("GetProcAddress(" + module + ",", 0), 0u)
        << calls[lookup];
    EXPECT_NE(calls[lookup].find(" \"GetDiskFreeSpaceExA\")"),
              std::string::npos)
        << calls[lookup];
    EXPECT_EQ(calls[release], "FreeLibrary(" + module + ")");
    EXPECT_EQ(calls.back(), "ExitProcess(00000002)");
}

// On the console itself the report is the same text; Wine's console adds
// only its cursor sequences around each write.
TEST_F(WineProduct, TheReportShowsOnTheConsole) {
    wine::TerminalOptions options;
    options.output_to_terminal = true;
    const ChildResult run = run_product(options);
    EXPECT_EQ(run.exit_code, 2);
    std::string shown = run.terminal;
    for (const std::string& sequence :
         std::vector<std::string>{"\x1b[?25l", "\x1b[?25h"}) {
        for (std::size_t at = shown.find(sequence); at != std::string::npos;
             at = shown.find(sequence)) {
            shown.erase(at, sequence.size());
        }
    }
    const std::size_t start = shown.find("Runtime error");
    ASSERT_NE(start, std::string::npos) << run.terminal;
    const std::optional<Report> report = parse_report(shown.substr(start));
    ASSERT_TRUE(report) << run.terminal;
    EXPECT_EQ(report->number, 2u);
    EXPECT_EQ(report->lines.size(), 2u);
}

// The user's README.txt shows the report of a missing data file as the
// program beside it in the zip writes it, addresses included.
TEST_F(WineProduct, TheReadmeShowsItsReport) {
    const ChildResult run = run_product();
    EXPECT_EQ(run.exit_code, 2);
    const std::optional<Report> report = parse_report(run.output);
    ASSERT_TRUE(report) << run.output;
    const std::optional<std::string> readme = read_file(README_TXT);
    ASSERT_TRUE(readme.has_value()) << README_TXT;
    // Indented by two blanks, without the empty line that ends it.
    std::string example;
    std::istringstream lines(report->text());
    for (std::string line; std::getline(lines, line) && line != "\r";) {
        example += "  " + line + "\n";
    }
    EXPECT_NE(readme->find(example), std::string::npos)
        << "README.txt (from packaging/README.txt.in) should show:\n"
        << example;
}

// The probe: the run-time without the batch, committing one fault.
struct FaultCase {
    const char* mode;
    int exit_code;
    const char* faulting_function;
};

class WineFault : public testing::TestWithParam<FaultCase> {};

TEST_P(WineFault, TheFilterEndsTheRunWithTheRunTimeError) {
    const FaultCase& c = GetParam();
    const ChildResult run =
        wine::session().run_on_terminal({PROBE_EXE, c.mode});
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, c.exit_code);
    const std::optional<Report> report = parse_report(run.output);
    ASSERT_TRUE(report) << run.output;
    EXPECT_EQ(report->number, static_cast<unsigned>(c.exit_code));
    // The faulting instruction itself, then the walk from its frame.
    ASSERT_EQ(report->lines.size(), 3u) << run.output;
    EXPECT_EQ(report->lines[0], report->location);
    EXPECT_TRUE(
        in_function(ProbeSymbols, report->location, c.faulting_function));
    EXPECT_TRUE(
        in_function(ProbeSymbols, report->lines[1] - 1, "main_routine"));
    EXPECT_TRUE(
        in_function(ProbeSymbols, report->lines[2] - 1, "program_entry"));
}

INSTANTIATE_TEST_SUITE_P(
    Probe, WineFault,
    testing::Values(FaultCase{"divide", 200, "divide_by_zero"},
                    FaultCase{"access", 216, "write_through_null"},
                    FaultCase{"float", 200, "divide_float_by_zero"}),
    [](const testing::TestParamInfo<FaultCase>& param_info) {
        return std::string(param_info.param.mode);
    });

// The report's first line end runs the probe's hook: it shows the x87 state
// there and adds 1 + 1, which a pending x87 exception would have stopped.
TEST(WineFaultState, TheX87IsResetBeforeTheReport) {
    const ChildResult run =
        wine::session().run_on_terminal({PROBE_EXE, "float"});
    EXPECT_EQ(run.exit_code, 200);
    unsigned control = 0;
    unsigned status = 0;
    unsigned sum = 0;
    ASSERT_EQ(
        std::sscanf(run.error.c_str(), "x87 control %4X status %4X sum %u\r\n",
                    &control, &status, &sum),
        3)
        << run.error;
    // Bit 6 is reserved and reads as 1.
    EXPECT_EQ(control | 0x40, 0x1332u | 0x40);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(sum, 2u);
    EXPECT_EQ(run.error.size(), 36u) << run.error;
}

TEST(WineFaultState, ABreakpointIsPassedOnWithoutAReport) {
    const ChildResult run =
        wine::session().run_on_terminal({PROBE_EXE, "breakpoint"});
    EXPECT_FALSE(run.timed_out);
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.exit_code, 99);  // the probe's "no fault happened"
    EXPECT_EQ(run.output.find("Runtime error"), std::string::npos)
        << run.output;
}

TEST(WineFaultState, WithoutAFaultTheProbeEndsNormally) {
    const ChildResult run =
        wine::session().run_on_terminal({PROBE_EXE, "none"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, "");
}

}  // namespace

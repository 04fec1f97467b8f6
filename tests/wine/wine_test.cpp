// The Windows product and the run-time's Windows probe under Wine: exit
// codes, standard output and the results file, byte for byte, with every
// reported location named by addr2line.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/wine/wine_session.h"

namespace {

using std::chrono::milliseconds;

const std::string ResultsName = "G:\\Program\\vysledky.dat";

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

std::string hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

// "Runtime error N at 0xL", the backtrace's "  0x..." lines, an empty line;
// every line ends with CR LF and nothing else is there.
struct Report {
    unsigned number = 0;
    std::uint32_t location = 0;
    std::vector<std::uint32_t> lines;

    std::string text() const {
        std::string result = "Runtime error " + std::to_string(number) +
                             " at 0x" + hex8(location) + "\r\n";
        for (std::uint32_t line : lines) {
            result += "  0x" + hex8(line) + "\r\n";
        }
        return result + "\r\n";
    }
};

std::optional<Report> parse_report(const std::string& text) {
    Report report;
    unsigned location = 0;
    int consumed = 0;
    if (std::sscanf(text.c_str(), "Runtime error %u at 0x%8X%n", &report.number,
                    &location, &consumed) != 2) {
        return std::nullopt;
    }
    report.location = location;
    std::size_t at = static_cast<std::size_t>(consumed) + 2;  // CR LF
    while (text.compare(at, 4, "  0x") == 0 && at + 14 <= text.size()) {
        report.lines.push_back(static_cast<std::uint32_t>(
            std::stoul(text.substr(at + 4, 8), nullptr, 16)));
        at += 14;
    }
    // Rebuilt from what was read, it must be the text exactly.
    if (report.text() != text) {
        return std::nullopt;
    }
    return report;
}

// A function's name without its namespaces and parameters. addr2line on a
// 32-bit PE program drops the leading underscore of a mangled name
// ("Z12main_routinev"), so it cannot demangle it itself.
std::string plain_name(const std::string& name) {
    std::string result = name;
    for (const std::string& mangled : {name, "_" + name}) {
        int status = -1;
        char* text =
            abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
        if (status == 0 && text != nullptr) {
            result = text;
            std::free(text);
            break;
        }
        std::free(text);
    }
    result = result.substr(0, result.find('('));
    const std::size_t scope = result.rfind("::");
    return scope == std::string::npos ? result : result.substr(scope + 2);
}

// The functions addr2line names for an address of a Windows program, the
// innermost inlined one first.
std::vector<std::string> functions_at(const std::string& program,
                                      std::uint32_t address) {
    int code = -1;
    const std::string output = wine::run_command(
        {ADDR2LINE, "-f", "-i", "-e", program, "0x" + hex8(address)}, {},
        milliseconds(30000), &code);
    std::vector<std::string> functions;
    std::istringstream lines(output);
    std::string function;
    std::string place;
    while (std::getline(lines, function) && std::getline(lines, place)) {
        functions.push_back(plain_name(function));
    }
    return functions;
}

// True when the code at `address` belongs to `function` (maybe inlined into
// it). A return location names the call before it.
testing::AssertionResult in_function(const std::string& program,
                                     std::uint32_t address,
                                     const std::string& function) {
    const std::vector<std::string> found = functions_at(program, address);
    for (const std::string& name : found) {
        if (name == function) {
            return testing::AssertionSuccess();
        }
    }
    std::string all;
    for (const std::string& name : found) {
        all += " [" + name + "]";
    }
    return testing::AssertionFailure() << "0x" << hex8(address) << " lies in"
                                       << all << ", not in " << function;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in),
                       std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Each case starts with drive G: mapped to an empty G:\Program.
class WineProduct : public testing::Test {
  protected:
    void SetUp() override {
        std::error_code ignored;
        for (const auto& entry :
             std::filesystem::directory_iterator(wine::session().drive())) {
            std::filesystem::permissions(
                entry.path(), std::filesystem::perms::owner_all,
                std::filesystem::perm_options::add, ignored);
            std::filesystem::remove_all(entry.path());
        }
        std::filesystem::create_directory(program_folder());
        wine::session().map_drive(true);
    }

    static std::filesystem::path program_folder() {
        return std::filesystem::path(wine::session().drive()) / "Program";
    }
    static std::filesystem::path data_path() {
        return program_folder() / "cinitele.dat";
    }
    static std::filesystem::path results_path() {
        return program_folder() / "vysledky.dat";
    }

    static wine::Run run_product(const wine::TerminalOptions& options = {}) {
        return wine::session().run_on_terminal({PRODUCT_EXE}, options);
    }

    // A run that ends with the report of a failed file operation: the
    // location just after the call in the main routine that found it, and
    // the main routine's return into program_entry.
    static void expect_file_error_report(const wine::Run& run,
                                         unsigned number) {
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, static_cast<int>(number));
        const std::optional<Report> report = parse_report(run.std_output);
        ASSERT_TRUE(report) << run.std_output;
        EXPECT_EQ(report->number, number);
        ASSERT_EQ(report->lines.size(), 2u) << run.std_output;
        EXPECT_EQ(report->lines[0], report->location);
        EXPECT_TRUE(in_function(PRODUCT_EXE ".debug", report->location - 1,
                                "main_routine"));
        EXPECT_TRUE(in_function(PRODUCT_EXE ".debug", report->lines[1] - 1,
                                "program_entry"));
    }
};

TEST_F(WineProduct, MultipliesThePairsAndWaitsForEnter) {
    write_file(data_path(),
               "9 9\r\n65536 65536\r\n-7 8\n$10 %101\r2147483647 2\r\n");
    wine::TerminalOptions options;
    options.enter_after = milliseconds(1500);
    const wine::Run run = run_product(options);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.std_output, "");
    EXPECT_EQ(read_file(results_path()), "0\r\n-56\r\n80\r\n-2\r\n");
    // It was still waiting when Enter came.
    EXPECT_GE(run.duration, options.enter_after);
}

TEST_F(WineProduct, MissingDataFileEndsWithError2) {
    write_file(results_path(), "earlier\r\n");
    const wine::Run run = run_product();
    expect_file_error_report(run, 2);
    EXPECT_EQ(read_file(results_path()), "earlier\r\n");
}

TEST_F(WineProduct, MissingDriveEndsWithError3) {
    wine::session().map_drive(false);
    const wine::Run run = run_product();
    wine::session().map_drive(true);
    expect_file_error_report(run, 3);
}

TEST_F(WineProduct, FolderInPlaceOfTheDataFileEndsWithError5) {
    std::filesystem::create_directory(data_path());
    const wine::Run run = run_product();
    expect_file_error_report(run, 5);
    EXPECT_FALSE(std::filesystem::exists(results_path()));
}

TEST_F(WineProduct, ReadOnlyResultsFileEndsWithError5AndStaysAsItWas) {
    if (!wine::session().enforces_permissions()) {
        GTEST_SKIP() << wine::session().permissions_note();
    }
    write_file(data_path(), "1 2\r\n3 4\r\n");
    write_file(results_path(), "old\r\n");
    std::filesystem::permissions(results_path(),
                                 std::filesystem::perms::owner_read |
                                     std::filesystem::perms::group_read |
                                     std::filesystem::perms::others_read);
    const wine::Run run = run_product();
    expect_file_error_report(run, 5);
    EXPECT_EQ(read_file(results_path()), "old\r\n");
}

TEST_F(WineProduct, ResultsFileHeldByAnotherProcessEndsWithError5) {
    write_file(data_path(), "1 2\r\n3 4\r\n");
    write_file(results_path(), "held\r\n");
    wine::Helper holder =
        wine::session().start_helper({HOLDER_EXE, ResultsName});
    std::string said;
    const bool holding = wine::session().wait_for_output(
        holder, "holding", milliseconds(30000), &said);
    wine::Run run;
    if (holding) {
        run = run_product();
    }
    EXPECT_EQ(wine::session().finish(holder, milliseconds(30000)), 0);
    ASSERT_TRUE(holding) << said;
    expect_file_error_report(run, 5);
    EXPECT_EQ(read_file(results_path()), "held\r\n");
}

TEST_F(WineProduct, MoreThanTwentyLinesEndWithError201AndAnEmptyResultsFile) {
    std::string data;
    for (int line = 1; line <= 21; ++line) {
        data += std::to_string(line) + " 2\r\n";
    }
    write_file(data_path(), data);
    const wine::Run run = run_product();
    EXPECT_EQ(run.exit_code, 201);
    const std::optional<Report> report = parse_report(run.std_output);
    ASSERT_TRUE(report) << run.std_output;
    EXPECT_EQ(report->number, 201u);
    ASSERT_EQ(report->lines.size(), 2u);
    EXPECT_TRUE(in_function(PRODUCT_EXE ".debug", report->location - 1,
                            "main_routine"));
    EXPECT_TRUE(in_function(PRODUCT_EXE ".debug", report->lines[1] - 1,
                            "program_entry"));
    EXPECT_EQ(read_file(results_path()), "");
}

// The system entries module looks up its entry in kernel32 and frees the
// library at its stop, which an error's exit runs too. Wine's relay trace
// shows the calls; the product's thread is the one whose first call from
// the image is program_entry's, installing the filter. (Wine's own
// background programs load at the same base.)
TEST_F(WineProduct, TheSystemLibraryIsLookedUpAndFreed) {
    wine::TerminalOptions options;
    options.environment = {"WINEDEBUG=-all,+relay"};
    const wine::Run run = run_product(options);
    EXPECT_EQ(run.exit_code, 2);
    const std::regex call(
        R"(^([0-9a-f]{4}):Call KERNEL32\.(\w+)\((.*)\) ret=0040[0-9a-f]{4}$)");
    const std::regex loaded(
        R"(^([0-9a-f]{4}):Ret  KERNEL32\.LoadLibraryA\(\) retval=([0-9a-f]{8}))");
    std::string thread;
    std::vector<std::string> calls;
    std::string module = "?";
    std::istringstream lines(run.std_error);
    for (std::string line; std::getline(lines, line);) {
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
        ASSERT_GE(index, 0) << run.std_error.substr(0, 2000);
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
    const wine::Run run = run_product(options);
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

// The probe: the run-time without the batch, committing one fault.
struct FaultCase {
    const char* mode;
    int exit_code;
    const char* faulting_function;
};

class WineFault : public testing::TestWithParam<FaultCase> {};

TEST_P(WineFault, TheFilterEndsTheRunWithTheRunTimeError) {
    const FaultCase& c = GetParam();
    const wine::Run run = wine::session().run_on_terminal({PROBE_EXE, c.mode});
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, c.exit_code);
    const std::optional<Report> report = parse_report(run.std_output);
    ASSERT_TRUE(report) << run.std_output;
    EXPECT_EQ(report->number, static_cast<unsigned>(c.exit_code));
    // The faulting instruction itself, then the walk from its frame.
    ASSERT_EQ(report->lines.size(), 3u) << run.std_output;
    EXPECT_EQ(report->lines[0], report->location);
    EXPECT_TRUE(in_function(PROBE_EXE, report->location, c.faulting_function));
    EXPECT_TRUE(in_function(PROBE_EXE, report->lines[1] - 1, "main_routine"));
    EXPECT_TRUE(in_function(PROBE_EXE, report->lines[2] - 1, "program_entry"));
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
    const wine::Run run = wine::session().run_on_terminal({PROBE_EXE, "float"});
    EXPECT_EQ(run.exit_code, 200);
    unsigned control = 0;
    unsigned status = 0;
    unsigned sum = 0;
    ASSERT_EQ(std::sscanf(run.std_error.c_str(),
                          "x87 control %4X status %4X sum %u\r\n", &control,
                          &status, &sum),
              3)
        << run.std_error;
    // Bit 6 is reserved and reads as 1.
    EXPECT_EQ(control | 0x40, 0x1332u | 0x40);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(sum, 2u);
    EXPECT_EQ(run.std_error.size(), 36u) << run.std_error;
}

TEST(WineFaultState, ABreakpointIsPassedOnWithoutAReport) {
    const wine::Run run =
        wine::session().run_on_terminal({PROBE_EXE, "breakpoint"});
    EXPECT_FALSE(run.timed_out);
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.exit_code, 99);  // the probe's "no fault happened"
    EXPECT_EQ(run.std_output.find("Runtime error"), std::string::npos)
        << run.std_output;
}

TEST(WineFaultState, WithoutAFaultTheProbeEndsNormally) {
    const wine::Run run = wine::session().run_on_terminal({PROBE_EXE, "none"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.std_output, "");
}

}  // namespace

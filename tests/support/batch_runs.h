// Whole runs of the product on drive G:, as one table that every suite
// runs in its own way (the Linux program, or the Windows program under
// Wine): how the drive is laid out, and what the run must leave behind.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/report.h"
#include "tests/support/symbols.h"

namespace test_support {

// What drive G: holds when the run starts.
struct DriveSetup {
    bool mapped = true;                      // G: exists at all
    const char* folder = "Program";          // spelled so on disk
    const char* data_name = "cinitele.dat";  // spelled so on disk
    std::optional<std::string> data = {};    // nullopt: no data file
    bool data_is_folder = false;             // a folder in its place
    const char* results_name = "vysledky.dat";
    std::optional<std::string> results = {};  // a results file there before
    bool results_read_only = false;
    // Another process holds the results file open without sharing.
    bool results_held = false;
};

enum class ResultsAfter { Absent, Unchanged, Exactly };

struct BatchRun {
    const char* name = "";
    DriveSetup drive = {};
    // Standard input when the suite has no keyboard to type Enter at;
    // nullptr: /dev/null. The final wait ends at a line end or the end.
    const char* input = nullptr;
    // False: no terminal anywhere, so no console can be reached.
    bool console = true;
    int exit_code = 0;
    // The statement of the main routine that the run-time error report
    // names; nullptr: standard output stays empty.
    const char* failing_call = nullptr;
    ResultsAfter results_after = ResultsAfter::Exactly;
    std::string results = {};    // with ResultsAfter::Exactly
    std::string std_error = {};  // all of standard error
};

extern const std::vector<BatchRun> BatchRuns;

void PrintTo(const BatchRun& run, std::ostream* out);
std::string run_name(const testing::TestParamInfo<BatchRun>& info);

// The folder G:\Program on disk, and the results file in it.
std::filesystem::path program_folder(const DriveSetup& drive,
                                     const std::filesystem::path& root);
std::filesystem::path results_file(const DriveSetup& drive,
                                   const std::filesystem::path& root);

// Lays out the drive's files under `root`, the folder G: stands for.
// Mapping the drive and holding the results file are the suite's own.
void lay_out(const DriveSetup& drive, const std::filesystem::path& root);

// The results file (and, after a normal end, the folder) as the row says.
testing::AssertionResult results_as_expected(const BatchRun& run,
                                             const std::filesystem::path& root);

// Standard output: empty, or exactly the report of a failed statement of
// the main routine (its location twice, then the return into
// program_entry), which goes to *report.
testing::AssertionResult output_as_expected(const BatchRun& run,
                                            const std::string& output,
                                            Report* report);

// addr2line names the failing statement for the report's location and
// program_entry's source for its last line.
testing::AssertionResult report_names_its_code(const Symbols& symbols,
                                               const BatchRun& run,
                                               const Report& report);

}  // namespace test_support

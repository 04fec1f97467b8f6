// Whole runs of the product on drive G:, as one table that every suite
// runs in its own way (the program over the in-memory model, the Linux
// program, or the Windows program under Wine): how the drive is laid out,
// and what the run must leave behind. Laying the drive out is each suite's
// own (batch_run_files.h for real folders); the verdicts here take what
// the suite found.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/file_names.h"
#include "tests/support/report.h"

namespace test_support {

// What drive G: holds when the run starts.
struct DriveSetup {
    bool mapped = true;                               // G: exists at all
    std::string folder = std::string(ProgramFolder);  // spelled so on disk
    std::string data_name = std::string(DataName);    // spelled so on disk
    std::optional<std::string> data = {};             // nullopt: no data file
    bool data_is_folder = false;                      // a folder in its place
    std::string results_name = std::string(ResultsName);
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
    // names (one of the *Call texts below); nullptr: standard output stays
    // empty.
    const char* failing_call = nullptr;
    ResultsAfter results_after = ResultsAfter::Exactly;
    std::string results = {};    // with ResultsAfter::Exactly
    std::string std_error = {};  // all of standard error
};

extern const std::vector<BatchRun> BatchRuns;

// The statements of the main routine that the rows' reports name.
inline constexpr const char* OpenDataCall = "open_for_reading(b.data_channel);";
inline constexpr const char* OpenResultsCall =
    "open_for_writing(b.results_channel);";
inline constexpr const char* TooManyLinesCall =
    "raise_run_error(TooManyDataLines);";

void PrintTo(const BatchRun& run, std::ostream* out);
std::string run_name(const testing::TestParamInfo<BatchRun>& info);

// The results file as the row says: `results` is what it holds after the
// run (nullopt: there is none), `folder_names` the names in G:\Program then,
// which after a normal end are the data file's and the results file's only.
testing::AssertionResult results_as_expected(
    const BatchRun& run, const std::optional<std::string>& results,
    const std::vector<std::string>& folder_names);

// Standard output: empty, or exactly the report of a failed statement of
// the main routine (its location twice, then the return into
// program_entry), which goes to *report.
testing::AssertionResult output_as_expected(const BatchRun& run,
                                            const std::string& output,
                                            Report* report);

}  // namespace test_support

/*
 * Holds the table of whole runs and the checks a suite applies to what a run left behind. A row
 * gives the drive's layout, the input and the expected outcome; the suite lays that out, runs the
 * program in its own way and hands back the results file's content, the folder's names and
 * standard output. The checks touch no files themselves: they compare those values with the row
 * and return a gtest result that carries the difference. The row's results_after picks how the
 * results file is judged, and failing_call decides whether a report is due.
 */
#include "tests/support/batch_runs.h"

#include <algorithm>

namespace test_support {

namespace {

// Rows copy this text into their drive, so it must stay defined above BatchRuns: objects at
// namespace scope in one source file are initialised from top to bottom.
const std::string OldResults = "41\r\n42\r\n";

// "n n" lines for 1..count.
std::string square_lines(int count) {
    std::string text;
    for (int n = 1; n <= count; ++n) {
        text += std::to_string(n) + " " + std::to_string(n) + "\n";
    }
    return text;
}

// The products of square_lines(count), from line 2 on.
std::string square_results(int count) {
    std::string text;
    for (int n = 2; n <= count; ++n) {
        text += std::to_string(n * n) + "\r\n";
    }
    return text;
}

}  // namespace

// Expected products are 32-bit signed: 2147488281 - 4294967296 = -2147479015, and 10000000000 - 2
// * 4294967296 = 1410065408. In MixedLineEndsAndBases 65536 * 65536 wraps to 0, $10 * %101 is 16 *
// 5 = 80, and 2147483647 * 2 wraps to -2. The data "0 0\n2 5" shows that a last line without a
// line end still counts. TwentyLines and TwentyOneLines sit on either side of the line limit.
// Where a row has a failing_call, its exit_code is also the error number that the report must
// show.
const std::vector<BatchRun> BatchRuns = {
    // Runs that end normally: the products of line 2 on. 46341 * 46341 =
    // 2147488281 and 10^10 wrap; line 1 never shows.
    {.name = "Normal",
     .drive = {.data = "7 8\n3 4\n-5 6\n46341 46341\n100000 100000\n"},
     .input = "\n",
     .results = "12\r\n-30\r\n-2147479015\r\n1410065408\r\n"},
    {.name = "MixedLineEndsAndBases",
     .drive = {.data =
                   "9 9\r\n65536 65536\r\n-7 8\n$10 %101\r2147483647 2\r\n"},
     .input = "\n",
     .results = "0\r\n-56\r\n80\r\n-2\r\n"},
    {.name = "OtherCaseOnDisk",
     .drive = {.folder = in_other_case(ProgramFolder),
               .data_name = in_other_case(DataName),
               .data = "1 1\r\n2 3\r\n-4 -4\r\n",
               .results_name = in_other_case(ResultsName),
               .results = "old\r\nold\r\nold\r\n"},
     .results = "6\r\n16\r\n"},
    {.name = "LongerResultsFileIsReplaced",
     .drive = {.data = "0 0\n2 5", .results = "123456789\r\n123456789\r\n"},
     .input = "\n",
     .results = "10\r\n"},
    {.name = "EmptyData", .drive = {.data = ""}},
    {.name = "TwentyLines",
     .drive = {.data = square_lines(20)},
     .input = "\n",
     .results = square_results(20)},

    // Runs that end with a run-time error report.
    {.name = "DataMissing",
     .exit_code = 2,
     .failing_call = OpenDataCall,
     .results_after = ResultsAfter::Absent},
    {.name = "DataMissingResultsKept",
     .drive = {.results = OldResults},
     .exit_code = 2,
     .failing_call = OpenDataCall,
     .results_after = ResultsAfter::Unchanged},
    {.name = "DriveMissing",
     .drive = {.mapped = false, .data = "1 1\n2 2\n", .results = OldResults},
     .exit_code = 3,
     .failing_call = OpenDataCall,
     .results_after = ResultsAfter::Unchanged},
    {.name = "FolderMissing",
     .drive = {.folder = "Other", .data = "1 1\n2 2\n"},
     .exit_code = 3,
     .failing_call = OpenDataCall,
     .results_after = ResultsAfter::Absent},
    {.name = "FolderInPlaceOfTheDataFile",
     .drive = {.data_is_folder = true},
     .exit_code = 5,
     .failing_call = OpenDataCall,
     .results_after = ResultsAfter::Absent},
    {.name = "ResultsReadOnly",
     .drive = {.data = "1 1\n2 2\n",
               .results = OldResults,
               .results_read_only = true},
     .exit_code = 5,
     .failing_call = OpenResultsCall,
     .results_after = ResultsAfter::Unchanged},
    {.name = "ResultsHeldByAnotherProcess",
     .drive = {.data = "1 1\n2 2\n",
               .results = OldResults,
               .results_held = true},
     .exit_code = 5,
     .failing_call = OpenResultsCall,
     .results_after = ResultsAfter::Unchanged},
    {.name = "TwentyOneLines",
     .drive = {.data = square_lines(21), .results = OldResults},
     .exit_code = 201,
     .failing_call = TooManyLinesCall,
     .results = ""},

    // No console: the run ends at start-up, before the batch.
    {.name = "NoConsole",
     .drive = {.data = "1 1\r\n2 3\r\n"},
     .console = false,
     .exit_code = 1,
     .results_after = ResultsAfter::Absent,
     .std_error = "No way to get the console handle\r\n"},
};

// gtest finds this overload through the argument's namespace and prints a failing row by its name
// instead of dumping its bytes.
void PrintTo(const BatchRun& run, std::ostream* out) {
    *out << run.name;
}

// The row's name becomes part of the test's name, so gtest needs it to be unique in the table and
// made of letters and digits.
std::string run_name(const testing::TestParamInfo<BatchRun>& info) {
    return info.param.name;
}

testing::AssertionResult results_as_expected(
    const BatchRun& run, const std::optional<std::string>& results,
    const std::vector<std::string>& folder_names) {
    switch (run.results_after) {
        case ResultsAfter::Absent:
            // Tests whether there is a file at all, so an empty results file fails here too.
            if (results) {
                return testing::AssertionFailure()
                       << "the results file exists, holding "
                       << testing::PrintToString(*results);
            }
            return testing::AssertionSuccess();
        case ResultsAfter::Unchanged:
            // Compares two optionals: a file that vanished differs from one that was there before,
            // even if that one was empty.
            if (results != run.drive.results) {
                return testing::AssertionFailure()
                       << "the results file holds "
                       << testing::PrintToString(results) << ", not as before "
                       << testing::PrintToString(run.drive.results);
            }
            return testing::AssertionSuccess();
        case ResultsAfter::Exactly:
            break;
    }
    // A missing file is unequal to any text, so a row that expects "" still requires the file to
    // exist, as TwentyOneLines does after its old results are gone.
    if (results != run.results) {
        return testing::AssertionFailure()
               << "the results file holds " << testing::PrintToString(results)
               << ", not " << testing::PrintToString(run.results);
    }
    if (run.exit_code == 0) {
        // Nothing else is made or left in the folder.
        std::vector<std::string> expected = {run.drive.data_name,
                                             run.drive.results_name};
        // folder_names is compared as it comes, so the caller must pass it in the same ascending
        // byte order.
        std::sort(expected.begin(), expected.end());
        if (folder_names != expected) {
            return testing::AssertionFailure()
                   << "the folder holds "
                   << testing::PrintToString(folder_names);
        }
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult output_as_expected(const BatchRun& run,
                                            const std::string& output,
                                            Report* report) {
    // Goes by failing_call and not by the exit code: NoConsole ends with code 1 but must still
    // leave standard output empty. *report stays untouched on this path.
    if (run.failing_call == nullptr) {
        if (!output.empty()) {
            return testing::AssertionFailure()
                   << "standard output holds "
                   << testing::PrintToString(output);
        }
        return testing::AssertionSuccess();
    }
    const std::optional<Report> parsed = parse_report(output);
    if (!parsed) {
        return testing::AssertionFailure()
               << "not a report: " << testing::PrintToString(output);
    }
    *report = *parsed;
    // The error's location, then the walk's one line: the main routine's
    // return into program_entry.
    if (parsed->number != static_cast<std::uint32_t>(run.exit_code) ||
        parsed->lines.size() != 2 || parsed->lines[0] != parsed->location ||
        parsed->lines[1] == parsed->location) {
        // *report is already filled when this fails. The condition tests the number of lines
        // before it reads lines[0] and lines[1], so a shorter report fails without an access out
        // of range.
        return testing::AssertionFailure()
               << "not the report of error " << run.exit_code
               << " in the main routine: " << testing::PrintToString(output);
    }
    return testing::AssertionSuccess();
}

}  // namespace test_support

/*
 * Plays whole runs of the program against the platform model and compares what each one leaves
 * behind: exit code, output, results file, open handles and the calls it made. A test first lays
 * out the model's world, then adds files or faults to it, and only then calls run_program. The
 * model's call log and the global Batch still hold that run's values afterwards, so the checks
 * read them before the next world is made. Clean runs cover parsing and arithmetic; failing runs
 * are checked through the parsed report, whose locations are matched against the routines'
 * addresses.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "platform/model/model.h"
#include "runtime/runtime.h"
#include "tests/support/batch_run_model.h"
#include "tests/support/batch_runs.h"
#include "tests/support/program_state.h"
#include "tests/support/report.h"

using test_support::BatchRun;
using test_support::DataPath;
using test_support::ResultsPath;

namespace {

// Puts a routine's address through the same conversion as the reports' locations, so that the two
// can be compared as 32-bit numbers.
std::uint32_t location_of(void (*routine)()) {
    return os_code_location(reinterpret_cast<std::uintptr_t>(routine));
}

// A location inside the routine that starts at `start`.
bool within(std::uint32_t location, void (*routine)(), std::uint32_t size) {
    // The start itself is excluded: a location found after a check or a call cannot be the
    // routine's first byte. `size` is a generous bound given by the caller, not the measured
    // length, so with 4096 the offsets 1 to 4095 pass.
    return location > location_of(routine) &&
           location < location_of(routine) + size;
}

// After an error the files opened before the failing statement stay open
// (the process's end closes them); a normal end closes both.
std::size_t files_left_open(const BatchRun& run) {
    // A row without a failing call ends normally, with both files closed.
    if (run.failing_call == nullptr) {
        return 0;
    }
    // As a string_view the name is compared by its text; two plain pointers would be compared by
    // address.
    const std::string_view call = run.failing_call;
    // When opening the data file fails nothing is open yet, and when creating the results file
    // fails only the data file is. The last branch fits failures that come while both files are
    // open; a run that fails in the close of the results or in the final wait leaves none, as the
    // cases of EachFailingStatementEndsTheRunThere show.
    return call == test_support::OpenDataCall      ? 0
           : call == test_support::OpenResultsCall ? 1
                                                   : 2;
}

// The shared table of whole runs, as the Linux and the Wine suites play it.
// The model knows no source lines: a report's location lies in the main
// routine, its last line in program_entry.
class ModelRun : public testing::TestWithParam<BatchRun> {};

// The report is looked into only after the output has matched, since the second line of a report
// that did not parse could not be indexed.
TEST_P(ModelRun, EndsAsTheTableSays) {
    const BatchRun& run = GetParam();
    test_support::arrange_in_model(run);
    const auto result = test_support::run_program();
    EXPECT_EQ(result.exit_code, static_cast<std::uint32_t>(run.exit_code));
    test_support::Report report;
    const testing::AssertionResult output =
        output_as_expected(run, result.std_output, &report);
    EXPECT_TRUE(output);
    EXPECT_EQ(result.std_error, run.std_error);
    EXPECT_TRUE(test_support::model_results_as_expected(run));
    if (run.failing_call != nullptr && output) {
        EXPECT_TRUE(within(report.location, main_routine, 4096));
        EXPECT_TRUE(within(report.lines[1], program_entry, 1024));
    }
    EXPECT_EQ(model::open_file_handles().size(), files_left_open(run));
}

INSTANTIATE_TEST_SUITE_P(Runs, ModelRun,
                         testing::ValuesIn(test_support::BatchRuns),
                         test_support::run_name);

// What the table leaves to the model: the parsing of lines and fields.
struct RunCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    std::string data;
    // The exact bytes expected, with CR LF after each product whatever line ends the data uses.
    std::string results;
};

class WholeRun : public testing::TestWithParam<RunCase> {};

// The run's results are optional, so a row that expects "" still demands that the file was
// created: an absent file does not equal an empty string.
TEST_P(WholeRun, WritesTheResultsFileAndExitsWithZero) {
    test_support::make_world(GetParam().data);
    const auto run = test_support::run_program();
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(run.results, GetParam().results);
    EXPECT_EQ(run.std_output, "");
    EXPECT_EQ(run.std_error, "");
    EXPECT_TRUE(model::open_file_handles().empty());
}

// Each line m holds m and m + 1, which makes every product different: lines(2) is "1 2", CR LF, "2
// 3", CR LF.
std::string lines(int count) {
    std::string data;
    for (int m = 1; m <= count; ++m) {
        data += std::to_string(m) + " " + std::to_string(m + 1) + "\r\n";
    }
    return data;
}

// The products of lines(count), from line 2 on.
std::string products(int count) {
    // Starts at 2 because the first line's product is never written: products(3) is 6 and 12, from
    // 2 * 3 and 3 * 4, and products(1) is empty.
    std::string results;
    for (int m = 2; m <= count; ++m) {
        results += std::to_string(m * (m + 1)) + "\r\n";
    }
    return results;
}

// A second line after a first that is never written: its product alone.
RunCase second_line(const char* name, const std::string& line,
                    const std::string& product) {
    // The line under test gets its own line end, so it is the last one and no empty third line
    // follows it.
    return {name, "first line ignored\r\n" + line + "\r\n", product + "\r\n"};
}

// The last space decides the split: "1 2 3" gives "1 2", which does not parse and counts as 0, and
// 3. Products keep their low 32 bits: 100000 * 100000 less twice 2^32 is 1410065408. Of 250 blanks
// and "2 500000" the first 255 characters end in "2 500", hence 1000. The Ctrl-Z literals are cut
// in two because a digit straight after \x1a would be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Table, WholeRun,
    testing::Values(
        RunCase{"OneLine", "6 7\n", ""},
        RunCase{"OneLineWithoutLineEnd", "6 7", ""},
        RunCase{"CtrlZFirst",
                "\x1a"
                "2 3\n4 5\n",
                ""},
        RunCase{"TwoLines", "2 3\n4 5\n", "20\r\n"},
        RunCase{"LastLineWithoutLineEnd", "2 3\n4 5", "20\r\n"},
        RunCase{"CrLineEnds", "2 3\r4 5\r", "20\r\n"},
        RunCase{"EmptyThirdLine", "2 3\n4 5\n\n", "20\r\n0\r\n"},
        RunCase{"CtrlZStartsTheThirdLine",
                "2 3\n4 5\n\x1a"
                "6 7\n",
                "20\r\n"},
        RunCase{"CtrlZAfterTheLastFactor", "2 3\n4 5\x1a", "0\r\n"},
        // The last entry of a table, written at each space.
        RunCase{"TwentiethLineSplitTwice", lines(19) + " 4 5\n",
                products(19) + "20\r\n"},
        RunCase{
            "SpaceAfter255CharactersSplitsNothing",
            "x\n" + std::string(200, '7') + std::string(60, '9') + " 5\n3 4\n",
            "0\r\n12\r\n"},
        RunCase{"LongLastLineWithoutLineEnd", "1 1\n" + std::string(300, '7'),
                "0\r\n"},
        // Characters after the 255th are dropped before the split.
        RunCase{"SpaceWithin255Characters",
                "x\n" + std::string(250, ' ') + "2 500000\n", "1000\r\n"},
        // How one line splits into its factors.
        second_line("TwoFactors", "2 3", "6"),
        second_line("TwoNegatives", "-3 -4", "12"),
        second_line("OneField", "7", "0"), second_line("EmptyLine", "", "0"),
        second_line("TwoSpaces", "3  4", "0"),
        second_line("ThreeFields", "1 2 3", "0"),
        second_line("LeadingBlank", " 3 4", "12"),
        second_line("TrailingBlank", "3 4 ", "0"),
        second_line("TabOnly", "3\t4", "0"),
        second_line("SpaceThenTab", "3 \t4", "12"),
        second_line("ProductWrapsToZero", "65536 65536", "0"),
        second_line("LargestTimesTwo", "2147483647 2", "-2"),
        second_line("SmallestTimesMinusOne", "-2147483648 -1", "-2147483648"),
        second_line("ProductWraps", "100000 100000", "1410065408"),
        second_line("HexAllOnes", "$FFFFFFFF 5", "-5"),
        second_line("BinaryAndHex", "%101 $1F", "155"),
        second_line("LetterAfterDigits", "12x 5", "0"),
        second_line("DecimalPastTheLargest", "2147483648 1", "0")),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(WholeRun, LineOneIsReadAndStoredButNeverWritten) {
    test_support::make_world("9 9\n2 3\n");
    const auto run = test_support::run_program();
    EXPECT_EQ(run.results, "6\r\n");
    EXPECT_EQ(Batch.first_factors[1], 9);
    EXPECT_EQ(Batch.second_factors[1], 9);
    // The counter ends one past the last line read: 3 after two lines.
    EXPECT_EQ(Batch.line_counter, 3);
}

TEST(WholeRun, MoreThanTwentyLinesEndWithError201AndStoreNothing) {
    // One set of data ends with the line that is too many, the other has a further line after it;
    // both must fail alike.
    for (const std::string& data : {lines(21), lines(21) + "1 1\n"}) {
        test_support::make_world(data);
        const auto run = test_support::run_program();
        EXPECT_EQ(run.exit_code, 201u) << data;
        // Empty, not absent: the file has been created, but the run ends before the close that
        // would write the buffered text.
        EXPECT_EQ(run.results, "");
        const auto report = test_support::parse_report(run.std_output);
        ASSERT_TRUE(report) << run.std_output;
        EXPECT_EQ(report->number, 201u);
        EXPECT_TRUE(within(report->location, main_routine, 4096));
        EXPECT_EQ(report->lines.size(), 2u);
        // Index 0 lies just below each table; line 21 would have reached it.
        EXPECT_EQ(Batch.first_factors[0], 0);
        EXPECT_EQ(Batch.second_factors[0], 0);
        EXPECT_EQ(Batch.first_factors[20], 20);
    }
}

// The first typed line, "typed" and its line end, is 6 bytes. The wait must be the run's last
// read, move just those 6 and leave the second line alone.
TEST(WholeRun, TheFinalWaitReadsOneLineOfStandardInput) {
    test_support::make_world("2 3\n4 5\n");
    model::set_std(model::Std::Input, FileTypeChar, "typed\nlater\n", 6);
    const auto run = test_support::run_program();
    EXPECT_EQ(run.exit_code, 0u);
    const auto reads = model::calls_of(model::Op::ReadFile);
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.back().handle, model::std_handle(model::Std::Input));
    EXPECT_EQ(reads.back().transferred, 6u);
    EXPECT_EQ(std::count_if(reads.begin(), reads.end(),
                            [](const model::Call& c) {
                                return c.handle ==
                                       model::std_handle(model::Std::Input);
                            }),
              1);
}

TEST(WholeRun, MissingDataFileGivesTheFourLineReport) {
    test_support::make_world();
    // Earlier results must survive: the run stops at the data file, before it creates the results
    // file anew.
    model::add_file(ResultsPath, "earlier results\r\n");
    const auto run = test_support::run_program();
    EXPECT_EQ(run.exit_code, 2u);
    EXPECT_EQ(run.results, "earlier results\r\n");
    const auto report = test_support::parse_report(run.std_output);
    ASSERT_TRUE(report) << run.std_output;
    EXPECT_EQ(report->number, 2u);
    ASSERT_EQ(report->lines.size(), 2u);
    EXPECT_EQ(report->lines[0], report->location);
    EXPECT_TRUE(within(report->location, main_routine, 4096));
    // The main routine returns into program_entry: the walk's one line.
    EXPECT_TRUE(within(report->lines[1], program_entry, 1024));
    // "Runtime error 2 at 0x" is 21 characters, and eight digits and CR LF make it 31. Two
    // location lines of 14 follow, then 2 for an empty line. An error number with more digits
    // would lengthen the first part.
    EXPECT_EQ(run.std_output.size(), 31u + 14u + 14u + 2u);
    // No wait: standard input is never read.
    for (const auto& call : model::calls_of(model::Op::ReadFile)) {
        EXPECT_NE(call.handle, model::std_handle(model::Std::Input));
    }
}

// Each failing statement of the batch that the table cannot lay out, the
// code it gives, and the state it leaves behind.
TEST(FailureHandling, EachFailingStatementEndsTheRunThere) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas capture nothing and work on the model's global
        // state alone.
        void (*arrange)();
        std::uint32_t code;
        // nullopt means that the file was never created, "" that it was created but no byte
        // reached it.
        std::optional<std::string> results;
        std::size_t open_handles;
    };
    // A fault's number counts the calls of its own kind. The long line makes 307 bytes of data,
    // more than one load of 256, so the second read falls in the middle of that line. The short
    // write moves 3 of the 7 bytes of "6" and "20" with their line ends, which leaves "6" and its
    // line end in the file.
    const Case cases[] = {
        {"data file held elsewhere",
         [] {
             model::add_file(DataPath, "2 3\n");
             model::hold_open_elsewhere(DataPath);
         },
         5, std::nullopt, 0},
        {"drive not ready",
         [] {
             model::add_file(DataPath, "2 3\n");
             model::inject_fault(model::Op::CreateFile, 1, ErrorNotReady);
         },
         152, std::nullopt, 0},
        {"end-of-file test fails",
         [] {
             model::add_file(DataPath, "1 1\n2 3\n");
             model::inject_fault(model::Op::ReadFile, 1, ErrorReadFault);
         },
         161, "", 2},
        {"reading a line fails",
         [] {
             model::add_file(DataPath,
                             "1 1\n" + std::string(300, '4') + " 2\n");
             model::inject_fault(model::Op::ReadFile, 2, ErrorGenFailure);
         },
         162, "", 2},
        {"last write fails",
         [] {
             model::add_file(DataPath, "1 1\n2 3\n");
             model::inject_fault(model::Op::WriteFile, 1, ErrorDiskFull);
         },
         101, "", 0},
        {"last write falls short",
         [] {
             model::add_file(DataPath, "1 1\n2 3\n4 5\n");
             model::inject_short_write(model::Op::WriteFile, 1, 3);
         },
         101, "6\r\n", 0},
        // Reads: the data, its end, then standard input.
        {"the final wait fails",
         [] {
             model::add_file(DataPath, "1 1\n2 3\n");
             model::inject_fault(model::Op::ReadFile, 3, ErrorGenFailure);
         },
         162, "6\r\n", 0},
    };
    for (const Case& c : cases) {
        // A world made without data has no data file, so each case adds its own, and nothing
        // carries over from the case before.
        test_support::make_world();
        c.arrange();
        const auto run = test_support::run_program();
        EXPECT_EQ(run.exit_code, c.code) << c.what;
        EXPECT_EQ(run.results, c.results) << c.what;
        EXPECT_EQ(model::open_file_handles().size(), c.open_handles) << c.what;
        const auto report = test_support::parse_report(run.std_output);
        ASSERT_TRUE(report) << c.what << ": " << run.std_output;
        EXPECT_EQ(report->number, c.code) << c.what;
        EXPECT_EQ(report->lines.size(), 2u) << c.what;
    }
}

// The report names the check that found the failure: one location for each
// statement that can fail, and none shared by two of them.
TEST(FailureHandling, EachStatementHasItsOwnLocation) {
    struct Case {
        const char* statement;
        void (*arrange)();
    };
    // In the order in which the run reaches the statements. The first case arranges nothing, as
    // the missing data file is itself the failure.
    const Case cases[] = {
        {"opening the data file", [] {}},
        {"creating the results file",
         [] {
             model::add_file(DataPath, "2 3\n");
             model::add_file(ResultsPath, "");
             model::hold_open_elsewhere(ResultsPath);
         }},
        {"the end-of-file test",
         [] {
             model::add_file(DataPath, "1 1\n2 3\n");
             model::inject_fault(model::Op::ReadFile, 1, ErrorReadFault);
         }},
        {"reading a line",
         [] {
             model::add_file(DataPath,
                             "1 1\n" + std::string(300, '4') + " 2\n");
             model::inject_fault(model::Op::ReadFile, 2, ErrorGenFailure);
         }},
        {"closing the results file",
         [] {
             model::add_file(DataPath, "1 1\n2 3\n");
             model::inject_fault(model::Op::WriteFile, 1, ErrorDiskFull);
         }},
        {"the final wait",
         [] {
             model::add_file(DataPath, "1 1\n2 3\n");
             model::inject_fault(model::Op::ReadFile, 3, ErrorGenFailure);
         }},
    };
    std::vector<test_support::Report> reports;
    for (const Case& c : cases) {
        test_support::make_world();
        c.arrange();
        const auto report =
            test_support::parse_report(test_support::run_program().std_output);
        ASSERT_TRUE(report) << c.statement;
        EXPECT_TRUE(within(report->location, main_routine, 4096))
            << c.statement;
        // Each new report is compared with all earlier ones, which covers every pair. A report is
        // added only after its case has passed the assertion, so reports[i] belongs to cases[i].
        for (std::size_t i = 0; i < reports.size(); ++i) {
            EXPECT_NE(report->location, reports[i].location)
                << c.statement << " and " << cases[i].statement;
            // The caller's location must not vary: every failure lies in the same call of the main
            // routine.
            EXPECT_EQ(report->lines[1], reports[i].lines[1]);
        }
        reports.push_back(*report);
    }
}

TEST(OsCalls, OneReadPerBufferLoadAndOneWriteAtTheClose) {
    // Leading blanks make the data span three buffer loads.
    std::string data;
    // Nine lines of 29 bytes and eleven of 30 make 591 bytes, loaded as 256, 256 and 79.
    for (int m = 1; m <= 20; ++m) {
        data += std::string(24, ' ') + std::to_string(m) + " 3\r\n";
    }
    ASSERT_GT(data.size(), 512u);
    test_support::make_world(data);
    const auto run = test_support::run_program();
    ASSERT_EQ(run.exit_code, 0u);
    // The data file is opened before the results file, so the first CreateFile gives its handle.
    const OsHandle data_handle =
        model::calls_of(model::Op::CreateFile)[0].handle;
    std::vector<std::uint32_t> data_reads;
    for (const auto& call : model::calls_of(model::Op::ReadFile)) {
        // Leaves out the final wait's read of standard input.
        if (call.handle == data_handle) {
            EXPECT_EQ(call.requested, 256u);
            data_reads.push_back(call.transferred);
        }
    }
    const std::uint32_t size = static_cast<std::uint32_t>(data.size());
    std::vector<std::uint32_t> expected;
    // Taking the smaller of `left` and 256 away keeps the unsigned count from wrapping below zero
    // at the last, partial load.
    for (std::uint32_t left = size; left > 0; left -= std::min(left, 256u)) {
        expected.push_back(std::min(left, 256u));
    }
    expected.push_back(0);  // the read that finds the end
    EXPECT_EQ(data_reads, expected);
    const auto writes = model::calls_of(model::Op::WriteFile);
    // The nineteen products take 74 bytes and stay in the buffer until the close sends them in one
    // write.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].requested, run.results->size());
    // One close for each of the two files; the standard handles are not closed.
    EXPECT_EQ(model::calls_of(model::Op::CloseHandle).size(), 2u);
}

}  // namespace

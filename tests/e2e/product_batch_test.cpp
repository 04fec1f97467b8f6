// The shared table of whole runs with the Linux program: drive G: in a
// prefix of the test's own, the program in a session whose controlling
// terminal is a pseudo-terminal (its console), standard input a pipe or
// /dev/null, so that the final wait reads it as a file.
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/batch_run_files.h"
#include "tests/support/child_process.h"
#include "tests/support/file_names.h"
#include "tests/support/files.h"

namespace {

using namespace test_support;

// Where addr2line finds the program's debug information.
const Symbols ProductSymbols = {"addr2line", PRODUCT_BATCH ".debug"};

class NativeRun : public testing::TestWithParam<BatchRun> {
  protected:
    // Lays the drive out as the row says and runs the program on it.
    ChildResult run_product() {
        const BatchRun& run = GetParam();
        lay_out(run.drive, place_.drive());
        place_.map(run.drive.mapped);
        std::unique_ptr<Child> holder;
        if (run.drive.results_held) {
            holder = hold(results_file(run.drive, place_.drive()));
            if (holder == nullptr) {
                return {};
            }
        }
        ChildPlan plan;
        plan.program = PRODUCT_BATCH;
        plan.environment = {place_.variable()};
        if (run.input != nullptr) {
            plan.input = Stream::Pipe;
            plan.input_text = run.input;
        }
        plan.session = run.console ? Session::OwnTerminal : Session::Own;
        ChildResult result = run_child(plan);
        if (holder != nullptr) {
            const ChildResult held = holder->finish();
            EXPECT_TRUE(held.exited && held.exit_code == 0) << describe(held);
        }
        return result;
    }

    // Another process holds the file open with the lock that an unshared
    // open takes, until its standard input ends.
    static std::unique_ptr<Child> hold(const std::filesystem::path& path) {
        ChildPlan plan;
        plan.program = "flock";
        plan.arguments = {"--exclusive", path.string(), "sh", "-c",
                          "echo holding; exec cat >/dev/null"};
        plan.input = Stream::Pipe;
        plan.timeout = std::chrono::milliseconds(30000);
        auto holder = std::make_unique<Child>(plan);
        if (!holder->wait_for_output("holding",
                                     std::chrono::milliseconds(10000))) {
            ADD_FAILURE() << "the holder could not lock " << path << ": "
                          << describe(holder->finish());
            return nullptr;
        }
        return holder;
    }

    DrivePrefix place_{"product-batch"};
};

TEST_P(NativeRun, EndsAsTheTableSays) {
    const BatchRun& run = GetParam();
    const ChildResult result = run_product();
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(result.exit_code, run.exit_code);
    Report report;
    EXPECT_TRUE(output_as_expected(run, result.output, &report));
    EXPECT_EQ(result.error, run.std_error);
    EXPECT_TRUE(results_as_expected(run, place_.drive()));
}

INSTANTIATE_TEST_SUITE_P(Runs, NativeRun, testing::ValuesIn(BatchRuns),
                         run_name);

// addr2line turns the report's locations back into the failing statement
// and the return into program_entry.
class NativeReport : public NativeRun {};

TEST_P(NativeReport, NamesTheFailingStatement) {
    if (!on_path("addr2line")) {
        GTEST_SKIP() << "addr2line is not installed";
    }
    const BatchRun& run = GetParam();
    const ChildResult result = run_product();
    ASSERT_TRUE(result.exited) << describe(result);
    Report report;
    ASSERT_TRUE(output_as_expected(run, result.output, &report));
    EXPECT_TRUE(report_names_its_code(ProductSymbols, run, report));
}

std::vector<BatchRun> reported_runs() {
    std::vector<BatchRun> runs;
    for (const BatchRun& run : BatchRuns) {
        if (run.failing_call != nullptr) {
            runs.push_back(run);
        }
    }
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Runs, NativeReport, testing::ValuesIn(reported_runs()),
                         run_name);

// Devices in place of the files fail where disk files seldom do, and the
// report names the statement: a full device as the results file fails at
// the first product line (a device is written out at each line end), the
// process's own memory as the data file at its first read, which the first
// end-of-file test makes. The links name Linux devices: the Linux program
// only.
struct DeviceRun {
    BatchRun run;
    std::string_view file;  // the file of the program's folder that is a link
    const char* device;     // to this
};

void PrintTo(const DeviceRun& device_run, std::ostream* out) {
    *out << device_run.run.name;
}

class NativeDevice : public testing::TestWithParam<DeviceRun> {};

TEST_P(NativeDevice, FailsAtTheStatementThatMeetsIt) {
    if (!on_path("addr2line")) {
        GTEST_SKIP() << "addr2line is not installed";
    }
    const BatchRun& run = GetParam().run;
    DrivePrefix place("product-device");
    lay_out(run.drive, place.drive());
    std::filesystem::create_symlink(
        GetParam().device,
        program_folder(run.drive, place.drive()) / GetParam().file);
    ChildPlan plan;
    plan.program = PRODUCT_BATCH;
    plan.environment = {place.variable()};
    plan.session = Session::OwnTerminal;
    const ChildResult result = run_child(plan);
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(result.exit_code, run.exit_code);
    Report report;
    ASSERT_TRUE(output_as_expected(run, result.output, &report));
    EXPECT_TRUE(report_names_its_code(ProductSymbols, run, report));
}

INSTANTIATE_TEST_SUITE_P(
    Devices, NativeDevice,
    testing::Values(
        DeviceRun{{.name = "ResultsOnAFullDevice",
                   .drive = {.data = "1 1\n2 3\n4 5\n"},
                   .exit_code = 101,
                   .failing_call = "write_line_end(b.results_channel);"},
                  test_support::ResultsName,
                  "/dev/full"},
        DeviceRun{{.name = "DataThatCannotBeRead",
                   .exit_code = 162,
                   .failing_call = "at_end_of_file(b.data_channel);"},
                  test_support::DataName,
                  "/proc/self/mem"}),
    [](const testing::TestParamInfo<DeviceRun>& param_info) {
        return std::string(param_info.param.run.name);
    });

// The results file is made as any new file is: readable and writable as
// far as the umask allows, and nothing more.
TEST(NativeResults, TheNewFileHasTheUsualPermissions) {
    DrivePrefix place("product-results");
    const DriveSetup drive = {.data = "1 1\n2 3\n"};
    lay_out(drive, place.drive());
    ChildPlan plan;
    plan.program = "sh";
    plan.arguments = {"-c", "umask 022; exec \"$0\"", PRODUCT_BATCH};
    plan.environment = {place.variable()};
    plan.session = Session::OwnTerminal;
    const ChildResult result = run_child(plan);
    ASSERT_TRUE(result.exited) << describe(result);
    ASSERT_EQ(result.exit_code, 0);
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(results_file(drive, place.drive())).permissions(),
              fs::perms::owner_read | fs::perms::owner_write |
                  fs::perms::group_read | fs::perms::others_read);
}

// The terminal hangs up during the final wait while SIGHUP is ignored (as
// under nohup, or a shell's `trap '' HUP`): the wait ends as at the end of
// its input, and the run ends normally, its results written.
TEST(NativeHangUp, TheWaitEndsAndTheRunEndsNormally) {
    using std::chrono::milliseconds;
    DrivePrefix place("product-hang-up");
    const DriveSetup drive = {.data = "1 1\n2 3\n4 5\n"};
    const std::string products = "6\r\n20\r\n";
    lay_out(drive, place.drive());
    const std::filesystem::path results = results_file(drive, place.drive());
    ChildPlan plan;
    plan.program = "sh";
    plan.arguments = {"-c", "trap '' HUP; exec \"$0\"", PRODUCT_BATCH};
    plan.environment = {place.variable()};
    plan.session = Session::OwnTerminal;
    plan.input = Stream::Terminal;
    plan.output = Stream::Terminal;
    plan.timeout = milliseconds(30000);
    Child child(plan);
    ASSERT_TRUE(child.started());
    // Waiting for a key: the terminal in raw modes, the results closed.
    const auto waiting = [&] {
        const std::optional<termios> modes = child.terminal_modes();
        return modes && (modes->c_lflag & (ICANON | ECHO)) == 0 &&
               read_file(results) == products;
    };
    for (int pumped = 0; pumped < 1000 && !waiting(); ++pumped) {
        child.pump(milliseconds(10));
    }
    ASSERT_TRUE(waiting()) << describe(child.finish()) << "; terminal "
                           << testing::PrintToString(child.terminal());
    // Still waiting, with nothing typed.
    EXPECT_FALSE(child.wait_for_exit(milliseconds(200)));
    child.hang_up();
    EXPECT_TRUE(child.wait_for_exit(milliseconds(10000)))
        << "still waiting after the hang-up";
    const ChildResult result = child.finish();
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(read_file(results), products);
}

}  // namespace

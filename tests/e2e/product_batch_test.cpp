#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/child_run.h"

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in),
            std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// "a b\n" lines for 1..count, each pair n n.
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

// A Wine prefix of the test's own whose drive G: is a temporary folder.
class ProductBatch : public testing::Test {
  public:
    void SetUp() override {
        char pattern[] = "/tmp/product_batch_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        prefix_ = root_ / "prefix";
        drive_ = root_ / "drive";
        fs::create_directories(prefix_ / "dosdevices");
        fs::create_directories(drive_);
        fs::create_directory_symlink(drive_, prefix_ / "dosdevices" / "g:");
    }

    void TearDown() override {
        release_lock();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path folder() const { return drive_ / folder_name_; }

    void make_folder(const std::string& name = "Program") {
        folder_name_ = name;
        fs::create_directories(folder());
    }

    ChildRun run_program(std::optional<std::string> input = std::nullopt) {
        ChildOptions options;
        options.environment = {"WINEPREFIX=" + prefix_.string()};
        options.input = std::move(input);
        // Standard input stays a file or a pipe: the final wait reads it as
        // a file and ends at its first line end or at its end.
        options.console = true;
        return run_child(PRODUCT_BATCH, options);
    }

    // Another process opens the file and takes the lock that an unshared
    // open takes, until release_lock.
    void hold_locked(const fs::path& path) {
        int ready[2];
        int release[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
        holder_ = fork();
        ASSERT_GE(holder_, 0);
        if (holder_ == 0) {
            close(ready[0]);
            close(release[1]);
            const int descriptor = open(path.c_str(), O_RDONLY);
            const char locked =
                descriptor >= 0 && flock(descriptor, LOCK_EX) == 0 ? 'y' : 'n';
            if (write(ready[1], &locked, 1) != 1) {
                _exit(1);
            }
            char ignored;
            while (read(release[0], &ignored, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char locked = 'n';
        const ssize_t count = read(ready[0], &locked, 1);
        close(ready[0]);
        ASSERT_EQ(count, 1);
        ASSERT_EQ(locked, 'y') << "the holder could not lock " << path;
    }

    void release_lock() {
        if (release_ >= 0) {
            close(release_);
            release_ = -1;
        }
        if (holder_ > 0) {
            int status = 0;
            waitpid(holder_, &status, 0);
            holder_ = -1;
        }
    }

  protected:
    fs::path root_;
    fs::path prefix_;
    fs::path drive_;
    std::string folder_name_ = "Program";
    pid_t holder_ = -1;
    int release_ = -1;
};

// Runs that end normally: the results file holds the products of line 2 on.
struct Computation {
    const char* name;
    const char* folder;                      // the folder's spelling on disk
    const char* data_name;                   // the data file's spelling on disk
    const char* results_name;                // where the results are expected
    std::optional<std::string> old_results;  // a results file there before
    std::string data;
    std::optional<std::string> input;  // standard input, else /dev/null
    std::string results;
};

void PrintTo(const Computation& c, std::ostream* out) {
    *out << c.name;
}

class ComputationRun : public ProductBatch,
                       public testing::WithParamInterface<Computation> {};

TEST_P(ComputationRun, WritesTheProducts) {
    const Computation& c = GetParam();
    make_folder(c.folder);
    write_file(folder() / c.data_name, c.data);
    if (c.old_results) {
        write_file(folder() / c.results_name, *c.old_results);
    }
    const ChildRun run = run_program(c.input);
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(read_file(folder() / c.results_name), c.results);
    std::vector<std::string> expected_names{c.data_name, c.results_name};
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(names_in(folder()), expected_names);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ComputationRun,
    testing::Values(
        // 46341 * 46341 = 2147488281 and 10^10 wrap; line 1 is never written.
        Computation{"Normal", "Program", "cinitele.dat", "vysledky.dat",
                    std::nullopt,
                    "7 8\n3 4\n-5 6\n46341 46341\n100000 100000\n", "\n",
                    "12\r\n-30\r\n-2147479015\r\n1410065408\r\n"},
        Computation{"OtherCaseOnDisk", "program", "CINITELE.DAT",
                    "VYSLEDKY.DAT", "old\r\nold\r\nold\r\n",
                    "1 1\r\n2 3\r\n-4 -4\r\n", std::nullopt, "6\r\n16\r\n"},
        Computation{"LongerResultsFileIsReplaced", "Program", "cinitele.dat",
                    "vysledky.dat", "123456789\r\n123456789\r\n", "0 0\n2 5",
                    "\n", "10\r\n"},
        Computation{"EmptyData", "Program", "cinitele.dat", "vysledky.dat",
                    std::nullopt, "", std::nullopt, ""},
        Computation{"TwentyLines", "Program", "cinitele.dat", "vysledky.dat",
                    std::nullopt, square_lines(20), "\n", square_results(20)}),
    [](const testing::TestParamInfo<Computation>& tested) {
        return std::string(tested.param.name);
    });

// Runs that end with a run-time error report.
enum class ResultsAfter { Absent, Unchanged, Empty };

class FailedRun;

struct Failure {
    const char* name;
    int number;
    ResultsAfter results;
    // The call in batch/main_routine.cpp after which the report is raised.
    const char* failing_call;
    void (*arrange)(FailedRun& run);
};

void PrintTo(const Failure& f, std::ostream* out) {
    *out << f.name;
}

constexpr const char* OldResults = "41\r\n42\r\n";
constexpr const char* OpenData = "open_for_reading(b.data_channel);";
constexpr const char* OpenResults = "open_for_writing(b.results_channel);";
constexpr const char* TooManyLines = "raise_run_error(TooManyDataLines);";

class FailedRun : public ProductBatch,
                  public testing::WithParamInterface<Failure> {
  public:
    fs::path results_path() const { return folder() / "vysledky.dat"; }

    void arrange_data(const std::string& data) {
        make_folder();
        write_file(folder() / "cinitele.dat", data);
    }
    void arrange_old_results() { write_file(results_path(), OldResults); }
    void make_results_read_only() {
        fs::permissions(results_path(), fs::perms::owner_read |
                                            fs::perms::group_read |
                                            fs::perms::others_read);
    }
    void lock_results() { hold_locked(results_path()); }
    void remove_drive() { fs::remove(prefix_ / "dosdevices" / "g:"); }
    void rename_folder() { fs::rename(folder(), drive_ / "Other"); }

  protected:
    struct Report {
        std::string location;
        std::string entry_location;
    };

    // Runs the case and checks what every failure shares: the exit code,
    // the results file, and the report's exact shape.
    Report run_failing() {
        const Failure& f = GetParam();
        f.arrange(*this);
        const ChildRun run = run_program();
        release_lock();
        EXPECT_TRUE(run.exited) << describe(run);
        EXPECT_EQ(run.exit_code, f.number);
        switch (f.results) {
            case ResultsAfter::Absent:
                EXPECT_FALSE(fs::exists(results_path()));
                break;
            case ResultsAfter::Unchanged:
                EXPECT_EQ(read_file(results_path()), OldResults);
                break;
            case ResultsAfter::Empty:
                EXPECT_TRUE(fs::exists(results_path()));
                EXPECT_EQ(read_file(results_path()), "");
                break;
        }
        // Lines 1 and 2 name the point after the failing call, line 3 the
        // return into program_entry.
        const std::regex shape("Runtime error " + std::to_string(f.number) +
                               " at 0x([0-9A-F]{8})\r\n"
                               "  0x\\1\r\n"
                               "  0x([0-9A-F]{8})\r\n"
                               "\r\n");
        std::smatch match;
        if (!std::regex_match(run.output, match, shape)) {
            ADD_FAILURE() << "report: " << testing::PrintToString(run.output);
            return {};
        }
        Report report{match[1], match[2]};
        EXPECT_NE(report.location, report.entry_location);
        return report;
    }
};

TEST_P(FailedRun, EndsWithAReport) {
    run_failing();
}

// addr2line turns the locations back into the failing call and the return
// into program_entry.
TEST_P(FailedRun, ReportNamesTheFailingCall) {
    if (!on_path("addr2line")) {
        GTEST_SKIP() << "addr2line is not installed";
    }
    const Report report = run_failing();
    ASSERT_FALSE(report.location.empty());

    const auto source_of = [](const std::string& location) {
        const unsigned long before = std::stoul(location, nullptr, 16) - 1;
        char text[24];
        std::snprintf(text, sizeof text, "0x%lX", before);
        return first_output_line(
            {"addr2line", "-e", PRODUCT_BATCH ".debug", text});
    };
    const std::optional<std::string> call = source_of(report.location);
    ASSERT_TRUE(call.has_value());
    const std::regex file_line("(.*):([0-9]+)( \\(discriminator [0-9]+\\))?");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(*call, match, file_line)) << *call;
    const std::string file = match[1];
    const std::string suffix = "batch/main_routine.cpp";
    ASSERT_GE(file.size(), suffix.size()) << *call;
    EXPECT_EQ(file.substr(file.size() - suffix.size()), suffix) << *call;

    std::ifstream source(std::string(PROJECT_SOURCE_DIR) + "/" + suffix);
    std::vector<std::string> lines;
    for (std::string line; std::getline(source, line);) {
        lines.push_back(line);
    }
    const std::size_t number = std::stoul(match[2]);
    ASSERT_GE(number, 1u);
    ASSERT_LE(number, lines.size());
    // The failing call itself, or the check_io() right after it.
    const std::string failing_call = GetParam().failing_call;
    const std::string& named = lines[number - 1];
    bool names_call = named.find(failing_call) != std::string::npos;
    if (!names_call && named.find("check_io();") != std::string::npos) {
        std::size_t before = number - 1;
        while (before > 0 &&
               lines[before - 1].find_first_not_of(' ') == std::string::npos) {
            --before;
        }
        names_call = before > 0 &&
                     lines[before - 1].find(failing_call) != std::string::npos;
    }
    EXPECT_TRUE(names_call)
        << *call << ": \"" << named << "\", expected " << failing_call;

    const std::optional<std::string> entry = source_of(report.entry_location);
    ASSERT_TRUE(entry.has_value());
    EXPECT_NE(entry->find("runtime/program_entry.cpp:"), std::string::npos)
        << *entry;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedRun,
    testing::Values(
        Failure{"DataMissing", 2, ResultsAfter::Absent, OpenData,
                [](FailedRun& run) { run.make_folder(); }},
        Failure{"DataMissingResultsKept", 2, ResultsAfter::Unchanged, OpenData,
                [](FailedRun& run) {
                    run.make_folder();
                    run.arrange_old_results();
                }},
        Failure{"ResultsReadOnly", 5, ResultsAfter::Unchanged, OpenResults,
                [](FailedRun& run) {
                    run.arrange_data("1 1\n2 2\n");
                    run.arrange_old_results();
                    run.make_results_read_only();
                }},
        Failure{"ResultsLockedByAnotherProcess", 5, ResultsAfter::Unchanged,
                OpenResults,
                [](FailedRun& run) {
                    run.arrange_data("1 1\n2 2\n");
                    run.arrange_old_results();
                    run.lock_results();
                }},
        Failure{"DriveMissing", 3, ResultsAfter::Unchanged, OpenData,
                [](FailedRun& run) {
                    run.arrange_data("1 1\n2 2\n");
                    run.arrange_old_results();
                    run.remove_drive();
                }},
        Failure{"FolderMissing", 3, ResultsAfter::Absent, OpenData,
                [](FailedRun& run) {
                    run.arrange_data("1 1\n2 2\n");
                    run.rename_folder();
                }},
        Failure{"TwentyOneLines", 201, ResultsAfter::Empty, TooManyLines,
                [](FailedRun& run) {
                    run.arrange_data(square_lines(21));
                    run.arrange_old_results();
                }}),
    [](const testing::TestParamInfo<Failure>& tested) {
        return std::string(tested.param.name);
    });

}  // namespace

/*
 * Puts a table row's drive into a real folder and judges what a run left there. lay_out comes
 * before the run; afterwards the results file and the folder's names are read back and passed to
 * the shared verdict, and the report's two locations are looked up in the symbols. Both sides
 * build their paths through program_folder and results_file, so they agree on the spelling.
 */
#include "tests/support/batch_run_files.h"

#include "tests/support/files.h"

namespace test_support {

namespace {

namespace fs = std::filesystem;

constexpr const char* MainRoutine = "batch/main_routine.cpp";
constexpr const char* ProgramEntry = "runtime/program_entry.cpp";

}  // namespace

fs::path program_folder(const DriveSetup& drive, const fs::path& root) {
    return root / drive.folder;
}

fs::path results_file(const DriveSetup& drive, const fs::path& root) {
    return program_folder(drive, root) / drive.results_name;
}

void lay_out(const DriveSetup& drive, const fs::path& root) {
    const fs::path folder = program_folder(drive, root);
    fs::create_directories(folder);
    if (drive.data_is_folder) {
        fs::create_directory(folder / drive.data_name);
    } else if (drive.data) {
        write_file(folder / drive.data_name, *drive.data);
    }
    if (drive.results) {
        write_file(results_file(drive, root), *drive.results);
        // Write permission goes only after the contents are in; the other way round the write
        // itself could be refused.
        if (drive.results_read_only) {
            fs::permissions(results_file(drive, root),
                            fs::perms::owner_read | fs::perms::group_read |
                                fs::perms::others_read);
        }
    }
}

testing::AssertionResult results_as_expected(const BatchRun& run,
                                             const fs::path& root) {
    const fs::path path = results_file(run.drive, root);
    const testing::AssertionResult verdict = results_as_expected(
        run, read_file(path), names_in(program_folder(run.drive, root)));
    // The shared verdict knows no path, so a failure gets the file's path in front.
    if (!verdict) {
        return testing::AssertionFailure() << path << ": " << verdict.message();
    }
    return verdict;
}

testing::AssertionResult report_names_its_code(const Symbols& symbols,
                                               const BatchRun& run,
                                               const Report& report) {
    // Both are return locations: the byte before each is the call.
    const std::uint32_t call = report.location - 1;
    // The report must hold two lines, which output_as_expected has checked for a report it
    // accepts.
    const std::uint32_t entry = report.lines[1] - 1;
    // All four lookups are made before the loop starts; the first failed one is returned.
    for (const testing::AssertionResult& named :
         {at_call(symbols, call, MainRoutine, run.failing_call),
          in_function(symbols, call, "main_routine"),
          in_source_file(symbols, entry, ProgramEntry),
          in_function(symbols, entry, "program_entry")}) {
        if (!named) {
            return named;
        }
    }
    return testing::AssertionSuccess();
}

}  // namespace test_support

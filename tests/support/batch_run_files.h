// The shared table's runs on real files (the Linux suites' side): laying
// drive G: out in a folder, what the run leaves there, and the report's
// locations named by addr2line.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/batch_runs.h"
#include "tests/support/report.h"
#include "tests/support/symbols.h"

namespace test_support {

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

// addr2line names the failing statement for the report's location and
// program_entry's source for its last line.
testing::AssertionResult report_names_its_code(const Symbols& symbols,
                                               const BatchRun& run,
                                               const Report& report);

}  // namespace test_support

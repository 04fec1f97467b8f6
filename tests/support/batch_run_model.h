// The shared table's runs over the in-memory model: drive G: laid out in a
// fresh world as the row says, and what the run leaves there.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/batch_runs.h"

namespace test_support {

// A fresh world and program state: G: as the row lays it out (its files
// kept but out of reach when the row has it unmapped), standard input as
// the Linux suite gives it (the row's input through a pipe, else a
// character device that gives nothing), and a console on standard output
// unless the row has none.
void arrange_in_model(const BatchRun& run);

// The Windows names of the row's program folder and results file.
std::string model_folder(const DriveSetup& drive);
std::string model_results_path(const DriveSetup& drive);

// The results file (and, after a normal end, the folder) in the model as
// the row says.
testing::AssertionResult model_results_as_expected(const BatchRun& run);

}  // namespace test_support

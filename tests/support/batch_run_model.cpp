/*
 * Builds a table row's starting state in the in-memory model and judges the model's files after
 * the run. The reset comes first, since it would wipe what is set up before it, then the standard
 * handles, then the drive with its folder and files. The paths used to look up the results are the
 * ones the set-up used.
 */
#include "tests/support/batch_run_model.h"

#include "platform/model/model.h"
#include "tests/support/program_state.h"

namespace test_support {

std::string model_folder(const DriveSetup& drive) {
    return std::string("G:\\") + drive.folder;
}

std::string model_results_path(const DriveSetup& drive) {
    return model_folder(drive) + "\\" + drive.results_name;
}

void arrange_in_model(const BatchRun& run) {
    model::reset();
    reset_program_state();
    if (run.console) {
        add_console();
    }
    if (run.input != nullptr) {
        model::set_std(model::Std::Input, FileTypePipe, run.input);
    }
    const DriveSetup& drive = run.drive;
    const std::string folder = model_folder(drive);
    model::add_drive('G');
    model::add_folder(folder);
    const std::string data = folder + "\\" + drive.data_name;
    if (drive.data_is_folder) {
        model::add_folder(data);
    } else if (drive.data) {
        model::add_file(data, *drive.data);
    }
    if (drive.results) {
        model::add_file(model_results_path(drive), *drive.results,
                        drive.results_read_only);
        // The hold names a file, so it is placed only once that file has been added.
        if (drive.results_held) {
            model::hold_open_elsewhere(model_results_path(drive));
        }
    }
    // The drive is taken away last, because the folder and files above are added under it.
    if (!drive.mapped) {
        model::remove_drive('G');
    }
}

testing::AssertionResult model_results_as_expected(const BatchRun& run) {
    return results_as_expected(
        run, model::file_contents(model_results_path(run.drive)),
        model::names_in(model_folder(run.drive)));
}

}  // namespace test_support

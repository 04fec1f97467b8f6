#include "tests/support/program_state.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "batch/batch.h"
#include "console/console.h"
#include "platform/model/model.h"
#include "runtime/runtime.h"

namespace test_support {

// The run-time, the console module and the batch each keep their state
// where one reset reaches all of it.
void reset_program_state() {
    reset_runtime_state();
    Console = {};
    Batch = {};
}

void add_console() {
    model::set_console(80, 25, {0, 0}, 0x07);
    model::set_std_console(model::Std::Output, true);
}

void make_world(std::optional<std::string_view> data) {
    model::reset();
    reset_program_state();
    add_console();
    model::add_drive('G');
    model::add_folder("G:\\Program");
    if (data) {
        model::add_file(DataPath, *data);
    }
}

RunResult run_program() {
    RunResult result;
    result.exit_code = model::run(program_entry);
    result.std_output = model::std_output(model::Std::Output);
    result.std_error = model::std_output(model::Std::Error);
    result.results = model::file_contents(ResultsPath);
    return result;
}

}  // namespace test_support

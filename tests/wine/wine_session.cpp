#include "tests/wine/wine_session.h"

#include <sstream>

#include "tests/support/file_names.h"
#include "tests/support/files.h"

namespace wine {

namespace {

using std::chrono::milliseconds;
using test_support::Child;
using test_support::ChildPlan;
using test_support::ChildResult;
using test_support::Stream;

// `wine PROGRAM ARGUMENTS...` with the session's variables, started outside
// drive G:, so that Wine's current folder is not on it.
ChildPlan wine_plan(const Session& session,
                    const std::vector<std::string>& windows_command,
                    const std::filesystem::path& folder) {
    ChildPlan plan;
    plan.program = "wine";
    plan.arguments = windows_command;
    plan.environment = session.environment();
    plan.folder = folder.string();
    return plan;
}

// The variables ("NAME=value") that cmake/wine-setup gives every Wine step
// in `prefix`; none, with the reason, when it gives none.
std::vector<std::string> wine_variables(const std::string& prefix,
                                        std::string* failure) {
    ChildPlan plan;
    plan.program = WINE_SETUP_TOOL;
    plan.arguments = {prefix, "environment"};
    plan.timeout = milliseconds(30000);
    const ChildResult result = test_support::run_child(plan);
    std::vector<std::string> variables;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        variables.push_back(line);
    }
    if (!result.exited || result.exit_code != 0 || variables.empty()) {
        *failure = "cmake/wine-setup gave no variables (" +
                   test_support::describe(result) + "): " + result.error;
        variables.clear();
    }
    return variables;
}

}  // namespace

Session& session() {
    static Session instance;
    return instance;
}

std::vector<std::string> Session::environment() const {
    return environment_;
}

int Session::run_command(const std::vector<std::string>& command,
                         const std::vector<std::string>& environment,
                         milliseconds timeout) const {
    ChildPlan plan;
    plan.program = command.front();
    plan.arguments.assign(command.begin() + 1, command.end());
    plan.environment = environment;
    // A server that it starts keeps its descriptors: none of them is ours.
    plan.output = Stream::Null;
    plan.error = Stream::Null;
    plan.timeout = timeout;
    const ChildResult result = test_support::run_child(plan);
    return result.exited ? result.exit_code : -1;
}

bool Session::start(std::string* failure) {
    place_.emplace("wine_test");
    const std::string prefix = place_->prefix().string();
    // A copy of the tree's booted prefix. Booting it here takes two
    // attempts of at most 105 s each; another suite may be booting it
    // already, with its own bounds. Within the test's own bound.
    const int made =
        run_command({WINE_PREFIX_TOOL, prefix},
                    {"WINE_PREFIX_ATTEMPTS=2", "WINE_PREFIX_BOOT_SECONDS=75",
                     "WINE_PREFIX_SETTLE_SECONDS=30"},
                    milliseconds(420000));
    if (made != 0) {
        *failure = "cmake/wine-prefix could not make a prefix (exit " +
                   std::to_string(made) + ")";
        return false;
    }
    // The prefix was made anew, without the link.
    map_drive(true);

    environment_ = wine_variables(prefix, failure);
    if (environment_.empty()) {
        return false;
    }

    // The server keeps running between the cases, also through a pause of
    // minutes (a slow check between two runs): a server that Wine started
    // anew would not be the one that keeps file permissions. stop() ends
    // it; the time it lingers only limits how long one outlives a crashed
    // test.
    const int code =
        run_command({WINE_SETUP_TOOL, prefix, "start-server", "600"}, {},
                    milliseconds(40000));
    restricted_ = code == 0;
    if (!restricted_) {
        restricted_note_ =
            code == 2 ? "running as root, and wineserver could not be started "
                        "without CAP_DAC_OVERRIDE"
                      : "cmake/wine-setup could not start wineserver (exit " +
                            std::to_string(code) + ")";
    }
    return true;
}

void Session::stop() {
    if (!place_) {
        return;
    }
    run_command({WINE_SETUP_TOOL, place_->prefix().string(), "end"}, {},
                milliseconds(60000));
    environment_.clear();
    place_.reset();
}

ChildResult Session::run_on_terminal(
    const std::vector<std::string>& windows_command,
    const TerminalOptions& options) const {
    ChildPlan plan = wine_plan(*this, windows_command, place_->root());
    plan.environment.insert(plan.environment.end(), options.environment.begin(),
                            options.environment.end());
    plan.timeout = options.timeout;
    if (options.console) {
        plan.session = test_support::Session::OwnTerminal;
        plan.input = Stream::Terminal;
        // Wine's signal keys stay on in its console; no test types them,
        // and none may stop the run either.
        plan.raw_terminal = true;
        plan.cursor_answer = "";
        if (options.output_to_terminal) {
            plan.output = Stream::Terminal;
        }
    } else {
        plan.session = test_support::Session::Own;
    }
    Child child(plan);
    if (options.enter_after && !child.wait_for_exit(*options.enter_after)) {
        do {
            child.type("\r");
        } while (!child.wait_for_exit(milliseconds(250)) && !child.expired());
    }
    return child.finish();
}

std::unique_ptr<Child> Session::start_helper(
    const std::vector<std::string>& windows_command) const {
    ChildPlan plan = wine_plan(*this, windows_command, place_->root());
    plan.input = Stream::Pipe;
    plan.error = Stream::Null;
    plan.timeout = milliseconds(90000);
    return std::make_unique<Child>(plan);
}

bool Session::hold_data_file(const std::string& data) const {
    clear_drive();
    map_drive(true);
    std::filesystem::create_directory(program_folder());
    return test_support::write_file(program_folder() / test_support::DataName,
                                    data);
}

}  // namespace wine

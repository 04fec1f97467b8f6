#include "tests/wine/wine_session.h"

#include <unistd.h>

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

}  // namespace

Session& session() {
    static Session instance;
    return instance;
}

std::vector<std::string> Session::environment() const {
    // winedbg stays out of faults passed on: it would print a crash dump.
    return {"WINEPREFIX=" + place_->prefix().string(), "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=mscoree,mshtml=;winedbg.exe=d"};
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
    // Two attempts of at most 105 s each: within the test's own bound.
    const int made =
        run_command({WINE_PREFIX_TOOL, place_->prefix().string()},
                    {"WINE_PREFIX_ATTEMPTS=2", "WINE_PREFIX_BOOT_SECONDS=75",
                     "WINE_PREFIX_SETTLE_SECONDS=30"},
                    milliseconds(240000));
    if (made != 0) {
        *failure =
            "cmake/wine-prefix could not make a prefix in two "
            "attempts (exit " +
            std::to_string(made) + ")";
        return false;
    }
    // The prefix was made anew, without the link.
    map_drive(true);

    // The server keeps running between the cases, also through a pause of
    // minutes (a slow check between two runs): a server that Wine started
    // anew would not be the restricted one. As root it would open a
    // read-only file for writing: start it without that power. stop() ends
    // it; the bound only limits how long one outlives a crashed test.
    if (geteuid() == 0) {
        const int code = run_command(
            {"setpriv", "--bounding-set", "-dac_override,-dac_read_search",
             "wineserver", "-p600"},
            environment(), milliseconds(30000));
        restricted_ = code == 0;
        if (!restricted_) {
            restricted_note_ =
                "running as root, and wineserver could not be started "
                "without CAP_DAC_OVERRIDE (setpriv gave " +
                std::to_string(code) + ")";
        }
    } else {
        restricted_ = true;
    }
    if (!restricted_) {
        run_command({"wineserver", "-p600"}, environment(),
                    milliseconds(30000));
    }
    return true;
}

void Session::stop() {
    if (!place_) {
        return;
    }
    run_command({"wineserver", "-k"}, environment(), milliseconds(30000));
    run_command({"wineserver", "-w"}, environment(), milliseconds(30000));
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

}  // namespace wine

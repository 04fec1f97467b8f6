#include "tests/wine/wine_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/child_process.h"

namespace wine {

namespace {

using test_support::pointers_to;
using test_support::remaining_ms;
using test_support::with_overrides;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int ExecFailed = 127;

bool read_some(int descriptor, std::string& into) {
    char buffer[4096];
    const ssize_t count = read(descriptor, buffer, sizeof buffer);
    if (count > 0) {
        into.append(buffer, static_cast<std::size_t>(count));
        return true;
    }
    return count < 0 && (errno == EINTR || errno == EAGAIN);
}

// Waits for the child until the deadline, reading `descriptor` (if any)
// meanwhile; kills its process group when the time is up.
int wait_reading(pid_t child, int descriptor, std::string& output,
                 Clock::time_point deadline, bool* timed_out) {
    bool open = descriptor >= 0;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            break;
        }
        if (remaining_ms(deadline) == 0) {
            *timed_out = true;
            kill(-child, SIGKILL);
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        if (open) {
            pollfd watch = {descriptor, POLLIN, 0};
            if (poll(&watch, 1, 20) > 0) {
                open = read_some(descriptor, output);
            }
        } else {
            usleep(10000);
        }
    }
    // What the child wrote just before it ended.
    while (open) {
        pollfd watch = {descriptor, POLLIN, 0};
        if (poll(&watch, 1, 50) <= 0) {
            break;
        }
        open = read_some(descriptor, output);
    }
    return WIFEXITED(status) && !*timed_out ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in),
                       std::istreambuf_iterator<char>());
}

// Wine's signal keys stay on in its console; no test types them, and none
// may stop the run either.
void make_terminal_raw(int descriptor) {
    termios modes;
    if (tcgetattr(descriptor, &modes) == 0) {
        cfmakeraw(&modes);
        modes.c_cc[VINTR] = _POSIX_VDISABLE;
        modes.c_cc[VQUIT] = _POSIX_VDISABLE;
        modes.c_cc[VSUSP] = _POSIX_VDISABLE;
        tcsetattr(descriptor, TCSANOW, &modes);
    }
}

}  // namespace

std::string run_command(const std::vector<std::string>& command,
                        const std::vector<std::string>& environment,
                        milliseconds timeout, int* exit_code) {
    std::vector<std::string> argument_texts = command;
    std::vector<std::string> environment_texts = with_overrides(environment);
    std::vector<char*> arguments = pointers_to(argument_texts);
    std::vector<char*> variables = pointers_to(environment_texts);
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
        *exit_code = -1;
        return {};
    }
    const Clock::time_point deadline = Clock::now() + timeout;
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(pipe_ends[1], 1);
        dup2(null, 2);
        execvpe(arguments[0], arguments.data(), variables.data());
        _exit(ExecFailed);
    }
    close(pipe_ends[1]);
    std::string output;
    bool timed_out = false;
    *exit_code = child < 0 ? -1
                           : wait_reading(child, pipe_ends[0], output, deadline,
                                          &timed_out);
    close(pipe_ends[0]);
    return output;
}

Session& session() {
    static Session instance;
    return instance;
}

std::vector<std::string> Session::environment() const {
    // winedbg stays out of faults passed on: it would print a crash dump.
    return {"WINEPREFIX=" + prefix_, "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=mscoree,mshtml=;winedbg.exe=d"};
}

bool Session::start(std::string* failure) {
    const char* temp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(temp != nullptr && temp[0] != '\0' ? temp : "/tmp") +
        "/wine_test.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        *failure = "mkdtemp failed: " + std::string(std::strerror(errno));
        return false;
    }
    base_ = pattern;
    prefix_ = base_ + "/prefix";
    drive_ = base_ + "/drive";
    std::filesystem::create_directories(drive_);

    // Two attempts of at most 105 s each: within the test's own bound.
    int code = -1;
    run_command(
        {WINE_PREFIX_TOOL, prefix_},
        {"WINE_PREFIX_ATTEMPTS=2", "WINE_PREFIX_BOOT_SECONDS=75",
         "WINE_PREFIX_SETTLE_SECONDS=30"},
        milliseconds(240000), &code);
    if (code != 0) {
        *failure = "cmake/wine-prefix could not make a prefix in two "
                   "attempts (exit " +
                   std::to_string(code) + ")";
        return false;
    }
    map_drive(true);

    // The server keeps running between the cases. As root it would open a
    // read-only file for writing: start it without that power.
    if (geteuid() == 0) {
        run_command({"setpriv", "--bounding-set",
                     "-dac_override,-dac_read_search", "wineserver", "-p60"},
                    environment(), milliseconds(30000), &code);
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
        run_command({"wineserver", "-p60"}, environment(), milliseconds(30000),
                    &code);
    }
    return true;
}

void Session::stop() {
    if (base_.empty()) {
        return;
    }
    int code = -1;
    run_command({"wineserver", "-k"}, environment(), milliseconds(30000),
                &code);
    run_command({"wineserver", "-w"}, environment(), milliseconds(30000),
                &code);
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
    base_.clear();
}

void Session::map_drive(bool mapped) const {
    const std::filesystem::path link = prefix_ + "/dosdevices/g:";
    std::error_code ignored;
    std::filesystem::remove(link, ignored);
    if (mapped) {
        std::filesystem::create_directory_symlink(drive_, link);
    }
}

Run Session::run_on_terminal(const std::vector<std::string>& windows_command,
                             const TerminalOptions& options) const {
    Run run;
    std::vector<std::string> argument_texts{"wine"};
    argument_texts.insert(argument_texts.end(), windows_command.begin(),
                          windows_command.end());
    std::vector<std::string> overrides = environment();
    overrides.insert(overrides.end(), options.environment.begin(),
                     options.environment.end());
    std::vector<std::string> environment_texts = with_overrides(overrides);
    std::vector<char*> arguments = pointers_to(argument_texts);
    std::vector<char*> variables = pointers_to(environment_texts);
    const std::string output_path = base_ + "/stdout";
    const std::string error_path = base_ + "/stderr";
    const std::string folder = base_;

    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + options.timeout;
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) {
        return run;
    }
    if (child == 0) {
        make_terminal_raw(0);
        const int flags = O_WRONLY | O_CREAT | O_TRUNC;
        if (!options.output_to_terminal) {
            dup2(open(output_path.c_str(), flags, 0644), 1);
        }
        dup2(open(error_path.c_str(), flags, 0644), 2);
        // Outside drive G:, so that Wine's current folder is not on it.
        if (chdir(folder.c_str()) != 0) {
            _exit(ExecFailed);
        }
        execvpe(arguments[0], arguments.data(), variables.data());
        _exit(ExecFailed);
    }
    Clock::time_point next_enter = start + options.enter_after;
    bool open = true;
    int status = 0;
    for (;;) {
        if (waitpid(child, &status, WNOHANG) == child) {
            run.duration =
                std::chrono::duration_cast<milliseconds>(Clock::now() - start);
            break;
        }
        if (remaining_ms(deadline) == 0) {
            run.timed_out = true;
            kill(-child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        if (Clock::now() >= next_enter && write(terminal, "\r", 1) == 1) {
            next_enter += milliseconds(250);
        }
        if (open) {
            pollfd watch = {terminal, POLLIN, 0};
            if (poll(&watch, 1, 10) > 0) {
                open = read_some(terminal, run.terminal);
            }
        } else {
            usleep(10000);
        }
    }
    while (open) {
        pollfd watch = {terminal, POLLIN, 0};
        if (poll(&watch, 1, 50) <= 0) {
            break;
        }
        open = read_some(terminal, run.terminal);
    }
    close(terminal);
    if (!run.timed_out && WIFEXITED(status)) {
        run.exit_code = WEXITSTATUS(status);
    }
    if (!options.output_to_terminal) {
        run.std_output = read_file(output_path);
    }
    run.std_error = read_file(error_path);
    return run;
}

Helper Session::start_helper(
    const std::vector<std::string>& windows_command) const {
    Helper helper;
    std::vector<std::string> argument_texts{"wine"};
    argument_texts.insert(argument_texts.end(), windows_command.begin(),
                          windows_command.end());
    std::vector<std::string> environment_texts = with_overrides(environment());
    std::vector<char*> arguments = pointers_to(argument_texts);
    std::vector<char*> variables = pointers_to(environment_texts);
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
        return helper;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return helper;
    }
    const std::string folder = base_;
    helper.pid = fork();
    if (helper.pid == 0) {
        setpgid(0, 0);
        dup2(input[0], 0);
        dup2(output[1], 1);
        dup2(open("/dev/null", O_WRONLY), 2);
        if (chdir(folder.c_str()) != 0) {
            _exit(ExecFailed);
        }
        execvpe(arguments[0], arguments.data(), variables.data());
        _exit(ExecFailed);
    }
    close(input[0]);
    close(output[1]);
    helper.input = input[1];
    helper.output = output[0];
    return helper;
}

bool Session::wait_for_output(const Helper& helper, const std::string& text,
                              milliseconds timeout, std::string* seen) const {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (seen->find(text) == std::string::npos) {
        pollfd watch = {helper.output, POLLIN, 0};
        const int wait = remaining_ms(deadline);
        if (wait == 0 || poll(&watch, 1, wait) <= 0 ||
            !read_some(helper.output, *seen)) {
            return seen->find(text) != std::string::npos;
        }
    }
    return true;
}

int Session::finish(Helper& helper, milliseconds timeout) const {
    if (helper.pid <= 0) {
        return -1;
    }
    close(helper.input);
    std::string rest;
    bool timed_out = false;
    const int code = wait_reading(helper.pid, helper.output, rest,
                                  Clock::now() + timeout, &timed_out);
    close(helper.output);
    helper = Helper{};
    return code;
}

}  // namespace wine

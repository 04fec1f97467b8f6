/*
 * Runs a program in a forked child and collects what it prints and how it ends. run_child prepares
 * the pipes and the optional pseudo-terminal, forks, then polls standard output and the terminal
 * until the output closes; after that it waits for the exit status. One deadline covers both
 * phases, and a child that exceeds it is killed and reaped. first_output_line is built on
 * run_child, while on_path only searches the folders of PATH.
 */
#include "tests/e2e/child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tests/support/child_process.h"

namespace {

using test_support::pointers_to;
using test_support::remaining_ms;
using Clock = std::chrono::steady_clock;

// The status a shell also gives for a command it cannot find; such a run counts as exited, with a
// non-zero code.
constexpr int ExecFailed = 127;

void record_status(ChildRun& run, int status) {
    if (WIFEXITED(status)) {
        run.exited = true;
        run.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
}

// A pseudo-terminal's master, or -1.
int open_console(std::string& slave_name) {
    // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal. The slave can
    // be opened only after grantpt and unlockpt.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        return -1;
    }
    slave_name = ptsname(master);
    return master;
}

// In the child: a new session whose controlling terminal is the slave.
void take_console(const std::string& slave_name) {
    // Must come first: only a session leader without a controlling terminal can take one. The
    // terminal stays attached after the descriptor is closed, and the child can reach it as
    // /dev/tty.
    setsid();
    const int slave = open(slave_name.c_str(), O_RDWR);
    if (slave >= 0) {
        ioctl(slave, TIOCSCTTY, 0);
        close(slave);
    }
}

// Keeps what the child drew, and answers its cursor position queries as a
// terminal would (the cursor at the top left).
void serve_console(int master, ChildRun& run) {
    char buffer[4096];
    const ssize_t count = read(master, buffer, sizeof buffer);
    if (count <= 0) {
        return;
    }
    const std::size_t seen = run.terminal.size();
    run.terminal.append(buffer, static_cast<std::size_t>(count));
    // The query is 4 bytes long, so going back 3 finds one split between two reads without
    // answering an earlier one again. With 10 bytes seen the search starts at 7, where a query can
    // only end in the new bytes.
    const std::size_t from = seen >= 3 ? seen - 3 : 0;
    if (run.terminal.find("\x1b[6n", from) != std::string::npos) {
        const char answer[] = "\x1b[1;1R";
        if (write(master, answer, sizeof answer - 1) < 0) {
            return;
        }
    }
}

}  // namespace

ChildRun run_child(const std::string& program, const ChildOptions& options) {
    ChildRun run;
    std::vector<std::string> argument_texts{program};
    argument_texts.insert(argument_texts.end(), options.arguments.begin(),
                          options.arguments.end());
    std::vector<std::string> environment_texts =
        test_support::with_overrides(options.environment);
    std::vector<char*> arguments = pointers_to(argument_texts);
    std::vector<char*> environment = pointers_to(environment_texts);

    int output_pipe[2];
    if (pipe2(output_pipe, O_CLOEXEC) != 0) {
        return run;
    }
    int input_descriptor = -1;
    if (options.input) {
        int input_pipe[2];
        if (pipe2(input_pipe, O_CLOEXEC) != 0) {
            return run;
        }
        // Small inputs only: the pipe holds them without a reader.
        const std::string& text = *options.input;
        if (write(input_pipe[1], text.data(), text.size()) !=
            static_cast<ssize_t>(text.size())) {
            return run;
        }
        // Without this the child would never see the end of its input.
        close(input_pipe[1]);
        input_descriptor = input_pipe[0];
    } else {
        input_descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }

    std::string slave_name;
    const int master = options.console ? open_console(slave_name) : -1;
    // Held open here too, so that the master does not hang up whenever the
    // child has no descriptor on the terminal.
    const int held_slave =
        master >= 0 ? open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)
                    : -1;
    const Clock::time_point deadline = Clock::now() + options.timeout;
    const pid_t child = fork();
    if (child == 0) {
        if (master >= 0) {
            take_console(slave_name);
        }
        // The copies made by dup2 do not inherit O_CLOEXEC, so they survive the exec while the
        // original descriptors close. Standard error stays the test's own.
        dup2(input_descriptor, STDIN_FILENO);
        dup2(output_pipe[1], STDOUT_FILENO);
        if (options.stack_limit) {
            rlimit limit{};
            getrlimit(RLIMIT_STACK, &limit);
            // Only the soft limit changes, and only to a value below the hard one: under a hard
            // limit of 16 MiB, 8 MiB is applied and 32 MiB leaves the limit as it was.
            if (limit.rlim_max == RLIM_INFINITY ||
                *options.stack_limit < limit.rlim_max) {
                limit.rlim_cur = *options.stack_limit;
            }
            setrlimit(RLIMIT_STACK, &limit);
        }
        execvpe(arguments[0], arguments.data(), environment.data());
        // Reached only when the exec fails; _exit skips the exit handlers and stream buffers
        // copied from the test process.
        _exit(ExecFailed);
    }
    close(input_descriptor);
    // While the parent held this write end, reading the output would never reach its end.
    close(output_pipe[1]);
    if (child < 0) {
        close(output_pipe[0]);
        return run;
    }

    char buffer[4096];
    for (;;) {
        pollfd ready[2] = {{output_pipe[0], POLLIN, 0}, {master, POLLIN, 0}};
        const int polled =
            poll(ready, master >= 0 ? 2 : 1, remaining_ms(deadline));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            run.timed_out = true;
            break;
        }
        // Served before the output, since a child that waits for its cursor answer may print
        // nothing until it comes.
        if (master >= 0 && (ready[1].revents & POLLIN) != 0) {
            serve_console(master, run);
        }
        // A hang-up without data must also go on to the read, whose 0 ends the loop.
        if ((ready[0].revents & (POLLIN | POLLHUP)) == 0) {
            continue;
        }
        const ssize_t count = read(output_pipe[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        run.output.append(buffer, static_cast<std::size_t>(count));
    }
    close(output_pipe[0]);
    if (master >= 0) {
        close(held_slave);
        close(master);
    }

    // Standard output can close before the process ends: wait for it, but
    // no longer than the deadline.
    int status = 0;
    // waitpid takes no timeout, so it is polled every 2 ms against the same deadline.
    while (!run.timed_out) {
        const pid_t waited = waitpid(child, &status, WNOHANG);
        if (waited == child) {
            record_status(run, status);
            return run;
        }
        if (waited < 0 && errno != EINTR) {
            return run;
        }
        if (remaining_ms(deadline) == 0) {
            run.timed_out = true;
            break;
        }
        usleep(2000);
    }
    kill(child, SIGKILL);
    // Reaps the killed child so that no zombie remains. The status is not recorded: the run counts
    // as timed out, not as ended by a signal.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return run;
}

std::string describe(const ChildRun& run) {
    if (run.timed_out) {
        return "timed out";
    }
    if (run.exited) {
        return "exit " + std::to_string(run.exit_code);
    }
    if (run.signal != 0) {
        return "signal " + std::to_string(run.signal) + " (" +
               strsignal(run.signal) + ")";
    }
    return "not run";
}

bool on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    std::size_t start = 0;
    // The <= lets a trailing colon count as a last, empty folder, which means the current one: in
    // "/bin:" the second round starts at 5, the length, and tries "./" and the name.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        const std::string folder = folders.substr(start, end - start);
        const std::string candidate =
            (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::optional<std::string> first_output_line(
    const std::vector<std::string>& command) {
    ChildOptions options;
    // The command must hold at least the program's name, which is passed separately below.
    options.arguments.assign(command.begin() + 1, command.end());
    const ChildRun run = run_child(command.front(), options);
    if (!run.exited || run.exit_code != 0) {
        return std::nullopt;
    }
    // Without a line feed find gives npos and the whole output is returned; no output gives an
    // empty string, not nullopt.
    return run.output.substr(0, run.output.find('\n'));
}

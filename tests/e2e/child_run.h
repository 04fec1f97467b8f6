// Running a built program as a child process: arguments, extra environment,
// standard input, captured standard output, and a deadline so that a hung
// program fails its test instead of the whole run.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct ChildRun {
    std::string output;    // standard output, byte for byte
    std::string terminal;  // what reached the console, with `console`
    bool exited = false;
    int exit_code = -1;
    int signal = 0;  // the signal that ended the child, if one did
    bool timed_out = false;
};

struct ChildOptions {
    std::vector<std::string> arguments;
    // NAME=VALUE entries that replace or extend the inherited environment.
    std::vector<std::string> environment;
    // Fed through a pipe; without it standard input is /dev/null.
    std::optional<std::string> input;
    // The child's stack limit in bytes, else the inherited one.
    std::optional<unsigned long> stack_limit;
    std::chrono::milliseconds timeout{10000};
    // The child gets a console: it runs in a session of its own whose
    // controlling terminal is a pseudo-terminal that answers cursor
    // position queries. Standard input and output stay as given.
    bool console = false;
};

ChildRun run_child(const std::string& program, const ChildOptions& options);

// "exit 3", "signal 5" or "timed out": for failure messages.
std::string describe(const ChildRun& run);

// Whether an executable of that name is on PATH.
bool on_path(const std::string& name);

// The first line that a command prints to standard output, without its line
// end, or nullopt when it cannot be run or ends with a non-zero status.
std::optional<std::string> first_output_line(
    const std::vector<std::string>& command);

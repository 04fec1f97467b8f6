// One Wine prefix for a whole test run, and the ways the tests start Windows
// programs in it: on a pseudo-terminal (so that Wine gives the program a
// console), or on pipes for a helper that needs none. Every run is bounded
// in time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace wine {

struct Run {
    bool timed_out = false;
    int exit_code = -1;  // -1 unless the process exited
    std::string std_output;
    std::string std_error;
    std::string terminal;  // what the terminal received
    // How long after the start the process was seen to have ended.
    std::chrono::milliseconds duration{0};
};

struct TerminalOptions {
    // Standard output goes to the terminal too, instead of a file.
    bool output_to_terminal = false;
    // When to type Enter first, counted from the start. It is typed again
    // every quarter second until the program ends: Wine's console may drop
    // what was typed before it set the terminal up.
    std::chrono::milliseconds enter_after{0};
    std::chrono::milliseconds timeout{30000};
    // Variables ("NAME=value") set for this run over the session's own.
    std::vector<std::string> environment;
};

// A Windows program started on pipes: its standard input stays open until
// finish().
struct Helper {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
};

class Session {
  public:
    // Makes the temporary folder, the prefix in it and drive G:, and starts
    // the prefix's wineserver. False, with the reason, when that fails.
    bool start(std::string* failure);
    // Ends the wineserver and removes everything start made.
    void stop();

    const std::string& drive() const { return drive_; }  // the folder of G:
    void map_drive(bool mapped) const;

    // True when the wineserver runs without the power to override file
    // permissions (always so for a user other than root); else the reason.
    bool enforces_permissions() const { return restricted_; }
    const std::string& permissions_note() const { return restricted_note_; }

    Run run_on_terminal(const std::vector<std::string>& windows_command,
                        const TerminalOptions& options = {}) const;

    Helper start_helper(const std::vector<std::string>& windows_command) const;
    // Reads the helper's output until it holds `text` or the time is up.
    bool wait_for_output(const Helper& helper, const std::string& text,
                         std::chrono::milliseconds timeout,
                         std::string* seen) const;
    // Closes its standard input and waits for it; its exit code, or -1.
    int finish(Helper& helper, std::chrono::milliseconds timeout) const;

    // The variables ("NAME=value") that select the prefix and quiet Wine,
    // for a command that starts wine itself.
    std::vector<std::string> environment() const;

  private:
    std::string base_;
    std::string prefix_;
    std::string drive_;
    bool restricted_ = false;
    std::string restricted_note_;
};

// The one session of this test process.
Session& session();

// Runs a Linux command, bounded in time; its standard output, and its exit
// code in *exit_code (-1 when it did not exit by itself).
std::string run_command(const std::vector<std::string>& command,
                        const std::vector<std::string>& environment,
                        std::chrono::milliseconds timeout, int* exit_code);

}  // namespace wine

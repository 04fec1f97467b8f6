// One Wine prefix for a whole test run, with drive G:, and the ways the
// tests start Windows programs in it: on a pseudo-terminal (so that Wine
// gives the program a console), with no terminal at all, or on pipes for a
// helper that needs no console. Every run is bounded in time.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/file_names.h"
#include "tests/support/files.h"

namespace wine {

struct TerminalOptions {
    // Standard output goes to the terminal too, instead of a pipe.
    bool output_to_terminal = false;
    // False: no terminal at all, and no controlling terminal either.
    bool console = true;
    // When to type Enter first, counted from the start; it is typed again
    // every quarter second until the program ends, since Wine's console may
    // drop what was typed before it set the terminal up. Unset: never.
    std::optional<std::chrono::milliseconds> enter_after;
    std::chrono::milliseconds timeout{30000};
    // Variables ("NAME=value") set for this run over the session's own.
    std::vector<std::string> environment;
};

class Session {
  public:
    // Makes the temporary folder, the prefix in it and drive G:, and starts
    // the prefix's wineserver. False, with the reason, when that fails.
    bool start(std::string* failure);
    // Ends the wineserver and removes everything start made.
    void stop();

    // The folder of G:, and G: being there or not.
    const std::filesystem::path& drive() const { return place_->drive(); }
    void map_drive(bool mapped) const { place_->map(mapped); }
    void clear_drive() const { place_->clear_drive(); }
    // G: mapped, holding the data file alone, with `data`; false
    // when the file could not be written.
    bool hold_data_file(const std::string& data) const;
    std::filesystem::path program_folder() const {
        return drive() / test_support::ProgramFolder;
    }

    // True when the wineserver runs without the power to override file
    // permissions (always so for a user other than root); else the reason.
    bool enforces_permissions() const { return restricted_; }
    const std::string& permissions_note() const { return restricted_note_; }

    test_support::ChildResult run_on_terminal(
        const std::vector<std::string>& windows_command,
        const TerminalOptions& options = {}) const;

    // A Windows program on pipes: standard input stays open until the
    // child's finish().
    std::unique_ptr<test_support::Child> start_helper(
        const std::vector<std::string>& windows_command) const;

    // The variables ("NAME=value") that cmake/wine-setup gives every Wine
    // step, for a command that starts wine itself.
    std::vector<std::string> environment() const;

  private:
    // A Linux command of the session's, with its variables; its exit code,
    // or -1 when it did not end by itself in time.
    int run_command(const std::vector<std::string>& command,
                    const std::vector<std::string>& environment,
                    std::chrono::milliseconds timeout) const;

    std::optional<test_support::DrivePrefix> place_;
    std::vector<std::string> environment_;
    bool restricted_ = false;
    std::string restricted_note_;
};

// The one session of this test process.
Session& session();

}  // namespace wine

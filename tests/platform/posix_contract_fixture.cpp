// The POSIX backend's side of the file contract: drive G: in a Wine prefix
// of the case's own, the scene in G:\Data. The other process is a child of
// the test that runs a function; short writes come from a pipe that is
// full, failing ones from /dev/full.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include "tests/platform/platform_contract.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"

namespace contract {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The holder's deadline lies beyond any case; its report comes at once.
constexpr milliseconds HolderDeadline{120000};
constexpr milliseconds ReportWait{10000};

// What one case owns. The order of the first two members matters: prefix takes its value from
// place, so place has to be built first and destroyed last. The descriptors are plain numbers that
// no destructor closes; -1 marks one that is not open.
struct Scene {
    test_support::DrivePrefix place{"posix-contract"};
    test_support::ScopedVariable prefix{"WINEPREFIX", place.prefix().string()};
    std::unique_ptr<test_support::Child> holder;
    int pipe_read = -1;
    int pipe_write = -1;
    int full = -1;
};

// Null outside a case. Only tear_down and let_go_elsewhere check for that; the other functions
// that use the scene need set_up to have run.
std::unique_ptr<Scene> Current;

// Maps a contract name to the host's file system: sub\a.txt becomes Data/sub/a.txt below the
// drive's folder. An empty name gives Data itself, without the trailing separator that appending
// an empty path would add.
fs::path path(const std::string& relative) {
    std::string tail = relative;
    std::replace(tail.begin(), tail.end(), '\\', '/');
    const fs::path folder = Current->place.drive() / "Data";
    return tail.empty() ? folder : folder / tail;
}

void close_descriptor(int& descriptor) {
    if (descriptor >= 0) {
        close(descriptor);
        descriptor = -1;
    }
}

// In the other process: holds the file open until the test lets go.
int hold(const std::string& name, test_support::SideChannels side) {
    const OsHandle held =
        os_create_file(name.c_str(), GenericRead, FileShareNone, nullptr,
                       OpenExisting, FileAttributeNormal);
    // The byte goes out on failure too, so hold_elsewhere learns of a refused open at once and
    // need not wait out ReportWait.
    const char opened = held != InvalidHandleValue ? 'h' : '-';
    if (!side.send(&opened, 1) || opened != 'h') {
        return 1;
    }
    side.wait_for_go();
    return 0;
}

}  // namespace

bool set_up(std::string* failure) {
    Current = std::make_unique<Scene>();
    std::error_code error;
    if (!fs::create_directories(path(""), error)) {
        *failure = "cannot make the folder: " + error.message();
        return false;
    }
    return true;
}

void tear_down() {
    if (!Current) {
        return;
    }
    std::string ignored;
    let_go_elsewhere(&ignored);
    close_descriptor(Current->pipe_read);
    close_descriptor(Current->pipe_write);
    close_descriptor(Current->full);
    Current.reset();
}

std::string base() {
    return "G:\\Data";
}

std::string drive() {
    return "G:";
}

std::string missing_drive() {
    return "Q:";
}

void make_folder(const std::string& relative) {
    ASSERT_TRUE(fs::create_directory(path(relative))) << relative;
}

void make_file(const std::string& relative, const std::string& contents) {
    ASSERT_TRUE(test_support::write_file(path(relative), contents)) << relative;
}

void make_read_only_file(const std::string& relative,
                         const std::string& contents) {
    // The contents go in first, since mode 0444 would refuse an ordinary user the write.
    make_file(relative, contents);
    ASSERT_EQ(chmod(path(relative).c_str(), 0444), 0) << relative;
}

std::optional<std::string> contents(const std::string& relative) {
    return test_support::read_file(path(relative));
}

std::vector<std::string> names_in(const std::string& relative) {
    return test_support::names_in(path(relative));
}

const char* lacks(Need need) {
    switch (need) {
        case Need::ShareModesBeyondNone:
            return "the POSIX backend holds a file (an exclusive flock) only "
                   "for opens with share mode 0, and checks no other share "
                   "mode against the opens there are";
        default:
            return nullptr;
    }
}

// Starts a child that runs hold and returns true only once the child has reported its open, so the
// file is already held when the case goes on. The child stays in Current->holder, where
// let_go_elsewhere finds it.
bool hold_elsewhere(const std::string& relative, std::string* failure) {
    const std::string name = base() + "\\" + relative;
    test_support::ChildPlan plan;
    plan.body = [name](test_support::SideChannels side) {
        return hold(name, side);
    };
    plan.side_channels = true;
    plan.timeout = HolderDeadline;
    Current->holder = std::make_unique<test_support::Child>(plan);
    char opened = 0;
    if (!Current->holder->read_report(&opened, 1, ReportWait) ||
        opened != 'h') {
        *failure = "the other process could not open " + name + ": " +
                   test_support::describe(Current->holder->finish());
        Current->holder.reset();
        return false;
    }
    return true;
}

// Nothing held counts as success, so tear_down can call this after any case. The function hold
// returns 0 only if its open and its report succeeded, so any other ending is a failure.
bool let_go_elsewhere(std::string* failure) {
    if (!Current || !Current->holder) {
        return true;
    }
    const test_support::ChildResult result = Current->holder->finish();
    Current->holder.reset();
    if (!result.exited || result.exit_code != 0) {
        *failure =
            "the other process ended with " + test_support::describe(result);
        return false;
    }
    return true;
}

void expect_open_recorded(const std::string& /*name*/, OsHandle /*handle*/,
                          OsError /*error*/) {}

bool open_short_write_target(ShortWriteTarget* target, std::string* why_not) {
    int ends[2];
    if (pipe(ends) != 0) {
        *why_not = "no pipe";
        return false;
    }
    // Stored before fcntl can fail, so that tear_down closes both ends in that case too.
    Current->pipe_read = ends[0];
    Current->pipe_write = ends[1];
    // A write larger than the pipe's buffer that must not wait moves what
    // fits.
    if (fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0 ||
        fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
        *why_not = "the pipe cannot be made non-blocking";
        return false;
    }
    target->handle = static_cast<OsHandle>(ends[1]);
    // This is 1,048,576 bytes, well above the 65,536 that a Linux pipe holds by default, so one
    // write moves only a part.
    target->size = 1u << 20;
    return true;
}

std::string take_arrived() {
    std::string arrived;
    char buffer[65536];
    ssize_t count;
    // The write end is still open, so the pipe does not report an end of data; the loop stops
    // because a non-blocking read of an empty pipe returns -1. A second call gives only what
    // arrived since.
    while ((count = read(Current->pipe_read, buffer, sizeof buffer)) > 0) {
        arrived.append(buffer, static_cast<std::size_t>(count));
    }
    return arrived;
}

bool open_full_target(OsHandle* handle, std::string* why_not) {
    // On Linux the open succeeds and writes to the device then fail with ENOSPC. The scene keeps
    // the descriptor, and tear_down closes it.
    Current->full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (Current->full < 0) {
        *why_not = "there is no /dev/full";
        return false;
    }
    *handle = static_cast<OsHandle>(Current->full);
    return true;
}

}  // namespace contract

// The POSIX backend's side of the file contract: a scratch folder that a
// Wine prefix of the case's own maps to drive G:, the scene in G:\Data. The
// other process is a child of the test; short writes come from a pipe that
// is full, failing ones from /dev/full.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "tests/platform/platform_contract.h"
#include "tests/support/files.h"

namespace contract {

namespace {

namespace fs = std::filesystem;

constexpr int BoundMilliseconds = 10000;

struct Scene {
    test_support::ScratchFolder root{"posix-contract"};
    std::optional<std::string> saved_prefix;
    pid_t holder = -1;
    int holder_release = -1;  // closing it lets the holder go
    int pipe_read = -1;
    int pipe_write = -1;
    int full = -1;
};

std::unique_ptr<Scene> Current;

fs::path drive_folder() {
    return Current->root / "drive";
}

fs::path path(const std::string& relative) {
    std::string tail = relative;
    std::replace(tail.begin(), tail.end(), '\\', '/');
    return tail.empty() ? drive_folder() / "Data"
                        : drive_folder() / "Data" / tail;
}

void close_descriptor(int& descriptor) {
    if (descriptor >= 0) {
        close(descriptor);
        descriptor = -1;
    }
}

// Waits for the child, killing it when it outlasts the bound; its exit
// status, or -1.
int reap(pid_t child) {
    for (int waited = 0; waited < BoundMilliseconds; waited += 10) {
        int status = 0;
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (done < 0) {
            return -1;
        }
        usleep(10 * 1000);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

}  // namespace

bool set_up(std::string* failure) {
    Current = std::make_unique<Scene>();
    if (const char* prefix = std::getenv("WINEPREFIX")) {
        Current->saved_prefix = prefix;
    }
    std::error_code error;
    const fs::path devices = Current->root / "prefix" / "dosdevices";
    if (!fs::create_directories(devices, error) ||
        !fs::create_directories(drive_folder() / "Data", error)) {
        *failure = "cannot make the folders: " + error.message();
        return false;
    }
    fs::create_directory_symlink(drive_folder(), devices / "g:", error);
    if (error) {
        *failure = "cannot map the drive: " + error.message();
        return false;
    }
    setenv("WINEPREFIX", (Current->root / "prefix").c_str(), 1);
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
    if (Current->saved_prefix) {
        setenv("WINEPREFIX", Current->saved_prefix->c_str(), 1);
    } else {
        unsetenv("WINEPREFIX");
    }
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
    make_file(relative, contents);
    ASSERT_EQ(chmod(path(relative).c_str(), 0444), 0) << relative;
}

std::optional<std::string> contents(const std::string& relative) {
    return test_support::read_file(path(relative));
}

std::vector<std::string> names_in(const std::string& relative) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path(relative))) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

const char* lacks(Need need) {
    switch (need) {
        case Need::ShareModesBeyondNone:
            return "the POSIX backend holds a file (an exclusive flock) only "
                   "for opens with share mode 0, and checks no other share "
                   "mode against the opens there are";
        case Need::AccessChecksOnHandles:
            return "the POSIX backend reports a read on a handle without "
                   "read access, or a write without write access, as error "
                   "6 (EBADF) where Windows gives 5";
        default:
            return nullptr;
    }
}

bool hold_elsewhere(const std::string& relative, std::string* failure) {
    int ready[2];
    if (pipe(ready) != 0) {
        *failure = "no pipe";
        return false;
    }
    int release[2];
    if (pipe(release) != 0) {
        close(ready[0]);
        close(ready[1]);
        *failure = "no pipe";
        return false;
    }
    const std::string name = base() + "\\" + relative;
    const pid_t child = fork();
    if (child < 0) {
        for (const int end : {ready[0], ready[1], release[0], release[1]}) {
            close(end);
        }
        *failure = "cannot fork";
        return false;
    }
    if (child == 0) {
        close(ready[0]);
        close(release[1]);
        const OsHandle held =
            os_create_file(name.c_str(), GenericRead, FileShareNone, nullptr,
                           OpenExisting, FileAttributeNormal);
        if (held == InvalidHandleValue) {
            _exit(1);
        }
        char byte = 'h';
        if (write(ready[1], &byte, 1) != 1) {
            _exit(2);
        }
        // Until the parent closes its end (or ends).
        while (read(release[0], &byte, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    Current->holder = child;
    Current->holder_release = release[1];
    pollfd wait_for = {ready[0], POLLIN, 0};
    char byte = 0;
    const bool held = poll(&wait_for, 1, BoundMilliseconds) == 1 &&
                      read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!held) {
        *failure = "the other process could not open " + name;
    }
    return held;
}

bool let_go_elsewhere(std::string* failure) {
    if (!Current || Current->holder < 0) {
        return true;
    }
    close_descriptor(Current->holder_release);
    const int status = reap(Current->holder);
    Current->holder = -1;
    if (status != 0) {
        *failure = "the other process ended with " + std::to_string(status);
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
    target->size = 1u << 20;
    return true;
}

std::string take_arrived() {
    std::string arrived;
    char buffer[65536];
    ssize_t count;
    while ((count = read(Current->pipe_read, buffer, sizeof buffer)) > 0) {
        arrived.append(buffer, static_cast<std::size_t>(count));
    }
    return arrived;
}

bool open_full_target(OsHandle* handle, std::string* why_not) {
    Current->full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (Current->full < 0) {
        *why_not = "there is no /dev/full";
        return false;
    }
    *handle = static_cast<OsHandle>(Current->full);
    return true;
}

}  // namespace contract

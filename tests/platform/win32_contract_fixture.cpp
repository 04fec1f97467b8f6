// The Windows backend's side of the file contract, on the system it runs on
// (Wine when run from Linux): the scene in a scratch folder under the
// temporary folder, made with kernel32 itself. The other process is
// share_holder.exe from beside this program; short writes come from a full
// pipe that must not wait, failing ones from Wine's Z:\dev\full.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "tests/platform/platform_contract.h"
#include "tests/support/files.h"

namespace contract {

namespace {

// Bounds the wait for the holder's words and the wait for its end. let_go_elsewhere can spend it
// twice, the second time after it has terminated the holder.
constexpr DWORD BoundMilliseconds = 30000;
constexpr DWORD FillChunk = 512;

// What one case may open. Each handle starts at a value that close_handle passes over, so
// tear_down can run whichever of them were opened.
struct Scene {
    test_support::ScratchFolder root{"win32-contract"};
    HANDLE holder = nullptr;         // the other process
    HANDLE holder_input = nullptr;   // closing it lets the holder go
    HANDLE holder_output = nullptr;  // what it says
    HANDLE pipe_read = nullptr;
    HANDLE pipe_write = nullptr;
    DWORD filled = 0;  // bytes put in the pipe before the short write
    HANDLE full = INVALID_HANDLE_VALUE;
};

// Null before set_up and after tear_down. Of the functions here that use it, tear_down and
// let_go_elsewhere check for that; the others need set_up to have run.
std::unique_ptr<Scene> Current;

// An empty name gives the scratch folder itself without a backslash at the end, which base() and
// the command line in hold_elsewhere build on.
std::string path(const std::string& relative) {
    const std::string folder = Current->root.path().string();
    return relative.empty() ? folder : folder + "\\" + relative;
}

OsHandle handle_value(HANDLE handle) {
    return static_cast<OsHandle>(reinterpret_cast<std::uintptr_t>(handle));
}

bool succeeded(BOOL result) {
    return result != 0;
}

// Takes the handle by reference and leaves it null, so a second call does nothing. Both failure
// values are passed over: null from CreatePipe and INVALID_HANDLE_VALUE from CreateFileA.
void close_handle(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    handle = nullptr;
}

// Wine's ntdll exports wine_get_version and Windows' own does not.
bool under_wine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr &&
           GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Whether this system refuses a write open of a read-only file, asked of
// kernel32 directly on a file of its own. A wineserver running as root
// overrides file permissions, and Wine keeps the attribute as the file's
// write bits.
bool read_only_enforced() {
    // Static, so the probe file is made on the first call and later calls reuse the answer.
    static const bool enforced = [] {
        const test_support::ScratchFolder probe("win32-contract-probe");
        const std::string name = (probe / "probe.txt").string();
        test_support::write_file(name, "probe");
        SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_READONLY);
        HANDLE opened =
            CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        // Compared before close_handle runs, because that sets the variable to null.
        const bool refused = opened == INVALID_HANDLE_VALUE;
        close_handle(opened);
        // Windows refuses to delete a read-only file, so the attribute goes before the scratch
        // folder does.
        SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
        return refused;
    }();
    return enforced;
}

// share_holder.exe is built beside this program.
std::string holder_program() {
    char own[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, own, sizeof own);
    std::string name(own, length);
    // Keeps the text up to and including the last backslash: "C:\t\tests.exe" gives
    // "C:\t\share_holder.exe". Without a backslash, npos + 1 is 0 and the bare program name is
    // left.
    return name.substr(0, name.rfind('\\') + 1) + "share_holder.exe";
}

// Reads what the holder says until it says `text`, it ends, or the bound
// is reached.
bool wait_for_holder(const std::string& text, std::string* said) {
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100
    // it gives 0x200, which is 512 ms.
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < BoundMilliseconds) {
        // Looks before reading, because ReadFile on an empty pipe would wait for the holder and
        // the time bound would no longer hold.
        DWORD waiting = 0;
        if (!succeeded(PeekNamedPipe(Current->holder_output, nullptr, 0,
                                     nullptr, &waiting, nullptr))) {
            return false;  // it ended without saying it
        }
        if (waiting != 0) {
            char buffer[256];
            DWORD count = 0;
            if (!succeeded(ReadFile(Current->holder_output, buffer,
                                    std::min<DWORD>(waiting, sizeof buffer),
                                    &count, nullptr))) {
                return false;
            }
            // Collects everything said so far, so a text split over two reads is still found and
            // the caller can quote the whole in its failure message.
            said->append(buffer, count);
            if (said->find(text) != std::string::npos) {
                return true;
            }
        } else {
            Sleep(10);
        }
    }
    return false;
}

// Clears the read-only attribute in the scene, so that it can be removed.
void make_removable() {
    std::error_code error;
    // With the error code given, a folder that cannot be opened yields an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             Current->root.path(), error)) {
        SetFileAttributesA(entry.path().string().c_str(),
                           FILE_ATTRIBUTE_NORMAL);
    }
}

}  // namespace

// The scratch folder comes with the Scene. The holder, the pipe and the full device are opened
// later, by the functions of the cases that need them.
bool set_up(std::string* /*failure*/) {
    Current = std::make_unique<Scene>();
    return true;
}

// The order matters: the holder must end first, since a file it has open could keep the folder
// from being removed. Then this side's handles close and the read-only attributes go, and last the
// Scene is destroyed with its folder. Without a scene it does nothing.
void tear_down() {
    if (!Current) {
        return;
    }
    std::string ignored;
    let_go_elsewhere(&ignored);
    close_handle(Current->pipe_read);
    close_handle(Current->pipe_write);
    close_handle(Current->full);
    make_removable();
    Current.reset();
}

std::string base() {
    return path("");
}

// The first two characters, such as "C:" of "C:\Temp\x", so the temporary folder has to lie on a
// drive with a letter.
std::string drive() {
    return base().substr(0, 2);
}

// Bit 0 of the mask stands for A:, so Q: is bit 16 and Y: is bit 24. If all of them are taken, the
// test is marked as failed and the caller still gets a well-formed name.
std::string missing_drive() {
    const DWORD drives = GetLogicalDrives();
    for (char letter = 'Q'; letter <= 'Y'; ++letter) {
        if ((drives & (1u << (letter - 'A'))) == 0) {
            return std::string(1, letter) + ":";
        }
    }
    ADD_FAILURE() << "every drive from Q: to Y: exists";
    return "Q:";
}

// The parent must exist already, since CreateDirectoryA makes one level. A failed ASSERT_TRUE
// leaves just this function, so the caller goes on with the failure recorded.
void make_folder(const std::string& relative) {
    ASSERT_TRUE(CreateDirectoryA(path(relative).c_str(), nullptr))
        << relative << ": error " << GetLastError();
}

void make_file(const std::string& relative, const std::string& contents) {
    ASSERT_TRUE(test_support::write_file(path(relative), contents)) << relative;
}

void make_read_only_file(const std::string& relative,
                         const std::string& contents) {
    make_file(relative, contents);
    // Set after the contents are written, because a read-only file may refuse the write.
    ASSERT_TRUE(
        SetFileAttributesA(path(relative).c_str(), FILE_ATTRIBUTE_READONLY))
        << relative << ": error " << GetLastError();
}

std::optional<std::string> contents(const std::string& relative) {
    return test_support::read_file(path(relative));
}

// Sorted, because the order in which the system lists names depends on the file system. A folder
// that cannot be listed records a failure and gives an empty list.
std::vector<std::string> names_in(const std::string& relative) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path(relative) + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot list " << relative << ": error "
                      << GetLastError();
        return names;
    }
    // FindFirstFileA has already filled in the first entry, so the body runs before FindNextFileA
    // is asked.
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    } while (succeeded(FindNextFileA(search, &found)));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// Null means that the need is met; otherwise the text is the reason why it is not.
const char* lacks(Need need) {
    switch (need) {
        case Need::EnforcedReadOnly:
            return read_only_enforced()
                       ? nullptr
                       : "this system opens a read-only file for writing "
                         "(a wineserver running as root overrides file "
                         "permissions; started without CAP_DAC_OVERRIDE it "
                         "gives 5 as Windows does)";
        case Need::MissingDriveRootNames:
            return under_wine() ? "Wine gives 2 for a name right under the "
                                  "root of a drive that does not exist, "
                                  "where Windows gives 3"
                                : nullptr;
        default:
            return nullptr;
    }
}

// Returns true only after the holder has said "holding", so the caller's next step meets a file
// already held. If the holder starts but does not say so, its handle stays in the scene and
// let_go_elsewhere still ends it.
bool hold_elsewhere(const std::string& relative, std::string* failure) {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE child_input = nullptr;
    HANDLE child_output = nullptr;
    if (!succeeded(
            CreatePipe(&child_input, &Current->holder_input, &inherited, 0)) ||
        !succeeded(CreatePipe(&Current->holder_output, &child_output,
                              &inherited, 0))) {
        *failure = "no pipes: error " + std::to_string(GetLastError());
        return false;
    }
    // Only the child's ends go to the child.
    SetHandleInformation(Current->holder_input, HANDLE_FLAG_INHERIT, 0);
    // A child that inherited the other ends would keep its own input open, and closing
    // holder_input here would not end it.
    SetHandleInformation(Current->holder_output, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_input;
    startup.hStdOutput = child_output;
    // Errors go into the same pipe, so they appear in the failure message as well.
    startup.hStdError = child_output;
    const std::string program = holder_program();
    // Both paths are quoted because they may contain spaces. The string is not const, as
    // CreateProcessA takes a writable command line.
    std::string command =
        "\"" + program + "\" \"" + base() + "\\" + relative + "\"";
    PROCESS_INFORMATION process = {};
    const bool started = succeeded(
        CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process));
    // Saved at once, since closing the handles below may change the last error.
    const DWORD start_error = GetLastError();
    // The child has its own copies now. If this side kept child_output open, PeekNamedPipe would
    // not fail when the holder ends, and wait_for_holder would run to its bound.
    close_handle(child_input);
    close_handle(child_output);
    if (!started) {
        *failure = "cannot start " + program + ": error " +
                   std::to_string(start_error);
        return false;
    }
    CloseHandle(process.hThread);
    Current->holder = process.hProcess;
    std::string said;
    if (!wait_for_holder("holding", &said)) {
        *failure = "share_holder.exe did not hold the file; it said: " + said;
        return false;
    }
    return true;
}

// Closing the input is the signal to let go. With no holder it returns true, so tear_down can call
// it after a case already has.
bool let_go_elsewhere(std::string* failure) {
    if (!Current || Current->holder == nullptr) {
        return true;
    }
    close_handle(Current->holder_input);
    const bool ended = WaitForSingleObject(Current->holder,
                                           BoundMilliseconds) == WAIT_OBJECT_0;
    // Stays 1 if the exit code cannot be read, which then counts as a failure.
    DWORD code = 1;
    if (!ended) {
        TerminateProcess(Current->holder, 1);
        // TerminateProcess does not wait for the end, and the held file is released only when the
        // process is gone.
        WaitForSingleObject(Current->holder, BoundMilliseconds);
    } else {
        GetExitCodeProcess(Current->holder, &code);
    }
    close_handle(Current->holder);
    close_handle(Current->holder_output);
    if (!ended || code != 0) {
        *failure = ended ? "share_holder.exe ended with " + std::to_string(code)
                         : "share_holder.exe did not end";
        return false;
    }
    return true;
}

void expect_open_recorded(const std::string& /*name*/, OsHandle /*handle*/,
                          OsError /*error*/) {}

// Hands out a pipe already too full for a write of FillChunk bytes. Both ends stay in the scene,
// where take_arrived reads them and tear_down closes them.
bool open_short_write_target(ShortWriteTarget* target, std::string* why_not) {
    if (!succeeded(CreatePipe(&Current->pipe_read, &Current->pipe_write,
                              nullptr, 4096))) {
        *why_not = "no pipe: error " + std::to_string(GetLastError());
        return false;
    }
    // A waiting write to the full pipe would hang, because the reader is this same program and
    // reads only later, in take_arrived.
    DWORD mode = PIPE_NOWAIT;
    if (!succeeded(SetNamedPipeHandleState(Current->pipe_write, &mode, nullptr,
                                           nullptr))) {
        *why_not = "the pipe cannot be made not to wait: error " +
                   std::to_string(GetLastError());
        return false;
    }
    // Fill it until a write falls short: the next one has no room. (Wine
    // moves all of a write into such a pipe or nothing; Windows moves what
    // fits.)
    const std::string chunk(FillChunk, '.');
    // Bounded at 4096 rounds of 512 bytes, 2 MiB. A pipe that holds exactly 4096 bytes takes eight
    // whole writes and falls short on the ninth.
    for (int round = 0; round < 4096; ++round) {
        DWORD count = 0;
        if (!succeeded(WriteFile(Current->pipe_write, chunk.data(), FillChunk,
                                 &count, nullptr))) {
            *why_not = "filling the pipe failed: error " +
                       std::to_string(GetLastError());
            return false;
        }
        // Counts the short write's bytes too, since they lie in the pipe like the rest.
        Current->filled += count;
        if (count < FillChunk) {
            target->handle = handle_value(Current->pipe_write);
            target->size = FillChunk;
            return true;
        }
    }
    *why_not = "the pipe took " + std::to_string(Current->filled) +
               " bytes without a short write";
    return false;
}

// Empties the pipe and drops the filling, which comes out first. With 4096 filled and 4100 read,
// the last 4 bytes are returned. If only 1000 arrive, the result is empty and 3096 remain to be
// skipped next time.
std::string take_arrived() {
    std::string all;
    DWORD waiting = 0;
    while (succeeded(PeekNamedPipe(Current->pipe_read, nullptr, 0, nullptr,
                                   &waiting, nullptr)) &&
           waiting != 0) {
        std::string buffer(waiting, '\0');
        DWORD count = 0;
        if (!succeeded(ReadFile(Current->pipe_read, buffer.data(), waiting,
                                &count, nullptr))) {
            break;
        }
        all.append(buffer, 0, count);
    }
    // What filled the pipe is not part of what the case wrote.
    const DWORD skipped = std::min<DWORD>(Current->filled, all.size());
    Current->filled -= skipped;
    return all.substr(skipped);
}

// The scene keeps the handle and tear_down closes it, so the caller must not. On failure the
// stored INVALID_HANDLE_VALUE is passed over there.
bool open_full_target(OsHandle* handle, std::string* why_not) {
    Current->full = CreateFileA("Z:\\dev\\full", GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (Current->full == INVALID_HANDLE_VALUE) {
        *why_not =
            "no Z:\\dev\\full (Wine's view of Linux's /dev/full) here: error " +
            std::to_string(GetLastError());
        return false;
    }
    *handle = handle_value(Current->full);
    return true;
}

}  // namespace contract

// The pause before each poll of the console input, the count of waiting
// events and the handling of Ctrl+C, on the system the backend calls (Wine
// when run from Linux): win32_console_wait_probe.exe, a program of the
// run-time, runs on a console of its own without a window, where it can send
// control events to itself and write input events for its key reader.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/win32/console_control.h"

namespace {

TEST(Win32ConsoleControl, EndingOnInterruptRegistersTheHandlerOnce) {
    const auto handler =
        reinterpret_cast<PHANDLER_ROUTINE>(&win32::end_on_console_control);
    // Removing a handler that is not there fails.
    SetLastError(0);
    ASSERT_FALSE(SetConsoleCtrlHandler(handler, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    os_end_process_on_interrupt();
    EXPECT_TRUE(SetConsoleCtrlHandler(handler, FALSE));
    EXPECT_FALSE(SetConsoleCtrlHandler(handler, FALSE));
}

// The folder of this program, where the probe lies too.
std::string own_folder() {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

struct ProbeRun {
    bool started = false;
    bool ended = false;
    DWORD exit_code = 0;
};

// The probe on a console of its own that has no window, bounded in time.
ProbeRun run_probe(const std::string& mode) {
    const std::string program = own_folder() + "win32_console_wait_probe.exe";
    std::string command = "\"" + program + "\" " + mode;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    ProbeRun run;
    run.started = CreateProcessA(program.c_str(), command.data(), nullptr,
                                 nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                 nullptr, &startup, &process) != 0;
    if (!run.started) {
        return run;
    }
    run.ended = WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0;
    if (!run.ended) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 5000);
    }
    GetExitCodeProcess(process.hProcess, &run.exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return run;
}

TEST(Win32ConsoleWait, ProbeRuns) {
    struct Case {
        const char* mode;
        DWORD exit_code;
    };
    const Case cases[] = {
        // Ended as Windows' default handler ends a process, during the final
        // wait (Wine's own default would give 0).
        {"interrupt", win32::StatusControlCExit},
        // A key typed while the key reader waits arrives.
        {"key-while-waiting", 'a'},
        // Events that give no key are taken too, so a quiet wait stays one.
        {"leftovers", 'B'},
        // The count answered from what the console said before, less what
        // was taken since.
        {"known-count", 0},
        // The screen calls' answers, and the rows after each removal of a
        // row: 0, or the number of the first check that failed.
        {"screen", 0},
    };
    for (const Case& c : cases) {
        const ProbeRun run = run_probe(c.mode);
        ASSERT_TRUE(run.started) << c.mode << ": " << GetLastError();
        EXPECT_TRUE(run.ended) << c.mode;
        EXPECT_EQ(run.exit_code, c.exit_code) << c.mode;
    }
}

}  // namespace

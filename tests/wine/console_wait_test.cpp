// The pause before each poll of the console input and the handling of
// Ctrl+C, on the system the backend calls (Wine when run from Linux). The
// rules of the pause come first; then console_wait_probe.exe, a program of
// the run-time, runs on a console of its own without a window, where it can
// send control events to itself and write input events for its key reader.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/console_control.h"
#include "platform/win32/input_pause.h"

namespace {

using win32::InputQuiet;
using win32::QuietAfterPauses;
using win32::QuietPauseMs;

// The pause's wait after a history of pauses: true for one that found input
// waiting, false for one that ran out.
std::uint32_t limit_after(const std::vector<bool>& history,
                          std::uint32_t milliseconds) {
    InputQuiet quiet = {};
    for (const bool input : history) {
        win32::note_pause_end(quiet, input);
    }
    return win32::pause_limit(quiet, milliseconds);
}

std::vector<bool> quiet_pauses(std::uint32_t count) {
    return std::vector<bool>(count, false);
}

std::vector<bool> operator+(std::vector<bool> first,
                            const std::vector<bool>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

const std::vector<bool> Input = {true};

TEST(Win32InputPause, TheWaitGrowsOnlyAfterAQuietSpellAndInputEndsIt) {
    struct Case {
        const char* what;
        std::vector<bool> history;
        std::uint32_t asked;
        std::uint32_t waited;
    };
    const Case cases[] = {
        {"first pause", {}, 1, 1},
        {"nothing asked", {}, 0, 0},
        {"one pause short of quiet", quiet_pauses(QuietAfterPauses - 1), 1, 1},
        {"quiet", quiet_pauses(QuietAfterPauses), 1, QuietPauseMs},
        {"long quiet", quiet_pauses(3 * QuietAfterPauses), 1, QuietPauseMs},
        {"input after quiet", quiet_pauses(QuietAfterPauses) + Input, 1, 1},
        {"input just before quiet",
         quiet_pauses(QuietAfterPauses - 1) + Input + quiet_pauses(1), 1, 1},
        {"quiet again after input",
         quiet_pauses(QuietAfterPauses) + Input +
             quiet_pauses(QuietAfterPauses),
         1, QuietPauseMs},
        {"quiet never shortens a longer pause", quiet_pauses(QuietAfterPauses),
         QuietPauseMs * 4, QuietPauseMs * 4},
        {"input all along", std::vector<bool>(2 * QuietAfterPauses, true), 1,
         1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(limit_after(c.history, c.asked), c.waited) << c.what;
    }
}

// The counter stops at quiet: no number of quiet pauses wraps it round to
// short waits.
TEST(Win32InputPause, QuietLastsHoweverLongItGoesOn) {
    InputQuiet quiet = {0xFFFFFFFFu};
    win32::note_pause_end(quiet, false);
    EXPECT_EQ(win32::pause_limit(quiet, 1), QuietPauseMs);
    win32::note_pause_end(quiet, true);
    EXPECT_EQ(win32::pause_limit(quiet, 1), 1u);
}

// Quiet means a quarter of a second at least (each pause lasts at least its
// millisecond), and an idle pause wakes at most a few times a second.
TEST(Win32InputPause, QuietAndIdleWaitAreFractionsOfASecond) {
    EXPECT_GE(QuietAfterPauses, 250u);
    EXPECT_GE(QuietPauseMs, 100u);
    EXPECT_LE(QuietPauseMs, 1000u);
}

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
    const std::string program = own_folder() + "console_wait_probe.exe";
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
        // A key typed after the input went quiet still arrives.
        {"quiet-key", 'a'},
        // Events that give no key are taken too, so a quiet wait stays one.
        {"leftovers", 'B'},
    };
    for (const Case& c : cases) {
        const ProbeRun run = run_probe(c.mode);
        ASSERT_TRUE(run.started) << c.mode << ": " << GetLastError();
        EXPECT_TRUE(run.ended) << c.mode;
        EXPECT_EQ(run.exit_code, c.exit_code) << c.mode;
    }
}

}  // namespace

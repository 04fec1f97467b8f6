// The Windows side of the console window tests: one program, two modes.
//
//   console_window run TITLE EXIT READY RELEASE [--row N] [--size WxH]
//                  [--output FILE] PROGRAM
//     Gives up the console it was started with for one of its own, which
//     under Wine is conhost's window, titled TITLE so that X finds it;
//     sizes its screen buffer, places the cursor on row N, and starts
//     PROGRAM in it (standard output to FILE if given). It writes its own
//     process id and PROGRAM's to READY, PROGRAM's full exit code to EXIT,
//     and keeps the console until the file RELEASE appears, so that the
//     screen can still be read after the run; a program still running then
//     is ended. Ctrl+C reaches every process of a console: this one
//     outlives it, to record the code.
//
//   console_window serve PID
//     Attaches to PID's console and answers requests on standard input, one
//     a line, on standard output:
//       read            waits until the input queue is empty and the screen
//                       has been still for a moment, then prints it: a line
//                       "cursor X Y window LEFT TOP RIGHT BOTTOM size WIDTH
//                       HEIGHT", a line "row N HEX" for each row that is not
//                       blank (its bytes, trailing blanks aside), and "end";
//       look            the same, waiting for a still screen alone: once the
//                       program has ended, what it left in the queue stays;
//       key VK SCAN CH STATE
//                       puts a press and a release of that key (hexadecimal
//                       fields) into the input queue: events no keyboard
//                       layout gives; prints "ok";
//       quit            ends.
//     It outlives Ctrl+C too.
//
// Failures are printed on standard error; the exit code is then 2.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr DWORD ReleaseWaitMs = 300000;
constexpr DWORD StillMs = 150;
constexpr DWORD ReadBoundMs = 5000;
constexpr DWORD PollMs = 10;
constexpr DWORD ReleasePollMs = 50;
// While the program runs: a release then is rare (a case that failed), and
// an idle runner should cost next to nothing beside the program.
constexpr DWORD RunningPollMs = 250;
// The exit code of a program that was still running at the release.
constexpr UINT Released = 99;

BOOL WINAPI outlive_control(DWORD /*event*/) {
    return TRUE;
}

int failed(const char* what) {
    std::fprintf(stderr, "console_window: %s failed, error %lu\n", what,
                 GetLastError());
    return 2;
}

HANDLE open_console(const char* name, bool inheritable) {
    SECURITY_ATTRIBUTES security = {sizeof security, nullptr,
                                    inheritable ? TRUE : FALSE};
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                       OPEN_EXISTING, 0, nullptr);
}

bool write_text_file(const std::string& path, const std::string& text) {
    // Written under another name first: a reader never sees half of it.
    const std::string partial = path + ".part";
    HANDLE file = CreateFileA(partial.c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const BOOL wrote = WriteFile(
        file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return wrote != 0 && written == text.size() &&
           MoveFileExA(partial.c_str(), path.c_str(),
                       MOVEFILE_REPLACE_EXISTING) != 0;
}

struct RunOptions {
    std::string title;
    std::string exit_file;
    std::string ready_file;
    std::string release_file;
    int row = -1;
    int width = 0;
    int height = 0;
    std::string output_file;
    std::string program;
};

bool parse_run(int argc, char** argv, RunOptions* options) {
    if (argc < 7) {
        return false;
    }
    options->title = argv[2];
    options->exit_file = argv[3];
    options->ready_file = argv[4];
    options->release_file = argv[5];
    int at = 6;
    for (; at + 1 < argc; at += 2) {
        const std::string name = argv[at];
        if (name == "--row") {
            options->row = std::atoi(argv[at + 1]);
        } else if (name == "--size") {
            if (std::sscanf(argv[at + 1], "%dx%d", &options->width,
                            &options->height) != 2) {
                return false;
            }
        } else if (name == "--output") {
            options->output_file = argv[at + 1];
        } else {
            break;
        }
    }
    if (at + 1 != argc) {
        return false;
    }
    options->program = argv[at];
    return true;
}

// A buffer smaller than the window needs the window made smaller first.
bool size_buffer(HANDLE output, int width, int height) {
    const SMALL_RECT window = {0, 0, static_cast<SHORT>(width - 1),
                               static_cast<SHORT>(height - 1)};
    const COORD size = {static_cast<SHORT>(width), static_cast<SHORT>(height)};
    return SetConsoleWindowInfo(output, TRUE, &window) != 0 &&
           SetConsoleScreenBufferSize(output, size) != 0;
}

int run(const RunOptions& options) {
    FreeConsole();
    if (AllocConsole() == 0) {
        return failed("AllocConsole");
    }
    SetConsoleCtrlHandler(outlive_control, TRUE);
    if (SetConsoleTitleA(options.title.c_str()) == 0) {
        return failed("SetConsoleTitleA");
    }
    HANDLE input = open_console("CONIN$", true);
    HANDLE output = open_console("CONOUT$", true);
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE) {
        return failed("opening the console");
    }
    if (options.width > 0 &&
        !size_buffer(output, options.width, options.height)) {
        return failed("sizing the screen buffer");
    }
    if (options.row >= 0 &&
        SetConsoleCursorPosition(
            output, COORD{0, static_cast<SHORT>(options.row)}) == 0) {
        return failed("SetConsoleCursorPosition");
    }
    HANDLE program_output = output;
    if (!options.output_file.empty()) {
        SECURITY_ATTRIBUTES security = {sizeof security, nullptr, TRUE};
        program_output = CreateFileA(options.output_file.c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ, &security, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (program_output == INVALID_HANDLE_VALUE) {
            return failed("creating the output file");
        }
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = program_output;
    startup.hStdError = output;
    PROCESS_INFORMATION process = {};
    std::string command = "\"" + options.program + "\"";
    if (CreateProcessA(options.program.c_str(), command.data(), nullptr,
                       nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process) == 0) {
        return failed("CreateProcessA");
    }
    if (!write_text_file(options.ready_file,
                         std::to_string(GetCurrentProcessId()) + " " +
                             std::to_string(process.dwProcessId) + "\n")) {
        return failed("writing the ready file");
    }
    // A release before the program's end ends the program: a case that
    // failed leaves nothing behind.
    bool ended = false;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ReleaseWaitMs) {
        // Waiting on the program, not a pause: its end is seen at once.
        if (!ended && WaitForSingleObject(process.hProcess, RunningPollMs) ==
                          WAIT_OBJECT_0) {
            ended = true;
            DWORD code = 0;
            GetExitCodeProcess(process.hProcess, &code);
            if (!write_text_file(options.exit_file,
                                 std::to_string(code) + "\n")) {
                return failed("writing the exit file");
            }
        }
        if (GetFileAttributesA(options.release_file.c_str()) !=
            INVALID_FILE_ATTRIBUTES) {
            break;
        }
        if (ended) {
            Sleep(ReleasePollMs);
        }
    }
    if (!ended) {
        TerminateProcess(process.hProcess, Released);
    }
    return 0;
}

// What the screen shows: every cell's byte, the cursor and the window.
struct Screen {
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    std::vector<char> cells;

    bool operator==(const Screen& other) const {
        return std::memcmp(&info, &other.info, sizeof info) == 0 &&
               cells == other.cells;
    }
};

bool take_screen(HANDLE output, Screen* screen) {
    if (GetConsoleScreenBufferInfo(output, &screen->info) == 0) {
        return false;
    }
    const DWORD count = static_cast<DWORD>(screen->info.dwSize.X) *
                        static_cast<DWORD>(screen->info.dwSize.Y);
    screen->cells.assign(count, ' ');
    DWORD read = 0;
    return ReadConsoleOutputCharacterA(output, screen->cells.data(), count,
                                       COORD{0, 0}, &read) != 0 &&
           read == count;
}

// Once the program has taken every key and drawn what they made; after
// the program's end, keys it left in the queue are not waited for.
bool still_screen(HANDLE input, HANDLE output, bool queue_empty,
                  Screen* screen) {
    Screen last;
    DWORD still_since = GetTickCount();
    const DWORD start = still_since;
    for (;;) {
        DWORD waiting = 0;
        if (GetNumberOfConsoleInputEvents(input, &waiting) == 0 ||
            !take_screen(output, screen)) {
            return false;
        }
        const DWORD now = GetTickCount();
        if ((queue_empty && waiting != 0) || !(*screen == last)) {
            still_since = now;
            last = *screen;
        } else if (now - still_since >= StillMs) {
            return true;
        }
        if (now - start >= ReadBoundMs) {
            // Never still: the caller compares what is there.
            return true;
        }
        Sleep(PollMs);
    }
}

std::string print_screen(const Screen& screen) {
    const CONSOLE_SCREEN_BUFFER_INFO& info = screen.info;
    char line[160];
    std::snprintf(line, sizeof line,
                  "cursor %d %d window %d %d %d %d size %d %d\n",
                  info.dwCursorPosition.X, info.dwCursorPosition.Y,
                  info.srWindow.Left, info.srWindow.Top, info.srWindow.Right,
                  info.srWindow.Bottom, info.dwSize.X, info.dwSize.Y);
    std::string text = line;
    const int width = info.dwSize.X;
    for (int row = 0; row < info.dwSize.Y; ++row) {
        const char* cells = screen.cells.data() + row * width;
        int length = width;
        while (length > 0 && cells[length - 1] == ' ') {
            --length;
        }
        if (length == 0) {
            continue;
        }
        text += "row " + std::to_string(row) + " ";
        for (int i = 0; i < length; ++i) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X",
                          static_cast<unsigned char>(cells[i]));
            text += hex;
        }
        text += "\n";
    }
    return text + "end\n";
}

bool read_request(HANDLE from, std::string* line) {
    line->clear();
    for (;;) {
        char ch = 0;
        DWORD count = 0;
        if (ReadFile(from, &ch, 1, &count, nullptr) == 0 || count == 0) {
            return false;
        }
        if (ch == '\n') {
            return true;
        }
        if (ch != '\r') {
            *line += ch;
        }
    }
}

void answer(HANDLE to, const std::string& text) {
    DWORD written = 0;
    WriteFile(to, text.data(), static_cast<DWORD>(text.size()), &written,
              nullptr);
}

INPUT_RECORD key_record(unsigned vk, unsigned scan, unsigned ch, unsigned state,
                        bool down) {
    INPUT_RECORD record = {};
    record.EventType = KEY_EVENT;
    KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    key.bKeyDown = down ? TRUE : FALSE;
    key.wRepeatCount = 1;
    key.wVirtualKeyCode = static_cast<WORD>(vk);
    key.wVirtualScanCode = static_cast<WORD>(scan);
    key.uChar.AsciiChar = static_cast<CHAR>(ch);
    key.dwControlKeyState = state;
    return record;
}

int serve(DWORD process) {
    // The streams of the test, before the console changes.
    HANDLE requests = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE answers = GetStdHandle(STD_OUTPUT_HANDLE);
    FreeConsole();
    if (AttachConsole(process) == 0) {
        return failed("AttachConsole");
    }
    SetConsoleCtrlHandler(outlive_control, TRUE);
    HANDLE input = open_console("CONIN$", false);
    HANDLE output = open_console("CONOUT$", false);
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE) {
        return failed("opening the console");
    }
    answer(answers, "attached\n");
    for (std::string request; read_request(requests, &request);) {
        unsigned vk = 0;
        unsigned scan = 0;
        unsigned ch = 0;
        unsigned state = 0;
        if (request == "read" || request == "look") {
            Screen screen;
            if (!still_screen(input, output, request == "read", &screen)) {
                return failed("reading the screen");
            }
            answer(answers, print_screen(screen));
        } else if (std::sscanf(request.c_str(), "key %x %x %x %x", &vk, &scan,
                               &ch, &state) == 4) {
            const INPUT_RECORD records[2] = {
                key_record(vk, scan, ch, state, true),
                key_record(vk, scan, ch, state, false)};
            DWORD written = 0;
            if (WriteConsoleInputA(input, records, 2, &written) == 0 ||
                written != 2) {
                return failed("WriteConsoleInputA");
            }
            answer(answers, "ok\n");
        } else if (request == "quit") {
            return 0;
        } else {
            std::fprintf(stderr, "console_window: unknown request %s\n",
                         request.c_str());
            return 2;
        }
    }
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: console_window run TITLE EXIT READY RELEASE [--row "
                 "N] [--size WxH] [--output FILE] PROGRAM\n"
                 "       console_window serve PID\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "run") == 0) {
        RunOptions options;
        return parse_run(argc, argv, &options) ? run(options) : usage();
    }
    if (argc == 3 && std::strcmp(argv[1], "serve") == 0) {
        return serve(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
    }
    return usage();
}

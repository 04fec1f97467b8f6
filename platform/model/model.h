// Test controls of the in-memory platform: drives, folders and files, the
// standard handles, a console with a scripted input queue, a log of every
// platform call, fault injection, and a process exit that hands the exit
// code back to the test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// The fault record the model's tests hand to a filter.
struct FaultPointers {
    std::uint32_t exception_code;
    std::uint16_t stack_segment;
    std::uintptr_t frame;
    std::uintptr_t instruction;
};

namespace model {

enum class Op : std::uint8_t {
    Any,  // only for fault injection: the n-th call of any kind
    CreateFile,
    ReadFile,
    WriteFile,
    CloseHandle,
    GetFileType,
    GetLastError,
    GetStdHandle,
    ExitProcess,
    EndProcessOnInterrupt,
    GetVersion,
    LoadLibrary,
    GetProcAddress,
    FreeLibrary,
    SetExceptionFilter,
    StackSegment,
    ResetFpu,
    CodeLocation,
    GetConsoleScreenBufferInfo,
    WriteConsoleOutput,
    SetConsoleCursorPosition,
    ScrollConsoleScreenBuffer,
    GetNumberOfConsoleInputEvents,
    ReadConsoleInput,
    PauseForInput,
};

const char* op_name(Op op);

// One platform call as it was made. `requested` is the byte count asked of
// ReadFile/WriteFile (or the exit code, the control word; the cells of the
// region asked of WriteConsoleOutput; the position y * 65536 + x given to
// SetConsoleCursorPosition; the records asked of ReadConsoleInput; the
// milliseconds of PauseForInput); `transferred` the bytes (cells, records,
// events counted) moved; `failed` whether the call reported failure; `error`
// the error it left (for GetLastError, the value returned); `handle` the handle
// passed or returned (the module for the library calls); `name` the name passed
// to CreateFile/LoadLibrary/GetProcAddress.
struct Call {
    Op op;
    OsHandle handle;
    std::uint32_t requested;
    std::uint32_t transferred;
    bool failed;
    OsError error;
    std::string name;
};

// Which standard stream.
enum class Std : std::uint8_t { Input, Output, Error };

// Empties the world: no drives, no files, no faults, an empty log. The three
// standard handles exist as character devices with no input.
void reset();

// Paths use Windows syntax ("G:\\Program\\cinitele.dat"), compared without
// regard to case; '/' separates like '\\'.
void add_drive(char letter);
void add_folder(std::string_view path);  // the drive and parents must exist
void add_file(std::string_view path, std::string_view contents,
              bool read_only = false);  // creates missing parents
std::optional<std::string> file_contents(std::string_view path);
bool file_exists(std::string_view path);
// Another process holds the file open without sharing: opens fail with 32.
void hold_open_elsewhere(std::string_view path);

// Standard handles: their GetFileType answer and the bytes ReadFile delivers
// (at most `read_chunk` bytes per call, 0 = as many as asked).
void set_std(Std which, std::uint32_t file_type, std::string_view input = {},
             std::uint32_t read_chunk = 0);
OsHandle std_handle(Std which);
std::string std_output(Std which);  // every byte written to that handle

// Handles this process holds open on files (standard handles excluded).
std::vector<OsHandle> open_file_handles();
std::string handle_path(OsHandle handle);  // "" when not a file handle

// Every call in order.
const std::vector<Call>& calls();
std::vector<Call> calls_of(Op op);

// Fault injection: the nth (1-based) call of `op` (Op::Any: of any kind)
// fails with `error`; with `written` set, a WriteFile instead succeeds having
// written only that many bytes. Several faults may be armed at once.
void inject_fault(Op op, std::size_t nth, OsError error);
void inject_short_write(Op op, std::size_t nth, std::uint32_t written);

// What os_get_version reports; by default Windows NT 5.1 build 2600.
void set_version(bool succeeds, std::uint32_t platform_id,
                 std::uint32_t build_number);

// The filter installed by os_set_unhandled_exception_filter (nullptr if none).
FaultFilter installed_filter();

// Runs `entry` (which must end through os_exit_process) and returns the exit
// code. The exit is a non-local jump back into run.
std::uint32_t run(void (*entry)());

// The console. After reset() the process has none: CONOUT$ cannot be opened
// and no handle is a screen buffer or console input.
void set_console(int width, int height, ConsoleCoord cursor,
                 std::uint16_t attributes);  // every cell ' ' in `attributes`
void remove_console();
// Whether that standard handle is the console: its screen buffer for Output
// and Error, its input queue for Input. Takes effect while a console exists.
void set_std_console(Std which, bool is_console);
ConsoleCell console_cell(int x, int y);  // 0-based, inside the buffer
std::string console_row(int y);          // the characters of row y
ConsoleCoord console_cursor();

// The scripted input queue the console input delivers, oldest first.
void push_event(const InputRecord& record);
void push_key_press(std::uint16_t vk, std::uint16_t scan, std::uint8_t ch,
                    std::uint32_t state = 0);
void push_key_release(std::uint16_t vk, std::uint16_t scan, std::uint8_t ch,
                      std::uint32_t state = 0);
void push_key(std::uint16_t vk, std::uint16_t scan, std::uint8_t ch,
              std::uint32_t state = 0);  // a press, then its release
void push_mouse();
void push_focus();
void push_size();  // carries the console's size
std::size_t events_left();

// A program that polls for a key once the queue is used up would wait for
// ever: the model ends run() instead with this exit code, reports it on
// stderr and remembers it here. It ends the run at a pause (or at a
// ReadConsoleInput that would block) when nothing is queued and the program
// has already been told since its last pause that no event waits, so that a
// key the program has buffered itself is still taken.
inline constexpr std::uint32_t ScriptExhaustedExit = 0xDEADu;
bool script_exhausted();

}  // namespace model

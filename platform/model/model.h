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

// What the model knows of each kind of call. A call that cannot fail reports
// nothing in its result, so an armed fault that hits it is swallowed unseen;
// one that can fail has a Windows error that the real call gives, for fault
// sweeps that want the failures a run can meet.
struct OpInfo {
    Op op;
    bool can_fail;
    OsError realistic_error;  // 0 when the call cannot fail
    const char* name;
};

inline constexpr OpInfo Ops[] = {
    {Op::Any, false, 0, "Any"},
    {Op::CreateFile, true, ErrorSharingViolation, "CreateFile"},
    {Op::ReadFile, true, ErrorReadFault, "ReadFile"},
    {Op::WriteFile, true, ErrorDiskFull, "WriteFile"},
    {Op::CloseHandle, true, ErrorInvalidHandle, "CloseHandle"},
    {Op::GetFileType, true, ErrorInvalidHandle, "GetFileType"},
    {Op::GetLastError, false, 0, "GetLastError"},
    {Op::GetStdHandle, true, ErrorInvalidHandle, "GetStdHandle"},
    {Op::ExitProcess, false, 0, "ExitProcess"},
    {Op::EndProcessOnInterrupt, false, 0, "EndProcessOnInterrupt"},
    {Op::GetVersion, true, ErrorInvalidParameter, "GetVersion"},
    {Op::LoadLibrary, true, ErrorModNotFound, "LoadLibrary"},
    {Op::GetProcAddress, true, ErrorProcNotFound, "GetProcAddress"},
    {Op::FreeLibrary, true, ErrorInvalidHandle, "FreeLibrary"},
    {Op::SetExceptionFilter, false, 0, "SetExceptionFilter"},
    {Op::StackSegment, false, 0, "StackSegment"},
    {Op::ResetFpu, false, 0, "ResetFpu"},
    {Op::CodeLocation, false, 0, "CodeLocation"},
    {Op::GetConsoleScreenBufferInfo, true, ErrorInvalidHandle,
     "GetConsoleScreenBufferInfo"},
    {Op::WriteConsoleOutput, true, ErrorInvalidHandle, "WriteConsoleOutput"},
    {Op::SetConsoleCursorPosition, true, ErrorInvalidHandle,
     "SetConsoleCursorPosition"},
    {Op::ScrollConsoleScreenBuffer, true, ErrorInvalidHandle,
     "ScrollConsoleScreenBuffer"},
    {Op::GetNumberOfConsoleInputEvents, true, ErrorInvalidHandle,
     "GetNumberOfConsoleInputEvents"},
    {Op::ReadConsoleInput, true, ErrorInvalidHandle, "ReadConsoleInput"},
    {Op::PauseForInput, false, 0, "PauseForInput"},
};

// Each row sits at its operation's value, and only a call that can fail has
// an error to fail with.
constexpr bool ops_in_order() {
    std::size_t index = 0;
    for (const OpInfo& info : Ops) {
        if (static_cast<std::size_t>(info.op) != index++ ||
            info.can_fail != (info.realistic_error != 0)) {
            return false;
        }
    }
    return true;
}
static_assert(ops_in_order());

constexpr const OpInfo& op_info(Op op) {
    return Ops[static_cast<std::size_t>(op)];
}

constexpr const char* op_name(Op op) {
    return op_info(op).name;
}

// One platform call as it was made. `requested` is the byte count asked of
// ReadFile/WriteFile (or the exit code, the control word; the position
// y * 65536 + x given to SetConsoleCursorPosition; the records asked of
// ReadConsoleInput; the milliseconds of PauseForInput); `transferred` the
// bytes (cells, records, events counted) moved; `failed` whether the call
// reported failure; `error` the error it left (for GetLastError, the value
// returned); `handle` the handle passed or returned (the module for the library
// calls); `name` the name passed to CreateFile/LoadLibrary/GetProcAddress.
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

// Paths use Windows syntax ("G:\\Folder\\file.dat"), compared without
// regard to case; '/' separates like '\\'.
void add_drive(char letter);
// The drive goes, as when it is unmapped: what is on it stays, out of the
// program's reach but not out of the test's (file_contents, names_in).
void remove_drive(char letter);
void add_folder(std::string_view path);  // the drive and parents must exist
void add_file(std::string_view path, std::string_view contents,
              bool read_only = false);  // creates missing parents
std::optional<std::string> file_contents(std::string_view path);
bool file_exists(std::string_view path);
// The names of the files and folders in a folder, as spelled there, sorted.
std::vector<std::string> names_in(std::string_view folder);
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

// How long an armed fault lasts: the one call it names, or that call and
// every later one that it counts.
enum class Fails : std::uint8_t { Once, FromThenOn };

// An error for inject_fault: each call it fails fails with its kind's
// realistic_error.
inline constexpr OsError RealisticError = 0;

// Fault injection: the nth (1-based) call of `op` (Op::Any: of any kind)
// fails with `error`, and with Fails::FromThenOn so does every later call of
// that kind. A short write instead lets the nth WriteFile succeed having
// written only `written` bytes. Several faults may be armed at once; the
// first one armed that applies to a call decides it.
void inject_fault(Op op, std::size_t nth, OsError error,
                  Fails fails = Fails::Once);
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
// A handle opened on CONOUT$ has the access it asked for: the buffer's
// information, the cursor and a scroll need GenericRead, a write
// GenericWrite, else ErrorAccessDenied. The console holds its buffer open
// for reading and writing, so an open that asks access and does not share
// both fails with ErrorSharingViolation.
// WriteConsoleOutput and ScrollConsoleScreenBuffer take only the shapes
// that platform.h gives for them (the screen writer's one cell and one
// scroll); any other fails with ErrorInvalidParameter and changes nothing.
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
// The buffer changes under the program, as a terminal's screen does when it
// is resized or a shell writes on it while the program is stopped: as the
// program takes this window size event, the buffer becomes width x height
// (the cells both sizes hold kept, new ones blank in the console's
// attributes) with the cursor at `cursor`.
void push_buffer_change(int width, int height, ConsoleCoord cursor);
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

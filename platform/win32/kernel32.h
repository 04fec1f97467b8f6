// The kernel32 entries the backend calls and the records they take, in the
// 32-bit Windows layout. Only platform/win32 includes this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

#if !defined(_WIN32) || !defined(__i386__)
#error "The Windows backend is for 32-bit x86 Windows."
#endif

namespace win32 {

// DWORD is unsigned long in the Windows headers: the same 32 bits.
using Dword = std::uint32_t;
using Bool = int;
using Handle = void*;

}  // namespace win32

// EXCEPTION_RECORD, the x86 CONTEXT and EXCEPTION_POINTERS, which is what a
// filter receives and what the logic knows as FaultPointers.
struct ExceptionRecord {
    // An NTSTATUS value, such as 0xC0000005 for an access violation.
    win32::Dword exception_code;
    win32::Dword exception_flags;
    // The record of an enclosing exception when one fault arose while another was handled, else
    // null.
    ExceptionRecord* next;
    void* exception_address;
    // How many entries of the array below are filled in; the rest hold nothing of use.
    win32::Dword parameter_count;
    // For an access violation, entry 0 tells a read from a write and entry 1 is the address that
    // was touched.
    std::uintptr_t information[15];
};

// The x87 state as FNSAVE stores it in 32-bit mode, with one more field at the end: 7 * 4 + 80 + 4
// = 112 bytes.
struct FloatingSaveArea {
    win32::Dword control_word;
    win32::Dword status_word;
    win32::Dword tag_word;
    win32::Dword error_offset;
    win32::Dword error_selector;
    win32::Dword data_offset;
    win32::Dword data_selector;
    // Eight registers of 10 bytes each.
    std::uint8_t register_area[80];
    win32::Dword cr0_npx_state;
};

// The system fills this record and may load the registers back from it, so the order and width of
// the fields are fixed, including those that the backend does not read.
struct Context {
    // Tells which groups of the fields below are valid.
    win32::Dword context_flags;
    // There is no dr4 or dr5: the processor treats them as other names for dr6 and dr7.
    win32::Dword dr0, dr1, dr2, dr3, dr6, dr7;
    FloatingSaveArea float_save;
    win32::Dword seg_gs, seg_fs, seg_es, seg_ds;
    win32::Dword edi, esi, ebx, edx, ecx, eax;
    win32::Dword ebp;
    win32::Dword eip;
    win32::Dword seg_cs;
    win32::Dword eflags;
    win32::Dword esp;
    win32::Dword seg_ss;
    // The FXSAVE image, which holds the SSE registers and MXCSR.
    std::uint8_t extended_registers[512];
};
// Adds up from the top: 4 for the flags, 24 for the debug registers, 112 for the x87 area, 16 for
// four segments and 24 for six registers make 180, which is 0xB4.
static_assert(offsetof(Context, ebp) == 0xB4);
static_assert(offsetof(Context, eip) == 0xB8);
static_assert(offsetof(Context, seg_ss) == 0xC8);
// The extended registers start at 0xCC, and 0xCC + 0x200 = 0x2CC.
static_assert(sizeof(Context) == 0x2CC);

// Both records belong to the system; a filter changes where the program resumes by writing through
// context_record.
struct FaultPointers {
    ExceptionRecord* exception_record;
    Context* context_record;
};

// A length, a pointer and a BOOL, 4 bytes each.
static_assert(sizeof(SecurityAttributes) == 12);

using TopLevelFilter = long(__stdcall*)(FaultPointers* pointers);
using ConsoleControlHandler = win32::Bool(__stdcall*)(win32::Dword type);

extern "C" {

// With __stdcall the callee pops its arguments, so each parameter list must match the real one in
// size. The linker name carries that size, as in _ReadFile@20 for five arguments of 4 bytes.
#define KERNEL32_ENTRY __declspec(dllimport) __stdcall

win32::Handle KERNEL32_ENTRY CreateFileA(const char* name, win32::Dword access,
                                         win32::Dword share_mode,
                                         const SecurityAttributes* security,
                                         win32::Dword creation,
                                         win32::Dword flags_and_attributes,
                                         win32::Handle template_file);
// The count pointer may be null only when an OVERLAPPED record is given.
win32::Bool KERNEL32_ENTRY ReadFile(win32::Handle file, void* buffer,
                                    win32::Dword size, win32::Dword* count_read,
                                    void* overlapped);
win32::Bool KERNEL32_ENTRY WriteFile(win32::Handle file, const void* buffer,
                                     win32::Dword size,
                                     win32::Dword* count_written,
                                     void* overlapped);
win32::Bool KERNEL32_ENTRY CloseHandle(win32::Handle object);
win32::Dword KERNEL32_ENTRY GetFileType(win32::Handle file);
win32::Dword KERNEL32_ENTRY GetLastError();
// Null means that the process has no such standard handle; a failure gives INVALID_HANDLE_VALUE
// instead.
win32::Handle KERNEL32_ENTRY GetStdHandle(win32::Dword which);
// Because of noreturn, a function that has a result type, such as the console control handler, can
// end in this call without a return statement.
[[noreturn]] void KERNEL32_ENTRY ExitProcess(unsigned int exit_code);
// Returns the filter that was installed before.
TopLevelFilter KERNEL32_ENTRY
SetUnhandledExceptionFilter(TopLevelFilter filter);
// Fails unless the caller has stored the record's size in it first.
win32::Bool KERNEL32_ENTRY GetVersionExA(OsVersionInfo* info);
win32::Handle KERNEL32_ENTRY LoadLibraryA(const char* name);
void* KERNEL32_ENTRY GetProcAddress(win32::Handle module, const char* name);
// Loads of a library are counted; it is unmapped when the last one is released.
win32::Bool KERNEL32_ENTRY FreeLibrary(win32::Handle module);
// A nonzero add registers the handler, zero removes it; the handler registered last is called
// first.
win32::Bool KERNEL32_ENTRY SetConsoleCtrlHandler(ConsoleControlHandler handler,
                                                 win32::Bool add);

// The console. A COORD argument goes on the stack by value, as its 32 bits.
win32::Bool KERNEL32_ENTRY
GetConsoleScreenBufferInfo(win32::Handle output, ConsoleScreenBufferInfo* info);
// The region is read and written: on return it holds the rectangle that was actually drawn.
win32::Bool KERNEL32_ENTRY WriteConsoleOutputA(win32::Handle output,
                                               const ConsoleCell* cells,
                                               ConsoleCoord size,
                                               ConsoleCoord origin,
                                               ConsoleRect* region);
win32::Bool KERNEL32_ENTRY SetConsoleCursorPosition(win32::Handle output,
                                                    ConsoleCoord position);
win32::Bool KERNEL32_ENTRY ScrollConsoleScreenBufferA(win32::Handle output,
                                                      const ConsoleRect* source,
                                                      const ConsoleRect* clip,
                                                      ConsoleCoord destination,
                                                      const ConsoleCell* fill);
win32::Bool KERNEL32_ENTRY GetNumberOfConsoleInputEvents(win32::Handle input,
                                                         win32::Dword* count);
// Blocks until at least one event is there, so a caller that must not wait asks for the number of
// events first.
win32::Bool KERNEL32_ENTRY ReadConsoleInputA(win32::Handle input,
                                             InputRecord* records,
                                             win32::Dword length,
                                             win32::Dword* count);
win32::Dword KERNEL32_ENTRY WaitForSingleObject(win32::Handle object,
                                                win32::Dword milliseconds);
void KERNEL32_ENTRY Sleep(win32::Dword milliseconds);

#undef KERNEL32_ENTRY

}  // extern "C"

namespace win32 {

inline constexpr Dword WaitFailed = 0xFFFFFFFFu;

// A handle as the logic holds it, and back: both are 32 bits wide here.
inline Handle handle_of(std::uint32_t value) {
    // Goes through uintptr_t, the integer type meant to hold a pointer, so that the cast changes
    // no bits.
    return reinterpret_cast<Handle>(static_cast<std::uintptr_t>(value));
}

inline std::uint32_t value_of(Handle handle) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
}

}  // namespace win32

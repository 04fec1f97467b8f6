// The frame around the program: entry, the run-time modules, the standard
// channels, the one exit path, and run-time errors with their report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/counted_string.h"
#include "platform/platform.h"
#include "textio/text_channel.h"

// The program that links the run-time supplies two things: its main routine,
// which program_entry calls once and which ends the process through
// end_program, so that it runs once in a process, and ModuleTable (below),
// which says which modules make it up and in which order they start. The
// run-time calls both and names no module itself.
void main_routine();

// A frame of the frame-pointer chain: the caller's frame and the location to
// which this routine returns.
struct FrameRecord {
    const FrameRecord* caller;
    const void* return_address;
};
using FrameRef = std::uintptr_t;

// How a run ends.
extern std::uint16_t ExitCode;
extern std::uint32_t ErrorAddress;
extern FrameRef ErrorFrame;
extern std::uint16_t ErrorCode;
extern std::uint16_t StartStackSegment;
inline constexpr std::uint16_t FpuControlWord = 0x1332;

// The standard channels.
extern TextChannel StdInput;
extern TextChannel StdOutput;
// Beside StdOutput on the same handle: the report must reach the standard
// output handle even while StdOutput draws on the console.
extern TextChannel ReportOutput;
extern TextChannel StdError;

// Modules, started in table order and stopped in reverse. The program
// defines the table over its own entries, as module_table makes it.
struct ModuleEntry {
    void (*start)();
    void (*stop)();
};
struct ModuleTableRecord {
    std::int32_t count;
    std::int32_t started;
    const ModuleEntry* entries;
};
extern ModuleTableRecord ModuleTable;

template <std::size_t N>
constexpr ModuleTableRecord module_table(const ModuleEntry (&entries)[N]) {
    return {static_cast<std::int32_t>(N), 0, entries};
}

[[noreturn]] void program_entry();
// The main routine's first call, and made once: each module starts once.
void run_module_starts();
void run_module_stops();
void start_core_services();
void bind_standard_channel(TextChannel& channel, std::int32_t mode,
                           OsHandle handle);
void start_strings();
void stop_strings();
void start_os_services();
void stop_os_services();

// The OS services module's state: the system library it loaded and the entry
// looked up in it, which is there for callers that want it (nothing in this
// program calls it).
struct OsServicesState {
    OsModule SystemLibrary;
    void* DiskFreeSpaceEntry;
};
extern OsServicesState OsServices;

// Puts every value of the run-time and of the channels below it back to its
// load-time value, as a fresh process has them. A program starts from load
// once and never needs it; tests that run the run-time many times in one
// process do. The values are defined in runtime_state.cpp, all in one place,
// so that this reaches every one.
void reset_runtime_state();
[[noreturn]] void end_program();
[[noreturn]] void halt_program(std::uint8_t code);
// A location that is not 0 comes only from a run-time error, which has set
// ErrorCode (halt_program passes on the one set).
[[noreturn]] void stop_program(std::uint16_t code, std::uint32_t location,
                               FrameRef frame);
[[noreturn]] void leave_process();

// Run-time errors.
void check_io();
[[noreturn]] void raise_run_error(std::int32_t number);
[[noreturn]] void raise_run_error_at(std::int32_t number,
                                     std::uint32_t location, FrameRef frame);
void write_error_report();
CountedString<255> format_hex(std::uint32_t value, std::uint8_t digits);
CountedString<12> format_backtrace_line(std::uint32_t location);
void write_backtrace(TextChannel& channel, FrameRef frame);

// Processor faults.
struct FaultPointers;
std::int32_t exception_filter(FaultPointers* pointers);
std::int32_t queue_fault(FaultPointers* pointers, std::uint8_t number,
                         FrameRef frame, std::uint8_t reset);
[[noreturn]] void resume_fault();

struct PendingFault {
    std::uint32_t location;
    std::uint8_t number;
    std::uint8_t reset;
};
inline constexpr int MaxPendingFaults = 16;
struct PendingFaultQueue {
    std::uint8_t count;
    PendingFault entries[MaxPendingFaults];
};
extern PendingFaultQueue PendingFaults;

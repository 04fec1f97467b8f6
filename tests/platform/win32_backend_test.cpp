// The Windows backend on the system it calls (Wine when run from Linux):
// kernel32's answers through platform.h, the fault record's layout, the
// processor state and the block moves the program supplies itself. Its
// files are the file contract of every backend (platform_contract_test.cpp
// with win32_contract_fixture.cpp).
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace {

TEST(Win32System, VersionRecordOfTheRunningSystem) {
    OsVersionInfo info = {};
    info.size = sizeof info;
    ASSERT_TRUE(os_get_version(&info));
    EXPECT_EQ(info.platform_id, VerPlatformWin32Nt);
    EXPECT_GE(info.major_version, 5u);

    OsVersionInfo short_record = {};
    short_record.size = 20;
    EXPECT_FALSE(os_get_version(&short_record));
    EXPECT_EQ(os_get_last_error(),
              static_cast<OsError>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(Win32System, LibraryEntriesComeFromTheLoadedModule) {
    const OsModule module = os_load_library("kernel32");
    ASSERT_NE(module, 0u);
    EXPECT_EQ(module, reinterpret_cast<std::uintptr_t>(
                          GetModuleHandleA("kernel32.dll")));
    EXPECT_EQ(os_get_proc_address(module, "GetDiskFreeSpaceExA"),
              reinterpret_cast<void*>(GetProcAddress(
                  GetModuleHandleA("kernel32.dll"), "GetDiskFreeSpaceExA")));
    EXPECT_EQ(os_get_proc_address(module, "NoSuchEntryAnywhere"), nullptr);
    EXPECT_EQ(os_get_last_error(), ErrorProcNotFound);
    EXPECT_TRUE(os_free_library(module));

    EXPECT_EQ(os_load_library("no_such_module_here"), 0u);
    EXPECT_EQ(os_get_last_error(), ErrorModNotFound);
}

TEST(Win32Processor, StackSegmentIsTheThreadsSs) {
    CONTEXT context = {};
    RtlCaptureContext(&context);
    EXPECT_EQ(os_stack_segment(), static_cast<std::uint16_t>(context.SegSs));
}

std::uint16_t x87_control() {
    std::uint16_t word;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}

std::uint16_t x87_status() {
    std::uint16_t word;
    asm volatile("fnstsw %0" : "=m"(word));
    return word;
}

TEST(Win32Processor, ResetFpuClearsPendingExceptionsAndLoadsTheControlWord) {
    const std::uint16_t saved = x87_control();
    // A masked division by zero leaves its flag in the status word.
    volatile double zero = 0.0;
    volatile double quotient = 1.0 / zero;
    static_cast<void>(quotient);
    ASSERT_NE(x87_status() & 0x04, 0);

    os_reset_fpu(0x1332);
    const std::uint16_t control = x87_control();
    const std::uint16_t status = x87_status();
    asm volatile("fldcw %0" : : "m"(saved));
    // Bit 6 is reserved and reads as 1 whatever was loaded.
    EXPECT_EQ(control | 0x40, 0x1332 | 0x40);
    EXPECT_EQ(status, 0);
}

TEST(Win32Processor, CodeLocationIsTheAddressItself) {
    const auto address = reinterpret_cast<std::uintptr_t>(&os_code_location);
    EXPECT_EQ(os_code_location(address), address);
}

// A filter's argument is the system's EXCEPTION_POINTERS: the accessors must
// find its fields where windows.h puts them.
struct SystemFault {
    EXCEPTION_RECORD record = {};
    CONTEXT context = {};
    EXCEPTION_POINTERS pointers = {&record, &context};

    SystemFault() {
        record.ExceptionCode = EXCEPTION_INT_DIVIDE_BY_ZERO;
        context.SegSs = 0x2B;
        context.Ebp = 0x0012FF40;
        context.Eip = 0x00401234;
        context.Esp = 0x0012FF00;
        context.SegCs = 0x23;
    }

    FaultPointers* as_fault() {
        return reinterpret_cast<FaultPointers*>(&pointers);
    }
};

TEST(Win32Faults, AccessorsReadAndWriteTheSystemsRecord) {
    SystemFault fault;
    FaultPointers* pointers = fault.as_fault();
    EXPECT_EQ(fault_exception_code(pointers), 0xC0000094u);
    EXPECT_EQ(fault_stack_segment(pointers), 0x2B);
    EXPECT_EQ(fault_frame(pointers), 0x0012FF40u);
    EXPECT_EQ(fault_instruction(pointers), 0x00401234u);
    set_fault_instruction(pointers, 0x00405678);
    EXPECT_EQ(fault.context.Eip, 0x00405678u);
    EXPECT_EQ(fault.context.Esp, 0x0012FF00u);
    EXPECT_EQ(fault.context.SegCs, 0x23u);
}

constinit FaultPointers* SeenPointers = nullptr;

std::int32_t recording_filter(FaultPointers* pointers) {
    SeenPointers = pointers;
    return FaultContinueExecution;
}

std::int32_t passing_filter(FaultPointers* /*pointers*/) {
    return FaultContinueSearch;
}

TEST(Win32Faults, TheSystemsFilterCallsTheInstalledOneWithItsRecord) {
    os_set_unhandled_exception_filter(recording_filter);
    // Taking the top-level filter out hands back what the backend installed.
    const LPTOP_LEVEL_EXCEPTION_FILTER installed =
        SetUnhandledExceptionFilter(nullptr);
    ASSERT_NE(installed, nullptr);
    SystemFault fault;
    SeenPointers = nullptr;
    EXPECT_EQ(installed(&fault.pointers), EXCEPTION_CONTINUE_EXECUTION);
    EXPECT_EQ(SeenPointers, fault.as_fault());

    // A fault the logic passes on goes on to the system's own handling.
    os_set_unhandled_exception_filter(passing_filter);
    const LPTOP_LEVEL_EXCEPTION_FILTER passing =
        SetUnhandledExceptionFilter(nullptr);
    ASSERT_NE(passing, nullptr);
    EXPECT_EQ(passing(&fault.pointers), EXCEPTION_CONTINUE_SEARCH);

    os_set_unhandled_exception_filter(recording_filter);
    os_set_unhandled_exception_filter(nullptr);
    EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), nullptr);
}

// The types the other backends give are the ones Windows gives.
TEST(Win32Files, TypesAreTheSystemsOwn) {
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
    EXPECT_EQ(os_get_file_type(static_cast<OsHandle>(
                  reinterpret_cast<std::uintptr_t>(reader))),
              FileTypePipe);
    CloseHandle(reader);
    CloseHandle(writer);
    char folder[MAX_PATH] = {};
    char name[MAX_PATH] = {};
    ASSERT_NE(GetTempPathA(MAX_PATH, folder), 0u);
    ASSERT_NE(GetTempFileNameA(folder, "typ", 0, name), 0u);
    const HANDLE file =
        CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(os_get_file_type(static_cast<OsHandle>(
                  reinterpret_cast<std::uintptr_t>(file))),
              FileTypeDisk);
    CloseHandle(file);
    DeleteFileA(name);
}

TEST(Win32Memory, TheProgramsOwnBlockMoves) {
    // These tests link the backend's functions, not the C library's.
    const HMODULE crt = GetModuleHandleA("msvcrt.dll");
    ASSERT_NE(crt, nullptr);
    void* const own = reinterpret_cast<void*>(&memmove);
    EXPECT_NE(own, reinterpret_cast<void*>(GetProcAddress(crt, "memmove")));

    void* (*volatile move)(void*, const void*, std::size_t) = memmove;
    void* (*volatile copy)(void*, const void*, std::size_t) = memcpy;
    void* (*volatile fill)(void*, int, std::size_t) = memset;

    char text[] = "abcdefghij";
    EXPECT_EQ(move(text + 2, text, 5), text + 2);  // destination above
    EXPECT_STREQ(text, "ababcdehij");
    EXPECT_EQ(move(text, text + 3, 6), text);  // destination below
    EXPECT_STREQ(text, "bcdehiehij");
    move(text, text + 1, 0);
    EXPECT_STREQ(text, "bcdehiehij");

    char target[8] = "-------";
    EXPECT_EQ(copy(target + 1, "xyz", 3), target + 1);
    EXPECT_STREQ(target, "-xyz---");
    EXPECT_EQ(fill(target + 2, 0x2A, 4), target + 2);
    EXPECT_STREQ(target, "-x****-");
    fill(target, 0, 0);
    EXPECT_STREQ(target, "-x****-");
}

}  // namespace

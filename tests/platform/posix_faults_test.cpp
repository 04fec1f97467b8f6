// Processor faults and state, and the filter's set-up: each fault runs in a
// child (a forked copy of this test), which it may end.
#include <cpuid.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/child_process.h"
#include "tests/support/symbols.h"

namespace {

using test_support::ChildPlan;
using test_support::ChildResult;
using test_support::describe;
using test_support::SideChannels;

// Runs `steps` in a child (a forked copy of this test), whose exit code is
// what they return; a fault they leave unhandled ends it by its signal.
ChildResult in_child(const std::function<int()>& steps) {
    ChildPlan plan;
    plan.body = [&steps](SideChannels) { return steps(); };
    return test_support::run_child(plan);
}

std::int32_t unused_filter(FaultPointers*) {
    return FaultContinueSearch;
}

TEST(PosixPipes, ClosedReaderGivesNoDataOnceFilterIsSet) {
    // Without SIGPIPE ignored the child dies of the signal.
    const ChildResult result = in_child([] {
        os_set_unhandled_exception_filter(unused_filter);
        int ends[2];
        if (pipe(ends) != 0) {
            return 3;
        }
        close(ends[0]);
        std::uint32_t count = 7;
        const bool written =
            os_write_file(static_cast<OsHandle>(ends[1]), "x", 1, &count);
        return !written && count == 0 && os_get_last_error() == ErrorNoData ? 0
                                                                            : 1;
    });
    EXPECT_EQ(describe(result), "exit 0");
}

[[gnu::noinline]] int located_function(int value) {
    asm volatile("" : "+r"(value));
    return value + 1;
}

TEST(PosixProcessor, CodeLocationIsTheImageOffsetThatAddr2lineNames) {
    const auto address = reinterpret_cast<std::uintptr_t>(&located_function);
    const std::uint32_t location = os_code_location(address);
    EXPECT_NE(location, 0u);
    EXPECT_EQ(os_code_location(address + 16), location + 16);

    char program[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", program, sizeof program - 1), 0);
    const test_support::Symbols self = {"addr2line", program};
    EXPECT_TRUE(test_support::in_function(self, location, "located_function"));
    EXPECT_TRUE(test_support::in_source_file(
        self, location, "tests/platform/posix_faults_test.cpp"));
}

struct FpuState {
    std::uint16_t control_word;
    std::uint32_t mxcsr;
};

FpuState read_fpu_state() {
    FpuState state;
    asm volatile("fnstcw %0\n\tstmxcsr %1"
                 : "=m"(state.control_word), "=m"(state.mxcsr));
    return state;
}

void write_fpu_state(FpuState state) {
    asm volatile("fldcw %0\n\tldmxcsr %1"
                 :
                 : "m"(state.control_word), "m"(state.mxcsr));
}

TEST(PosixProcessor, ResetFpuGivesSseTheSameMasks) {
    const struct {
        std::uint16_t control_word;
        std::uint32_t mxcsr;
    } cases[] = {
        {0x1332, 0x1900},  // invalid, zero divide, overflow unmasked
        {0x037F, 0x1F80},  // all masked
        {0x0B7F, 0x5F80},  // all masked, rounding up
        {0x077F, 0x3F80},  // all masked, rounding down
        {0x0F7F, 0x7F80},  // all masked, rounding toward zero
    };
    const FpuState saved = read_fpu_state();
    FpuState results[std::size(cases)];
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Leave a status flag set: the reset must clear it.
        write_fpu_state({0x037F, 0x1F81});
        os_reset_fpu(cases[i].control_word);
        results[i] = read_fpu_state();
    }
    write_fpu_state(saved);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Bit 6 of the control word is reserved and reads as one.
        EXPECT_EQ(results[i].control_word, cases[i].control_word | 0x40);
        EXPECT_EQ(results[i].mxcsr, cases[i].mxcsr)
            << std::hex << cases[i].control_word;
    }
}

TEST(PosixProcessor, StackSegmentIsAUserSelector) {
    EXPECT_EQ(os_stack_segment() & 3, 3) << "not ring 3";
}

// The fault path, in death-test children. The filter records the fault and
// sends the thread to resumed_routine, which checks that it was entered as
// if called from the faulting instruction and exits with the low byte of the
// exception code.
constinit std::uint32_t CapturedCode = 0;
constinit std::uintptr_t CapturedFrame = 0;
constinit std::uintptr_t CapturedInstruction = 0;
constinit bool SegmentMatches = false;
constinit int FiltersRun = 0;

constexpr int BadLink = 0xEE;
constexpr int BadAlignment = 0xED;
constexpr int BadSegment = 0xEC;
constexpr int FaultedAgain = 0xEB;
constexpr int FlagsLeft = 0xEA;

[[gnu::noinline]] [[noreturn]] void resumed_routine() {
    std::uint32_t mxcsr = 0;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    // A floating-point fault is dealt with: its flags are not left raised.
    if (CapturedCode >= 0xC000008E && CapturedCode <= 0xC0000093 &&
        (mxcsr & 0x3F) != 0) {
        _exit(FlagsLeft);
    }
    // An x87 operation: an exception left pending would fault here again.
    volatile long double x87 = 2;
    x87 = x87 * x87;
    auto* const* frame = static_cast<void* const*>(__builtin_frame_address(0));
    if (frame[0] != reinterpret_cast<void*>(CapturedFrame) ||
        frame[1] != reinterpret_cast<void*>(CapturedInstruction)) {
        _exit(BadLink);
    }
    if (reinterpret_cast<std::uintptr_t>(frame) % 16 != 0) {
        _exit(BadAlignment);
    }
    _exit(SegmentMatches ? static_cast<int>(CapturedCode & 0xFF) : BadSegment);
}

std::int32_t redirecting_filter(FaultPointers* pointers) {
    if (++FiltersRun > 1) {
        _exit(FaultedAgain);
    }
    CapturedCode = fault_exception_code(pointers);
    CapturedFrame = fault_frame(pointers);
    CapturedInstruction = fault_instruction(pointers);
    SegmentMatches = fault_stack_segment(pointers) == os_stack_segment();
    set_fault_instruction(pointers,
                          reinterpret_cast<std::uintptr_t>(&resumed_routine));
    return FaultContinueExecution;
}

std::int32_t passing_filter(FaultPointers*) {
    return FaultContinueSearch;
}

std::int32_t exiting_filter(FaultPointers*) {
    _exit(0x55);
}

// Each fault comes from inline code that the sanitizers do not intercept.
[[gnu::noinline]] void divide_integer_by_zero() {
    volatile unsigned divisor = 0;
    unsigned quotient = 1;
    asm volatile("xorl %%edx, %%edx\n\tdivl %1"
                 : "+a"(quotient)
                 : "r"(divisor)
                 : "edx", "cc");
}

[[gnu::noinline]] void write_through_null() {
    int* volatile target = nullptr;
    asm volatile("movl $1, (%0)" : : "r"(target) : "memory");
}

[[gnu::noinline]] void divide_double_by_zero() {
    os_reset_fpu(0x1332);
    volatile double zero = 0.0;
    volatile double quotient = 1.0 / zero;
    (void)quotient;
}

[[gnu::noinline]] void overflow_double() {
    os_reset_fpu(0x1332);
    volatile double large = 1e308;
    volatile double product = large * large;
    (void)product;
}

[[gnu::noinline]] void divide_zero_by_zero() {
    os_reset_fpu(0x1332);
    volatile double zero = 0.0;
    volatile double quotient = zero / zero;
    (void)quotient;
}

[[gnu::noinline]] void underflow_double() {
    os_reset_fpu(0x1322);
    volatile double tiny = 1e-300;
    volatile double product = tiny * tiny;
    (void)product;
}

[[gnu::noinline]] void round_double() {
    os_reset_fpu(0x1312);
    volatile double one = 1.0;
    volatile double third = one / 3.0;
    (void)third;
}

[[gnu::noinline]] void divide_x87_zero_by_zero() {
    os_reset_fpu(0x1332);
    volatile long double zero = 0.0L;
    volatile long double quotient = zero / zero;
    (void)quotient;
}

[[gnu::noinline]] void divide_x87_by_zero() {
    os_reset_fpu(0x1332);
    volatile long double zero = 0.0L;
    volatile long double quotient = 1.0L / zero;
    (void)quotient;
}

constinit volatile int StopDepth = -1;

[[gnu::noinline]] int recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth == StopDepth) {
        return 0;
    }
    return recurse(depth + 1) + frame[0];
}

[[gnu::noinline]] void overflow_stack() {
    rlimit limit = {1 << 20, RLIM_INFINITY};
    setrlimit(RLIMIT_STACK, &limit);
    recurse(0);
}

// The stack pointer on a stack of the fault's own, above a region that no
// access may touch; the fault lands `Distance` bytes below it.
template <std::uintptr_t Distance>
[[gnu::noinline]] void fault_below_stack_pointer() {
    constexpr std::size_t Untouchable = std::size_t{128} * 1024;
    constexpr std::size_t Stack = std::size_t{16} * 1024;
    auto* region =
        static_cast<char*>(mmap(nullptr, Untouchable + Stack, PROT_NONE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(region + Untouchable, Stack, PROT_READ | PROT_WRITE);
    char* top = region + Untouchable + Stack;
    const std::intptr_t offset = -static_cast<std::intptr_t>(Distance);
    asm volatile(
        "movq %%rsp, %%rbx\n\t"
        "movq %0, %%rsp\n\t"
        "movl $1, (%%rsp,%1)\n\t"
        "movq %%rbx, %%rsp"
        :
        : "r"(top), "r"(offset)
        : "rbx", "memory");
}

// A store above the stack pointer, as a large frame's first store is.
template <std::uintptr_t Distance>
[[gnu::noinline]] void fault_above_stack_pointer() {
    constexpr std::size_t Untouchable = std::size_t{128} * 1024;
    auto* region = static_cast<char*>(mmap(nullptr, Untouchable, PROT_NONE,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    asm volatile(
        "movq %%rsp, %%rbx\n\t"
        "movq %0, %%rsp\n\t"
        "movl $1, (%%rsp,%1)\n\t"
        "movq %%rbx, %%rsp"
        :
        : "r"(region), "r"(Distance)
        : "rbx", "memory");
}

// A read of a page of a mapped file beyond the file's end.
[[gnu::noinline]] void read_past_mapped_file() {
    const int file = memfd_create("mapped", 0);
    ftruncate(file, 4096);
    auto* page = static_cast<volatile char*>(
        mmap(nullptr, 4096, PROT_READ, MAP_SHARED, file, 0));
    ftruncate(file, 0);
    (void)page[0];
}

[[gnu::noinline]] void halt() {
    asm volatile("hlt");
}

[[gnu::noinline]] void step() {
    asm volatile(
        "pushfq\n\t"
        "orq $0x100, (%%rsp)\n\t"
        "popfq\n\t"
        "nop"
        :
        :
        : "cc");
}

[[gnu::noinline]] void undefined_instruction() {
    asm volatile("ud2");
}

[[gnu::noinline]] void breakpoint() {
    asm volatile("int3");
}

// The fault under `filter`, in a child.
ChildResult fault_in_child(FaultFilter filter, void (*fault)()) {
    return in_child([filter, fault] {
        os_set_unhandled_exception_filter(filter);
        fault();
        return 0;
    });
}

TEST(PosixFaults, FaultsReachTheFilterAsWindowsExceptions) {
    const struct {
        const char* name;
        void (*fault)();
        std::uint32_t code;
    } cases[] = {
        {"integer division by zero", divide_integer_by_zero, 0xC0000094},
        {"write through null", write_through_null, 0xC0000005},
        {"double division by zero", divide_double_by_zero, 0xC000008E},
        {"double overflow", overflow_double, 0xC0000091},
        {"invalid double operation", divide_zero_by_zero, 0xC0000090},
        {"double underflow", underflow_double, 0xC0000093},
        {"inexact double", round_double, 0xC000008F},
        {"x87 division by zero", divide_x87_by_zero, 0xC000008E},
        {"invalid x87 operation", divide_x87_zero_by_zero, 0xC0000090},
        {"stack overflow", overflow_stack, 0xC00000FD},
        // How far from the stack pointer a fault still hit the stack's end.
        {"just within 64 KiB below the stack pointer",
         fault_below_stack_pointer<64 * 1024 - 1>, 0xC00000FD},
        {"64 KiB below the stack pointer", fault_below_stack_pointer<64 * 1024>,
         0xC0000005},
        {"just within 64 KiB above the stack pointer",
         fault_above_stack_pointer<64 * 1024 - 1>, 0xC00000FD},
        {"read past a mapped file's end", read_past_mapped_file, 0xC0000006},
        {"privileged instruction", halt, 0xC0000096},
        {"undefined instruction", undefined_instruction, 0xC000001D},
        {"breakpoint", breakpoint, 0x80000003},
        {"single step", step, 0x80000004},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(fault_in_child(redirecting_filter, c.fault)),
                  "exit " + std::to_string(c.code & 0xFF))
            << c.name;
    }
}

// Machine code run from a page of its own, each piece ending in ret.
ChildResult run_code_in_child(const std::vector<unsigned char>& code) {
    return in_child([&code] {
        os_set_unhandled_exception_filter(redirecting_filter);
        auto* page = static_cast<unsigned char*>(
            mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        std::memcpy(page, code.data(), code.size());
        page[code.size()] = 0xC3;
        mprotect(page, 4096, PROT_READ | PROT_EXEC);
        reinterpret_cast<void (*)()>(page)();
        return 0;
    });
}

std::vector<unsigned char> bytes(std::initializer_list<unsigned char> list,
                                 std::size_t repeat = 1) {
    std::vector<unsigned char> code;
    for (std::size_t i = 0; i < repeat; ++i) {
        code.insert(code.end(), list);
    }
    return code;
}

std::vector<unsigned char> operator+(std::vector<unsigned char> first,
                                     const std::vector<unsigned char>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// movabs rax, 0x8000000000000000: an address that is not canonical, whose
// access is a general protection fault, as a privileged instruction's is.
const std::vector<unsigned char> WildRax =
    bytes({0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0x80});

// Whether mov to CR0 with a lock prefix is the alternative encoding of mov
// to CR8 (a privileged instruction), rather than an undefined one.
bool has_alternative_cr8() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) != 0 &&
           (ecx & (1u << 4)) != 0;
}

// Linux reports a privileged instruction as any other general protection
// fault; the backend tells them apart by the instruction, its prefixes
// passed over.
TEST(PosixFaults, PrivilegedInstructionsAreToldFromOtherProtectionFaults) {
    constexpr std::uint32_t Privileged = 0xC0000096;
    constexpr std::uint32_t Violation = 0xC0000005;
    const auto halt = bytes({0xF4});
    const struct {
        const char* name;
        std::vector<unsigned char> code;
        std::uint32_t expected;
    } cases[] = {
        {"hlt", halt, Privileged},
        {"cli", bytes({0xFA}), Privileged},
        {"sti", bytes({0xFB}), Privileged},
        {"in al, imm8", bytes({0xE4, 0x00}), Privileged},
        {"out imm8, eax", bytes({0xE7, 0x00}), Privileged},
        {"in al, dx", bytes({0xEC}), Privileged},
        {"out dx, eax", bytes({0xEF}), Privileged},
        {"insb", bytes({0x6C}), Privileged},
        {"outsd", bytes({0x6F}), Privileged},
        {"clts", bytes({0x0F, 0x06}), Privileged},
        {"invd", bytes({0x0F, 0x08}), Privileged},
        {"wbinvd", bytes({0x0F, 0x09}), Privileged},
        {"mov eax, cr0", bytes({0x0F, 0x20, 0xC0}), Privileged},
        {"mov eax, dr0", bytes({0x0F, 0x21, 0xC0}), Privileged},
        {"mov cr0, eax", bytes({0x0F, 0x22, 0xC0}), Privileged},
        {"mov dr0, eax", bytes({0x0F, 0x23, 0xC0}), Privileged},
        {"wrmsr", bytes({0x0F, 0x30}), Privileged},
        {"rdmsr", bytes({0x0F, 0x32}), Privileged},
        {"operand size hlt", bytes({0x66}) + halt, Privileged},
        {"address size hlt", bytes({0x67}) + halt, Privileged},
        {"repne hlt", bytes({0xF2}) + halt, Privileged},
        {"rep hlt", bytes({0xF3}) + halt, Privileged},
        {"cs hlt", bytes({0x2E}) + halt, Privileged},
        {"ss hlt", bytes({0x36}) + halt, Privileged},
        {"ds hlt", bytes({0x3E}) + halt, Privileged},
        {"es hlt", bytes({0x26}) + halt, Privileged},
        {"fs hlt", bytes({0x64}) + halt, Privileged},
        {"gs hlt", bytes({0x65}) + halt, Privileged},
        {"rex hlt", bytes({0x41}) + halt, Privileged},
        {"lock mov cr0, eax", bytes({0xF0, 0x0F, 0x22, 0xC0}),
         has_alternative_cr8() ? Privileged : 0xC000001D},
        // An instruction of the longest length, 15 bytes.
        {"hlt after 14 prefixes", bytes({0x66}, 14) + halt, Privileged},
        // One byte longer: the length limit faults before a lock prefix's
        // misuse does.
        {"hlt after 15 prefixes", bytes({0x66}, 14) + bytes({0xF0}) + halt,
         Violation},
        {"mov eax, [wild]", WildRax + bytes({0x8B, 0x00}), Violation},
        {"imul eax, [wild], 1", WildRax + bytes({0x6B, 0x00, 0x01}), Violation},
        {"movaps xmm0, [wild]", WildRax + bytes({0x0F, 0x28, 0x00}), Violation},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(run_code_in_child(c.code)),
                  "exit " + std::to_string(c.expected & 0xFF))
            << c.name;
    }
}

// The page that mending_filter makes writable.
constinit void* MendedPage = nullptr;

std::int32_t mending_filter(FaultPointers*) {
    mprotect(MendedPage, 4096, PROT_READ | PROT_WRITE);
    return FaultContinueExecution;
}

TEST(PosixFaults, AFilterThatMendsTheFaultHasTheInstructionRunAgain) {
    const ChildResult result = in_child([] {
        MendedPage =
            mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        os_set_unhandled_exception_filter(mending_filter);
        std::uintptr_t moved = 0;
        // The stack pointer as it was, after the store as before it.
        asm volatile(
            "movq %%rsp, %0\n\t"
            "movl $7, (%1)\n\t"
            "subq %%rsp, %0"
            : "=&r"(moved)
            : "r"(MendedPage)
            : "memory", "cc");
        return moved == 0 ? *static_cast<volatile int*>(MendedPage) : 100;
    });
    EXPECT_EQ(describe(result), "exit 7");
}

constinit int TraceTraps = 0;

std::int32_t counting_filter(FaultPointers*) {
    ++TraceTraps;
    return FaultContinueExecution;
}

// As on Windows, the trace trap is taken and the thread goes on untraced,
// its other flags as they were.
TEST(PosixFaults, ATraceTrapContinuedInPlaceGoesOnUntraced) {
    const ChildResult result = in_child([] {
        os_set_unhandled_exception_filter(counting_filter);
        unsigned char carry = 0;
        asm volatile(
            "pushfq\n\t"
            "orq $0x100, (%%rsp)\n\t"
            "popfq\n\t"
            "stc\n\t"
            "setc %0"
            : "=r"(carry)
            :
            : "cc");
        return TraceTraps == 1 ? carry : 100;
    });
    EXPECT_EQ(describe(result), "exit 1");
}

// The faulting routine's stack pointer, and what it keeps below it.
constinit std::uintptr_t FaultingStackPointer = 0;
constexpr std::uintptr_t RedZone = 128;
constexpr unsigned char RedZoneMark = 0xA5;

[[noreturn]] void red_zone_checker() {
    const auto* below =
        reinterpret_cast<const unsigned char*>(FaultingStackPointer - RedZone);
    for (std::uintptr_t i = 0; i < RedZone; ++i) {
        if (below[i] != RedZoneMark) {
            _exit(1);
        }
    }
    _exit(0);
}

std::int32_t red_zone_filter(FaultPointers* pointers) {
    set_fault_instruction(pointers,
                          reinterpret_cast<std::uintptr_t>(&red_zone_checker));
    return FaultContinueExecution;
}

// A leaf routine keeps its locals in the 128 bytes below the stack pointer:
// the routine the filter resumes in leaves them as they were.
TEST(PosixFaults, ResumedRoutineLeavesTheRedZoneAlone) {
    const ChildResult result = in_child([] {
        os_set_unhandled_exception_filter(red_zone_filter);
        asm volatile(
            "movq %%rsp, %0\n\t"
            "leaq -128(%%rsp), %%rdi\n\t"
            "movl $128, %%ecx\n\t"
            "movb %1, %%al\n\t"
            "rep stosb\n\t"
            "xorl %%eax, %%eax\n\t"
            "movl $1, (%%rax)"
            : "=m"(FaultingStackPointer)
            : "i"(RedZoneMark)
            : "rax", "rcx", "rdi", "memory", "cc");
        return 2;
    });
    EXPECT_EQ(describe(result), "exit 0");
}

TEST(PosixFaults, UnhandledFaultsEndTheProcessBySignal) {
    const struct {
        void (*fault)();
        int signal;
    } cases[] = {
        {breakpoint, SIGTRAP},
        {write_through_null, SIGSEGV},
        {divide_integer_by_zero, SIGFPE},
    };
    for (const auto& c : cases) {
        const ChildResult result = fault_in_child(passing_filter, c.fault);
        EXPECT_EQ(result.signal, c.signal) << describe(result);
    }
}

TEST(PosixFaults, RemovedFilterIsNotCalled) {
    const ChildResult result = in_child([] {
        os_set_unhandled_exception_filter(exiting_filter);
        os_set_unhandled_exception_filter(nullptr);
        breakpoint();
        return 0;
    });
    EXPECT_EQ(result.signal, SIGTRAP) << describe(result);
}

}  // namespace

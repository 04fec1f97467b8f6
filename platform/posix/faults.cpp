// Processor faults: the fault signals become Windows exceptions for the
// installed filter, which may resume the thread in a routine of its choice.
#include <signal.h>
#include <ucontext.h>

#include "platform/posix/posix_internal.h"

struct FaultPointers {
    std::uint32_t exception_code;
    ucontext_t* context;
};

namespace {

constexpr std::uint32_t ExceptionAccessViolation = 0xC0000005u;
constexpr std::uint32_t ExceptionInPageError = 0xC0000006u;
constexpr std::uint32_t ExceptionIllegalInstruction = 0xC000001Du;
constexpr std::uint32_t ExceptionFltDivideByZero = 0xC000008Eu;
constexpr std::uint32_t ExceptionFltInexactResult = 0xC000008Fu;
constexpr std::uint32_t ExceptionFltInvalidOperation = 0xC0000090u;
constexpr std::uint32_t ExceptionFltOverflow = 0xC0000091u;
constexpr std::uint32_t ExceptionFltUnderflow = 0xC0000093u;
constexpr std::uint32_t ExceptionIntDivideByZero = 0xC0000094u;
constexpr std::uint32_t ExceptionPrivilegedInstruction = 0xC0000096u;
constexpr std::uint32_t ExceptionStackOverflow = 0xC00000FDu;
constexpr std::uint32_t ExceptionBreakpoint = 0x80000003u;
constexpr std::uint32_t ExceptionSingleStep = 0x80000004u;

constexpr int FaultSignals[] = {SIGFPE, SIGSEGV, SIGBUS, SIGILL, SIGTRAP};

constexpr long GeneralProtectionTrap = 13;
// A fault this close to the stack pointer hit the end of the stack.
constexpr std::uintptr_t GuardReach = std::uintptr_t{64} * 1024;
constexpr std::uintptr_t RedZone = 128;
constexpr greg_t TrapFlag = 0x100;

// The handler runs here, so that it can run when the stack is used up; a
// routine resumed after a stack overflow runs on the rescue stack.
alignas(16) constinit char SignalStack[64 * 1024] = {};
alignas(16) constinit char RescueStack[64 * 1024] = {};
constinit FaultFilter InstalledFilter = nullptr;

// Linux reports a privileged instruction as a general protection fault,
// SIGSEGV; Windows names it. Reading at RIP is safe: the processor has just
// fetched from there.
bool is_privileged_instruction(const unsigned char* code) {
    int skipped = 0;
    while (skipped < 14 &&
           (*code == 0x66 || *code == 0x67 || *code == 0xF0 || *code == 0xF2 ||
            *code == 0xF3 || *code == 0x2E || *code == 0x36 || *code == 0x3E ||
            *code == 0x26 || *code == 0x64 || *code == 0x65 ||
            (*code & 0xF0) == 0x40)) {
        ++code;
        ++skipped;
    }
    const unsigned char opcode = code[0];
    if (opcode == 0x0F) {
        // clts, invd, wbinvd, mov to or from control and debug registers,
        // wrmsr, rdmsr
        const unsigned char second = code[1];
        return second == 0x06 || second == 0x08 || second == 0x09 ||
               (second >= 0x20 && second <= 0x23) || second == 0x30 ||
               second == 0x32;
    }
    // hlt, cli, sti, in, out, ins, outs
    return opcode == 0xF4 || opcode == 0xFA || opcode == 0xFB ||
           (opcode >= 0xE4 && opcode <= 0xE7) ||
           (opcode >= 0xEC && opcode <= 0xEF) ||
           (opcode >= 0x6C && opcode <= 0x6F);
}

// The codes the x86 kernel sends: it reports the overflow trap of INTO as
// SIGSEGV, a denormal operand as an underflow, a stack fault as an invalid
// operation, and never a subscript range.
std::uint32_t floating_point_code(int code) {
    switch (code) {
        case FPE_INTDIV:
            return ExceptionIntDivideByZero;
        case FPE_FLTDIV:
            return ExceptionFltDivideByZero;
        case FPE_FLTOVF:
            return ExceptionFltOverflow;
        case FPE_FLTUND:
            return ExceptionFltUnderflow;
        case FPE_FLTRES:
            return ExceptionFltInexactResult;
        default:
            return ExceptionFltInvalidOperation;
    }
}

std::uint32_t segmentation_code(const siginfo_t* info,
                                const ucontext_t* context) {
    const greg_t* registers = context->uc_mcontext.gregs;
    if (info->si_code == SI_KERNEL &&
        registers[REG_TRAPNO] == GeneralProtectionTrap &&
        registers[REG_ERR] == 0 &&
        is_privileged_instruction(
            reinterpret_cast<const unsigned char*>(registers[REG_RIP]))) {
        return ExceptionPrivilegedInstruction;
    }
    if (info->si_code == SEGV_MAPERR || info->si_code == SEGV_ACCERR) {
        const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
        const auto stack = static_cast<std::uintptr_t>(registers[REG_RSP]);
        const std::uintptr_t distance =
            address > stack ? address - stack : stack - address;
        if (distance < GuardReach) {
            return ExceptionStackOverflow;
        }
    }
    return ExceptionAccessViolation;
}

std::uint32_t exception_code_of(int signal, const siginfo_t* info,
                                const ucontext_t* context) {
    switch (signal) {
        case SIGFPE:
            return floating_point_code(info->si_code);
        case SIGSEGV:
            return segmentation_code(info, context);
        case SIGBUS:
            // A page of a mapped file that could not be read in: past the
            // file's end, or a read error, as of an image on a lost drive.
            return info->si_code == BUS_ADRERR ? ExceptionInPageError
                                               : ExceptionAccessViolation;
        case SIGILL:
            // x86 sends it only for an undefined opcode.
            return ExceptionIllegalInstruction;
        default:
            return info->si_code == TRAP_TRACE ? ExceptionSingleStep
                                               : ExceptionBreakpoint;
    }
}

// Unhandled: the terminal goes back as it was, and the process ends by the
// signal, as it would without a filter. The raised signal stays blocked until
// the handler returns.
void die_of(int signal) {
    console_restore_terminal();
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

// The fault is dealt with: the resumed routine must not meet the x87
// exception still pending.
void clear_floating_point_exceptions(ucontext_t* context) {
    if (context->uc_mcontext.fpregs != nullptr) {
        context->uc_mcontext.fpregs->swd &= 0x7F00;
        context->uc_mcontext.fpregs->mxcsr &= ~0x3Fu;
    }
}

void on_fault(int signal, siginfo_t* info, void* raw_context) {
    auto* context = static_cast<ucontext_t*>(raw_context);
    greg_t* registers = context->uc_mcontext.gregs;
    FaultPointers pointers{exception_code_of(signal, info, context), context};
    // The trace trap is taken: the thread resumes without tracing, as on
    // Windows, and a routine resumed in does not trap at its first step.
    if (pointers.exception_code == ExceptionSingleStep) {
        registers[REG_EFL] &= ~TrapFlag;
    }
    const greg_t faulting_instruction = registers[REG_RIP];
    const FaultFilter filter = InstalledFilter;
    if (filter == nullptr || filter(&pointers) != FaultContinueExecution) {
        die_of(signal);
        return;
    }
    if (registers[REG_RIP] == faulting_instruction) {
        return;
    }
    // Resume as if the faulting instruction had called the new routine:
    // below the red zone, a return address to the fault, RSP = 8 mod 16 as
    // after a call, and RBP the faulting frame for the routine to link to.
    std::uintptr_t top =
        pointers.exception_code == ExceptionStackOverflow
            ? reinterpret_cast<std::uintptr_t>(RescueStack + sizeof RescueStack)
            : static_cast<std::uintptr_t>(registers[REG_RSP]) - RedZone;
    top = (top & ~std::uintptr_t{15}) - sizeof(std::uintptr_t);
    *reinterpret_cast<greg_t*>(top) = faulting_instruction;
    registers[REG_RSP] = static_cast<greg_t>(top);
    if (signal == SIGFPE) {
        clear_floating_point_exceptions(context);
    }
}

}  // namespace

void os_set_unhandled_exception_filter(FaultFilter filter) {
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    if (filter == nullptr) {
        action.sa_handler = SIG_DFL;
    } else {
        stack_t stack = {};
        stack.ss_sp = SignalStack;
        stack.ss_size = sizeof SignalStack;
        sigaltstack(&stack, nullptr);
        // A write to a closed pipe fails with ERROR_NO_DATA, as on Windows.
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, nullptr);
        action.sa_sigaction = on_fault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    }
    InstalledFilter = filter;
    for (int signal : FaultSignals) {
        sigaction(signal, &action, nullptr);
    }
}

std::uint32_t fault_exception_code(const FaultPointers* pointers) {
    return pointers->exception_code;
}

std::uint16_t fault_stack_segment(const FaultPointers* pointers) {
    // Every kernel this runs on saves the interrupted SS in the top of
    // REG_CSGSFS (and says so in uc_flags) for a 64-bit process.
    const auto selectors = static_cast<std::uint64_t>(
        pointers->context->uc_mcontext.gregs[REG_CSGSFS]);
    return static_cast<std::uint16_t>(selectors >> 48);
}

std::uintptr_t fault_frame(const FaultPointers* pointers) {
    return static_cast<std::uintptr_t>(
        pointers->context->uc_mcontext.gregs[REG_RBP]);
}

std::uintptr_t fault_instruction(const FaultPointers* pointers) {
    return static_cast<std::uintptr_t>(
        pointers->context->uc_mcontext.gregs[REG_RIP]);
}

void set_fault_instruction(FaultPointers* pointers, std::uintptr_t address) {
    pointers->context->uc_mcontext.gregs[REG_RIP] =
        static_cast<greg_t>(address);
}

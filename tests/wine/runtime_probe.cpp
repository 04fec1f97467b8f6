// A Windows program of the run-time alone, linked as the product is: the
// word after its name on the command line names the fault it commits, so
// that the Wine tests can watch the real exception filter end the process.
#include "console/console.h"
#include "platform/platform.h"
#include "runtime/runtime.h"
#include "tests/support/probe_mode.h"

namespace {

// Exit code of a run whose fault did not end it, or of an unknown mode.
constexpr std::uint8_t FaultMissed = 99;

// Read at run time, so that the compiler sees neither the zero divisors nor
// the null pointer.
constinit volatile int IntegerDivisor = 0;
constinit volatile double FloatDivisor = 0.0;
constinit int* volatile NullTarget = nullptr;
constinit volatile int IntegerResult = 0;
constinit volatile double FloatResult = 0.0;
constinit volatile int FloatSum = 0;

// Each faulting routine keeps a value on the stack: GCC leaves out the frame
// of a leaf routine that does not use the stack, frame pointers or not, and
// the walk from the fault is to start at the faulting routine's own frame.
[[gnu::noinline]] void divide_by_zero() {
    volatile int dividend = 7;
    IntegerResult = dividend / IntegerDivisor;
}

[[gnu::noinline]] void write_through_null() {
    volatile int value = 1;
    *NullTarget = value;
}

// The x87 raises the division's exception at the next floating-point
// instruction, the store, which lies in this routine too.
[[gnu::noinline]] void divide_float_by_zero() {
    volatile double dividend = 1.0;
    FloatResult = dividend / FloatDivisor;
}

[[gnu::noinline]] void stop_at_breakpoint() {
    asm volatile("int3");
}

void put_hex(char* text, std::uint16_t value) {
    for (int i = 3; i >= 0; --i) {
        text[i] = "0123456789ABCDEF"[value & 15];
        value >>= 4;
    }
}

// Written to standard error at the report's first line end, after the
// run-time has dealt with the fault: the x87 control and status words as
// they are there, then the result of a floating-point addition, which an
// x87 exception still pending would have stopped.
constinit bool FpuShown = false;

void show_fpu_then_write(TextChannel& channel) {
    if (!FpuShown) {
        FpuShown = true;
        std::uint16_t control = 0;
        std::uint16_t status = 0;
        asm volatile("fnstcw %0\n\tfnstsw %1" : "=m"(control), "=m"(status));
        char line[] = "x87 control XXXX status XXXX sum ?\r\n";
        put_hex(line + 12, control);
        put_hex(line + 24, status);
        volatile double one = 1.0;
        FloatSum = static_cast<int>(one + one);
        line[33] = static_cast<char>('0' + FloatSum);
        std::uint32_t written = 0;
        os_write_file(StdHandles.error, line, sizeof line - 1, &written);
    }
    file_write_hook(channel);
}

}  // namespace

void main_routine() {
    run_module_starts();
    if (mode_is("none")) {
        end_program();
    } else if (mode_is("divide")) {
        divide_by_zero();
    } else if (mode_is("access")) {
        write_through_null();
    } else if (mode_is("float")) {
        ReportOutput.flush_hook = show_fpu_then_write;
        divide_float_by_zero();
    } else if (mode_is("breakpoint")) {
        stop_at_breakpoint();
    }
    halt_program(FaultMissed);
}

// A program of the run-time alone: its first argument names the fault it
// commits, so that a test can watch the run-time end the process.
#include <cstring>

#include "console/console.h"
#include "runtime/runtime.h"

namespace {

// Exit code of a run whose fault did not end it, or of an unknown mode.
constexpr std::uint8_t FaultMissed = 99;

constinit int ArgumentCount = 0;
constinit char** Arguments = nullptr;

// Read at run time, so that the compiler sees neither the zero divisor, nor
// the null pointer, nor the end of the recursion.
constinit volatile int IntegerDivisor = 0;
constinit volatile double FloatDivisor = 0.0;
constinit int* volatile NullTarget = nullptr;
constinit volatile bool KeepRecursing = true;

// The sanitizers would stop these two faults before the processor sees them.
[[gnu::noinline, gnu::no_sanitize("undefined")]] int divide_by_zero() {
    volatile int dividend = 7;
    return dividend / IntegerDivisor;
}

[[gnu::noinline, gnu::no_sanitize("undefined")]] void write_through_null() {
    *NullTarget = 1;
}

[[gnu::noinline]] double divide_float_by_zero() {
    volatile double dividend = 1.0;
    return dividend / FloatDivisor;
}

[[gnu::noinline]] void stop_at_breakpoint() {
    asm volatile("int3");
}

// Each level keeps a frame and a buffer on the stack, and its result is used
// after the call, so the recursion can become neither a loop nor a jump.
[[gnu::noinline]] int recurse(int depth) {
    volatile char pad[256];
    pad[depth % 256] = static_cast<char>(depth);
    if (!KeepRecursing) {
        return 0;
    }
    return recurse(depth + 1) + pad[depth % 256];
}

bool mode_is(const char* name) {
    return ArgumentCount > 1 && std::strcmp(Arguments[1], name) == 0;
}

}  // namespace

void main_routine() {
    run_module_starts();
    volatile double float_result = 0.0;
    volatile int int_result = 0;
    if (mode_is("ok")) {
        end_program();
    } else if (mode_is("divide")) {
        int_result = divide_by_zero();
    } else if (mode_is("null")) {
        write_through_null();
    } else if (mode_is("float")) {
        float_result = divide_float_by_zero();
    } else if (mode_is("breakpoint")) {
        stop_at_breakpoint();
    } else if (mode_is("overflow")) {
        int_result = recurse(0);
    }
    static_cast<void>(float_result);
    static_cast<void>(int_result);
    halt_program(FaultMissed);
}

int main(int argc, char** argv) {
    ArgumentCount = argc;
    Arguments = argv;
    program_entry();
}

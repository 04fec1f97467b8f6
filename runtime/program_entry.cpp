#include "platform/platform.h"
#include "runtime/runtime.h"

namespace {

// The main routine's frame must link to no caller frame: that is where every
// backtrace walk ends. So it is called with the frame register cleared (and
// the stack aligned as a call expects); it never returns. The trap after the
// call keeps the return location inside program_entry.
[[noreturn, gnu::always_inline]] inline void call_without_frame_link(
    void (*routine)()) {
#if defined(__x86_64__)
    asm volatile(
        "xor %%ebp, %%ebp\n\t"
        "and $-16, %%rsp\n\t"
        "call *%0\n\t"
        "ud2"
        :
        : "a"(routine)
        : "memory");
#elif defined(__i386__)
    asm volatile(
        "xor %%ebp, %%ebp\n\t"
        "and $-16, %%esp\n\t"
        "call *%0\n\t"
        "ud2"
        :
        : "a"(routine)
        : "memory");
#else
#error "program_entry needs the frame register of this processor"
#endif
    __builtin_unreachable();
}

}  // namespace

void program_entry() {
    os_set_unhandled_exception_filter(exception_filter);
    os_end_process_on_interrupt();
    StartStackSegment = os_stack_segment();
    os_reset_fpu(FpuControlWord);
    call_without_frame_link(main_routine);
}

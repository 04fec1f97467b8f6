// Processor state and code locations.
#include "platform/win32/kernel32.h"

std::uint16_t os_stack_segment() {
    std::uint16_t selector;
    asm volatile("mov %%ss, %0" : "=r"(selector));
    return selector;
}

// 32-bit code computes floating point on the x87 alone.
void os_reset_fpu(std::uint16_t control_word) {
    asm volatile("fninit\n\tfldcw %0" : : "m"(control_word));
}

// The program is linked at a fixed base and never relocated, so the address
// is what addr2line looks up.
std::uint32_t os_code_location(std::uintptr_t address) {
    return static_cast<std::uint32_t>(address);
}

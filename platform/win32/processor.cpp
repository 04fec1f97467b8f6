// Processor state and code locations.
#include "platform/win32/kernel32.h"
#include "platform/x86.h"

std::uint16_t os_stack_segment() {
    return x86_stack_segment();
}

// 32-bit code computes floating point on the x87 alone.
void os_reset_fpu(std::uint16_t control_word) {
    x86_reset_x87(control_word);
}

// The program is linked at a fixed base and never relocated, so the address
// is what addr2line looks up.
std::uint32_t os_code_location(std::uintptr_t address) {
    return static_cast<std::uint32_t>(address);
}

// The x86 instructions that the Windows and POSIX backends both need. Only
// backends include this.
#pragma once

#include <cstdint>

inline std::uint16_t x86_stack_segment() {
    std::uint16_t selector;
    asm volatile("mov %%ss, %0" : "=r"(selector));
    return selector;
}

// FNINIT, then the control word.
inline void x86_reset_x87(std::uint16_t control_word) {
    asm volatile("fninit\n\tfldcw %0" : : "m"(control_word));
}

// Processor state and code locations.
#include "platform/posix/posix_internal.h"
#include "platform/x86.h"

// The start of the ELF image, defined by the linker.
extern "C" const char __executable_start[];

std::uint16_t os_stack_segment() {
    return x86_stack_segment();
}

void os_reset_fpu(std::uint16_t control_word) {
    x86_reset_x87(control_word);
    // Double arithmetic runs on SSE: give it the exception masks (bits 0..5
    // of the control word, bits 7..12 of MXCSR) and the rounding control
    // (bits 10..11, bits 13..14), with the status flags cleared.
    const std::uint32_t masks = control_word & 0x3Fu;
    const std::uint32_t rounding = (control_word >> 10) & 0x3u;
    std::uint32_t mxcsr = masks << 7 | rounding << 13;
    asm volatile("ldmxcsr %0" : : "m"(mxcsr));
}

std::uint32_t os_code_location(std::uintptr_t address) {
    return static_cast<std::uint32_t>(
        address - reinterpret_cast<std::uintptr_t>(__executable_start));
}

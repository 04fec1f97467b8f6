// The exception filter, the fault record and the processor state. Tests run
// in this process, so nothing here touches the real FPU or signal handlers.
#include "platform/model/model_internal.h"

using model::Op;
using model::detail::start_call;

#if !defined(_WIN32)
// GNU ld defines it at the first byte of the loaded image.
extern "C" const char __executable_start[];
#endif

namespace model {

FaultFilter installed_filter() {
    return detail::world().filter;
}

}  // namespace model

void os_set_unhandled_exception_filter(FaultFilter filter) {
    start_call(Op::SetExceptionFilter);
    model::detail::world().filter = filter;
}

std::uint32_t fault_exception_code(const FaultPointers* pointers) {
    return pointers->exception_code;
}

std::uint16_t fault_stack_segment(const FaultPointers* pointers) {
    return pointers->stack_segment;
}

std::uintptr_t fault_frame(const FaultPointers* pointers) {
    return pointers->frame;
}

std::uintptr_t fault_instruction(const FaultPointers* pointers) {
    return pointers->instruction;
}

void set_fault_instruction(FaultPointers* pointers, std::uintptr_t address) {
    pointers->instruction = address;
}

std::uint16_t os_stack_segment() {
    start_call(Op::StackSegment);
    return 0x2B;
}

void os_reset_fpu(std::uint16_t control_word) {
    start_call(Op::ResetFpu, 0, control_word);
}

std::uint32_t os_code_location(std::uintptr_t address) {
    start_call(Op::CodeLocation, 0, 0);
#if defined(_WIN32)
    // A 32-bit PE image: the address itself, as the Windows backend gives it.
    return static_cast<std::uint32_t>(address);
#else
    return static_cast<std::uint32_t>(
        address - reinterpret_cast<std::uintptr_t>(__executable_start));
#endif
}

#include "platform/platform.h"
#include "runtime/runtime.h"

namespace {

struct ExceptionRow {
    std::uint32_t code;
    std::uint8_t number;
    std::uint8_t reset;  // the floating-point state needs FNINIT
};

constexpr ExceptionRow ExceptionTable[] = {
    {0x80000004u, 217, 0},  // single step
    {0xC0000005u, 216, 0},  // access violation
    {0xC0000006u, 217, 0},  // in-page error
    {0xC000001Du, 217, 0},  // illegal instruction
    {0xC000008Cu, 201, 0},  // array bounds exceeded
    {0xC000008Du, 216, 1},  // denormal operand
    {0xC000008Eu, 200, 1},  // floating-point division by zero
    {0xC0000090u, 207, 1},  // invalid floating-point operation
    {0xC0000091u, 205, 1},  // floating-point overflow
    {0xC0000092u, 207, 1},  // x87 stack fault
    {0xC0000093u, 206, 1},  // floating-point underflow
    {0xC0000094u, 200, 0},  // integer division by zero
    {0xC0000095u, 215, 0},  // integer overflow
    {0xC0000096u, 217, 0},  // privileged instruction
    {0xC00000FDu, 202, 0},  // stack overflow
};

}  // namespace

std::int32_t exception_filter(FaultPointers* pointers) {
    const FrameRef frame = fault_stack_segment(pointers) == StartStackSegment
                               ? fault_frame(pointers)
                               : 0;
    const std::uint32_t code = fault_exception_code(pointers);
    for (const ExceptionRow& row : ExceptionTable) {
        if (row.code == code) {
            return queue_fault(pointers, row.number, frame, row.reset);
        }
    }
    return FaultContinueSearch;
}

std::int32_t queue_fault(FaultPointers* pointers, std::uint8_t number,
                         FrameRef frame, std::uint8_t reset) {
    if (frame == 0 || PendingFaults.count >= MaxPendingFaults) {
        return FaultContinueSearch;
    }
    PendingFaults.entries[PendingFaults.count] = {
        os_code_location(fault_instruction(pointers)), number, reset};
    PendingFaults.count += 1;
    set_fault_instruction(pointers,
                          reinterpret_cast<std::uintptr_t>(&resume_fault));
    return FaultContinueExecution;
}

// Entered, not called, at the faulting point with the registers of the
// fault: its own frame therefore links to the faulting routine's frame.
void resume_fault() {
    if (PendingFaults.count > 0) {
        PendingFaults.count -= 1;
    }
    const PendingFault entry = PendingFaults.entries[PendingFaults.count];
    if (entry.reset != 0) {
        os_reset_fpu(FpuControlWord);
    }
    const auto* own =
        static_cast<const FrameRecord*>(__builtin_frame_address(0));
    raise_run_error_at(entry.number, entry.location,
                       reinterpret_cast<FrameRef>(own->caller));
}

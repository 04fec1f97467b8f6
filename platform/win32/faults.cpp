// Processor faults: the logic's filter behind the top-level exception filter.
// The record it receives is the system's EXCEPTION_POINTERS itself.
#include "platform/win32/kernel32.h"

namespace {

// Read at the moment of a fault, so it has to hold the filter before the system can call the
// function below.
constinit FaultFilter InstalledFilter = nullptr;

// Has the signature and calling convention the system expects; the filter's result goes back to
// the system unchanged as its decision.
long __stdcall call_installed_filter(FaultPointers* pointers) {
    const FaultFilter filter = InstalledFilter;
    return filter != nullptr ? filter(pointers) : FaultContinueSearch;
}

}  // namespace

// Without a filter the system's own is put back, and the one kept here is
// no longer called.
void os_set_unhandled_exception_filter(FaultFilter filter) {
    InstalledFilter = filter;
    SetUnhandledExceptionFilter(filter != nullptr ? call_installed_filter
                                                  : nullptr);
}

std::uint32_t fault_exception_code(const FaultPointers* pointers) {
    return pointers->exception_record->exception_code;
}

std::uint16_t fault_stack_segment(const FaultPointers* pointers) {
    // The selector is the low 16 bits of a 32-bit field.
    return static_cast<std::uint16_t>(pointers->context_record->seg_ss);
}

std::uintptr_t fault_frame(const FaultPointers* pointers) {
    return pointers->context_record->ebp;
}

std::uintptr_t fault_instruction(const FaultPointers* pointers) {
    return pointers->context_record->eip;
}

void set_fault_instruction(FaultPointers* pointers, std::uintptr_t address) {
    // Takes effect only if the filter then asks to continue execution: the system reloads the
    // registers from this record.
    pointers->context_record->eip = static_cast<win32::Dword>(address);
}

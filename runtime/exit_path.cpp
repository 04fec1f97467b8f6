#include "platform/platform.h"
#include "runtime/runtime.h"

// Every run ends here. No channel is flushed or closed on the way out.
void end_program() {
    run_module_stops();
    if (ErrorAddress != 0) {
        write_error_report();
    }
    leave_process();
}

// A new exit code without a report (unless an error is being ended on).
void halt_program(std::uint8_t code) {
    stop_program(code, ErrorAddress, ErrorFrame);
}

void stop_program(std::uint16_t code, std::uint32_t location, FrameRef frame) {
    ExitCode = code;
    ErrorAddress = location;
    ErrorFrame = frame;
    end_program();
}

void leave_process() {
    os_set_unhandled_exception_filter(nullptr);
    os_exit_process(ExitCode);
}

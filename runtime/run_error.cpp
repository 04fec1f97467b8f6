/*
 * Turns an error number into the end of the run. check_io and raise_run_error take the return
 * location and the caller's frame from their own frame, and raise_run_error_at records the number
 * and hands all three to stop_program, which does not return.
 */
#include "platform/platform.h"
#include "runtime/runtime.h"

// Both report the point just after their own call, in the caller's frame;
// they must therefore stay real calls with real frames.
[[gnu::noinline]] void check_io() {
    if (PendingIoError == 0) {
        return;
    }
    const std::uint16_t number = PendingIoError;
    // Cleared before raising, so that a check_io in a module's stop routine does not raise the
    // same error again.
    PendingIoError = 0;
    const auto* own =
        static_cast<const FrameRecord*>(__builtin_frame_address(0));
    raise_run_error_at(number,
                       os_code_location(reinterpret_cast<std::uintptr_t>(
                           __builtin_return_address(0))),
                       reinterpret_cast<FrameRef>(own->caller));
}

[[gnu::noinline]] void raise_run_error(std::int32_t number) {
    const auto* own =
        static_cast<const FrameRecord*>(__builtin_frame_address(0));
    raise_run_error_at(number,
                       os_code_location(reinterpret_cast<std::uintptr_t>(
                           __builtin_return_address(0))),
                       reinterpret_cast<FrameRef>(own->caller));
}

void raise_run_error_at(std::int32_t number, std::uint32_t location,
                        FrameRef frame) {
    ErrorCode = static_cast<std::uint16_t>(number);
    stop_program(static_cast<std::uint16_t>(number), location, frame);
}

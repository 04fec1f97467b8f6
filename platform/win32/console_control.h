// The console control handler that os_end_process_on_interrupt registers.
// Declared without the kernel32 records, so that the backend's tests can
// reach it beside windows.h.
#pragma once

#include <cstdint>

namespace win32 {

// STATUS_CONTROL_C_EXIT: how Windows' default handler ends a process.
inline constexpr std::uint32_t StatusControlCExit = 0xC000013Au;

// Ends the process with StatusControlCExit, whatever the event.
int __stdcall end_on_console_control(std::uint32_t type);

}  // namespace win32

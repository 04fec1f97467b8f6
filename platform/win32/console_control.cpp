// Ctrl+C and the console's other control events end the process as Windows'
// own default handler ends it. Wine's default ends it with 0, so that an
// interrupted run would read as a successful one; registering the same
// behaviour makes both alike, and changes nothing on Windows.
#include "platform/win32/console_control.h"

#include "platform/win32/kernel32.h"

namespace win32 {

int __stdcall end_on_console_control(std::uint32_t /*type*/) {
    ExitProcess(StatusControlCExit);
}

}  // namespace win32

// The handler runs on a thread of its own, at any point of the run; it only
// ends the process, which is safe from there.
void os_end_process_on_interrupt() {
    SetConsoleCtrlHandler(win32::end_on_console_control, 1);
}

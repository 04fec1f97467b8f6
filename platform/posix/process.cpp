// The standard handles and the end of the process.
#include <unistd.h>

#include "platform/posix/posix_internal.h"

// The handles are the descriptor numbers 0, 1 and 2 themselves, so nothing is opened here.
OsHandle os_get_std_handle(std::uint32_t which) {
    switch (which) {
        case StdInputHandle:
            return STDIN_FILENO;
        case StdOutputHandle:
            return STDOUT_FILENO;
        case StdErrorHandle:
            return STDERR_FILENO;
        default:
            set_last_error(ErrorInvalidHandle);
            return InvalidHandleValue;
    }
}

void os_exit_process(std::uint32_t exit_code) {
    // Has to come first: _exit does not return and runs no exit handlers.
    console_restore_terminal();
    // The parent process sees only the low 8 bits: 256 arrives as 0, and 0xC000013A as 0x3A, which
    // is 58.
    _exit(static_cast<int>(exit_code));
}

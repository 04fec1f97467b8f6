/*
 * Opens, moves and writes descriptors through Kernel, retrying interrupted opens and writes, and
 * reports failure by return value and errno.
 */
#include "platform/posix/descriptors.h"

#include <fcntl.h>

#include <cerrno>
#include <iterator>

#include "platform/posix/system_calls.h"

int open_retrying(const char* path, int flags) {
    int descriptor;
    do {
        descriptor = Kernel.open(path, flags, 0666);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

int move_above_standard(int descriptor) {
    // A failed open's -1 passes straight through with its errno, so the call can wrap
    // open_retrying directly.
    if (descriptor < 0 || descriptor > 2) {
        return descriptor;
    }
    const int moved = Kernel.fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    // The close may overwrite errno, and the caller needs the one from the duplication.
    const int error = errno;
    Kernel.close(descriptor);
    errno = error;
    return moved;
}

bool write_all(int descriptor, const void* bytes, std::size_t count) {
    const auto* next = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t written = Kernel.write(descriptor, next, count);
        if (written > 0) {
            next += written;
            // A short write goes round again: 4 of 10 bytes taken leaves 6.
            count -= static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno == EAGAIN) {
            // A signal that ends the wait early is no reason to give up. A
            // wait that times out leaves errno at the write's EAGAIN.
            pollfd ready[] = {{descriptor, POLLOUT, 0}};
            if (Kernel.poll(ready, std::size(ready), 1000) > 0 ||
                errno == EINTR) {
                continue;
            }
        }
        // A write of nothing sets no errno; 0 replaces a stale value, and terminal_write turns it
        // into ErrorWriteFault.
        if (written == 0) {
            errno = 0;
        }
        return false;
    }
    return true;
}

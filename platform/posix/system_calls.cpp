#include "platform/posix/system_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// open, fcntl and ioctl take their last argument as one of several types.
int open_path(const char* path, int flags, mode_t mode) {
    return open(path, flags, mode);
}

int control(int descriptor, int command, int argument) {
    return fcntl(descriptor, command, argument);
}

int control_device(int descriptor, unsigned long request, void* argument) {
    return ioctl(descriptor, request, argument);
}

constexpr SystemCalls Real = {
    .open = open_path,
    .close = close,
    .read = read,
    .write = write,
    .fcntl = control,
    .fstat = fstat,
    .stat = stat,
    .lstat = lstat,
    .flock = flock,
    .ftruncate = ftruncate,
    .truncate = truncate,
    .getdents64 = getdents64,
    .poll = poll,
    .ioctl = control_device,
    .isatty = isatty,
    .tcgetattr = tcgetattr,
    .tcsetattr = tcsetattr,
    .tcgetpgrp = tcgetpgrp,
    .getpgrp = getpgrp,
    .sigaction = sigaction,
    .sigprocmask = sigprocmask,
    .raise = raise,
    .clock_gettime = clock_gettime,
    .nanosleep = nanosleep,
};

}  // namespace

constinit SystemCalls Kernel = Real;
const SystemCalls RealCalls = Real;

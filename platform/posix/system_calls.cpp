#include "platform/posix/system_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// open and fcntl take their last argument as one of several types.
int open_path(const char* path, int flags, mode_t mode) {
    return open(path, flags, mode);
}

int control(int descriptor, int command, int argument) {
    return fcntl(descriptor, command, argument);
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
};

}  // namespace

constinit SystemCalls Kernel = Real;
const SystemCalls RealCalls = Real;

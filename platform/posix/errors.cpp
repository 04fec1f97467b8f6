// The last error and the errno translation.
#include <cerrno>

#include "platform/posix/posix_internal.h"

namespace {

// One value for the whole process, not one per thread: a failure on another thread replaces it.
constinit OsError LastError = 0;

struct ErrnoMapping {
    int error;
    OsError windows_error;
};

constexpr OsError ErrorNotEnoughMemory = 8;
constexpr OsError ErrorAlreadyExists = 80;
constexpr OsError ErrorFileTooLarge = 223;

// EWOULDBLOCK equals EAGAIN on Linux and would come out as ErrorNoData, so hold_unshared tests for
// it before any translation.
constexpr ErrnoMapping ErrnoMappings[] = {
    {ENOENT, ErrorFileNotFound},
    {ENOTDIR, ErrorPathNotFound},
    {EMFILE, ErrorTooManyOpenFiles},
    {ENFILE, ErrorTooManyOpenFiles},
    {EACCES, ErrorAccessDenied},
    {EPERM, ErrorAccessDenied},
    {EISDIR, ErrorAccessDenied},
    {EBADF, ErrorInvalidHandle},
    {ENOMEM, ErrorNotEnoughMemory},
    {EROFS, ErrorWriteProtect},
    {ENXIO, ErrorNotReady},
    {ENODEV, ErrorNotReady},
    {EIO, ErrorGenFailure},
    {ETXTBSY, ErrorSharingViolation},
    {EEXIST, ErrorAlreadyExists},
    {EINVAL, ErrorInvalidParameter},
    {ENOSPC, ErrorDiskFull},
    {EDQUOT, ErrorDiskFull},
    {EFBIG, ErrorFileTooLarge},
    {ENAMETOOLONG, ErrorFilenameExcedRange},
    {EPIPE, ErrorNoData},
    {EAGAIN, ErrorNoData},
    {ELOOP, ErrorCantResolveFilename},
};

}  // namespace

void set_last_error(OsError error) {
    LastError = error;
}

OsError os_get_last_error() {
    return LastError;
}

// The first match wins. An errno not in the table, 0 included, becomes ErrorGenFailure.
OsError windows_error_from_errno(int error) {
    for (const ErrnoMapping& mapping : ErrnoMappings) {
        if (mapping.error == error) {
            return mapping.windows_error;
        }
    }
    return ErrorGenFailure;
}

// A handle is the descriptor's own number: 5 gives 5, open or not. One above INT_MAX gives -1,
// which the file calls report as ErrorInvalidHandle, rather than being narrowed to a different
// number.
int descriptor_of(OsHandle handle) {
    return handle <= static_cast<OsHandle>(INT_MAX) ? static_cast<int>(handle)
                                                    : -1;
}

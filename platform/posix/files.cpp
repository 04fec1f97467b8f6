// Files: CreateFileA, ReadFile, WriteFile, CloseHandle and GetFileType over
// descriptors.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/ascii.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/system_calls.h"

namespace {

OsHandle fail(OsError error) {
    set_last_error(error);
    return InvalidHandleValue;
}

OsHandle fail_closing(int descriptor, OsError error) {
    Kernel.close(descriptor);
    return fail(error);
}

int open_flags(std::uint32_t access) {
    const bool reads = (access & GenericRead) != 0;
    const bool writes = (access & GenericWrite) != 0;
    if (reads && writes) {
        return O_RDWR;
    }
    return writes ? O_WRONLY : O_RDONLY;
}

// Why a file just opened may not be given out; 0 when it may. A folder is
// no file. A file without the owner's write bit carries the read-only
// attribute, which Windows enforces for every user (a file just created
// under a strict umask is the caller's to write).
OsError refusal(const struct stat& status, bool existed, std::uint32_t access,
                std::uint32_t creation) {
    if (S_ISDIR(status.st_mode)) {
        return ErrorAccessDenied;
    }
    const bool overwrites =
        (access & GenericWrite) != 0 || creation == CreateAlways;
    if (overwrites && existed && S_ISREG(status.st_mode) &&
        (status.st_mode & S_IWUSR) == 0) {
        return ErrorAccessDenied;
    }
    return 0;
}

// Share mode 0: an exclusive hold for as long as the descriptor is open.
// Any failure but a hold elsewhere means a file system without locks: the
// file then opens without the hold.
OsError hold_unshared(int descriptor) {
    int locked;
    do {
        locked = Kernel.flock(descriptor, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    return locked != 0 && errno == EWOULDBLOCK ? ErrorSharingViolation : 0;
}

// CreateAlways empties the file, once it is known that it may be opened.
OsError empty_file(int descriptor, int flags, const char* path) {
    const int truncated = (flags & O_ACCMODE) == O_RDONLY
                              ? Kernel.truncate(path, 0)
                              : Kernel.ftruncate(descriptor, 0);
    return truncated != 0 ? windows_error_from_errno(errno) : 0;
}

// Everything the open must refuse or do once the descriptor is there.
OsError settle_open(int descriptor, int flags, const ResolvedPath& resolved,
                    std::uint32_t access, std::uint32_t share_mode,
                    std::uint32_t creation) {
    struct stat status;
    if (Kernel.fstat(descriptor, &status) != 0) {
        return windows_error_from_errno(errno);
    }
    if (OsError error = refusal(status, resolved.exists, access, creation);
        error != 0) {
        return error;
    }
    if (share_mode == FileShareNone) {
        if (OsError error = hold_unshared(descriptor); error != 0) {
            return error;
        }
    }
    if (creation == CreateAlways && S_ISREG(status.st_mode) &&
        status.st_size != 0) {
        return empty_file(descriptor, flags, resolved.path);
    }
    return 0;
}

// A read or write that the handle's access does not allow fails with
// EBADF on an open descriptor, where Windows gives access denied.
OsError transfer_error(int descriptor, int error) {
    struct stat status;
    if (error == EBADF && Kernel.fstat(descriptor, &status) == 0) {
        return ErrorAccessDenied;
    }
    return windows_error_from_errno(error);
}

}  // namespace

OsHandle os_create_file(const char* name, std::uint32_t access,
                        std::uint32_t share_mode,
                        const SecurityAttributes* /*security*/,
                        std::uint32_t creation, std::uint32_t /*attributes*/) {
    if (same_name_ignoring_case(name, ConsoleOutputName)) {
        return console_open_output();
    }
    ResolvedPath resolved;
    if (OsError error = resolve_windows_name(name, &resolved); error != 0) {
        return fail(error);
    }
    // No O_TRUNC: a file that is read-only or held by another process must
    // come out of a failed CreateAlways as it was.
    int flags = open_flags(access) | O_CLOEXEC | O_NOCTTY;
    if (creation == CreateAlways) {
        flags |= O_CREAT;
    }
    const int descriptor =
        move_above_standard(open_retrying(resolved.path, flags));
    if (descriptor < 0) {
        return fail(windows_error_from_errno(errno));
    }
    if (OsError error = settle_open(descriptor, flags, resolved, access,
                                    share_mode, creation);
        error != 0) {
        return fail_closing(descriptor, error);
    }
    return static_cast<OsHandle>(descriptor);
}

bool os_read_file(OsHandle handle, void* buffer, std::uint32_t size,
                  std::uint32_t* count_read) {
    if (count_read != nullptr) {
        *count_read = 0;
    }
    // No descriptor (-1) fails the call with EBADF, which is error 6.
    const int descriptor = descriptor_of(handle);
    ssize_t count;
    do {
        count = Kernel.read(descriptor, buffer, size);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        set_last_error(transfer_error(descriptor, errno));
        return false;
    }
    if (count_read != nullptr) {
        *count_read = static_cast<std::uint32_t>(count);
    }
    return true;
}

bool os_write_file(OsHandle handle, const void* buffer, std::uint32_t size,
                   std::uint32_t* count_written) {
    if (count_written != nullptr) {
        *count_written = 0;
    }
    // No descriptor (-1) fails the call with EBADF, which is error 6, also
    // for a write of nothing, as WriteFile fails on a handle it lacks.
    const int descriptor = descriptor_of(handle);
    // A short count goes back to the caller as it came, as WriteFile on a
    // pipe or a full disk reports it.
    ssize_t count;
    do {
        count = Kernel.write(descriptor, buffer, size);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        set_last_error(transfer_error(descriptor, errno));
        return false;
    }
    if (count_written != nullptr) {
        *count_written = static_cast<std::uint32_t>(count);
    }
    return true;
}

bool os_close_handle(OsHandle handle) {
    // Closing the descriptor also drops a share lock taken on it. After
    // EINTR the descriptor is gone on Linux all the same.
    const int descriptor = descriptor_of(handle);
    if (Kernel.close(descriptor) != 0 && errno != EINTR) {
        set_last_error(ErrorInvalidHandle);
        return false;
    }
    return true;
}

std::uint32_t os_get_file_type(OsHandle handle) {
    const int descriptor = descriptor_of(handle);
    struct stat status;
    if (Kernel.fstat(descriptor, &status) != 0) {
        set_last_error(ErrorInvalidHandle);
        return FileTypeUnknown;
    }
    if (S_ISCHR(status.st_mode)) {
        return FileTypeChar;
    }
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) {
        return FileTypePipe;
    }
    return FileTypeDisk;
}

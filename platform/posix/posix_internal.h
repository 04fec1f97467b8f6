// What the files of the POSIX backend share: the last error, the errno
// translation, handle checks and the resolution of Windows names.
#pragma once

#include <climits>
#include <cstddef>

#include "platform/platform.h"

#if !defined(__x86_64__)
#error "The POSIX backend reads and writes x86-64 signal contexts."
#endif

void set_last_error(OsError error);

// The Windows error code that stands for an errno value.
OsError windows_error_from_errno(int error);

// The descriptor a handle names, or -1 when no descriptor can have that value.
int descriptor_of(OsHandle handle);

// Windows limits a name passed to the ANSI file services to MAX_PATH - 1.
inline constexpr std::size_t MaxWindowsName = 259;
inline constexpr OsError ErrorFilenameExcedRange = 206;
inline constexpr OsError ErrorCantResolveFilename = 1921;

struct ResolvedPath {
    char path[PATH_MAX];
    // False when every folder exists but the last component does not; path
    // then ends in that component as it was given.
    bool exists;
};

// Maps a Windows name onto the Linux file system: "X:\a\b" below the prefix's
// dosdevices/x:, a name with a leading separator from /, any other name from
// the current folder. Each component matches exactly, else without regard to
// ASCII case. Returns 0, or the Windows error that opening the name gives;
// after an error `resolved` tells nothing.
OsError resolve_windows_name(const char* name, ResolvedPath* resolved);

// The console's terminal: a new handle on the one "CONOUT$" names (the
// terminal on standard output, else the controlling terminal).
OsHandle console_open_output();
// Puts back the terminal's modes and colours as the console found them.
// Async-signal-safe; every way out of the process calls it.
void console_restore_terminal();

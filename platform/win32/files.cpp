// Files and standard handles: CreateFileA, ReadFile, WriteFile, CloseHandle,
// GetFileType, GetLastError and GetStdHandle, called as they are.
#include "platform/win32/kernel32.h"

// A failed open gives INVALID_HANDLE_VALUE, which value_of turns into 0xFFFFFFFF, not 0.
OsHandle os_create_file(const char* name, std::uint32_t access,
                        std::uint32_t share_mode,
                        const SecurityAttributes* security,
                        std::uint32_t creation, std::uint32_t attributes) {
    return win32::value_of(CreateFileA(name, access, share_mode, security,
                                       creation, attributes, nullptr));
}

// Without an OVERLAPPED record the read starts at the file's current position. At the end of a
// file it succeeds with a count of 0, so true does not mean that data came.
bool os_read_file(OsHandle handle, void* buffer, std::uint32_t size,
                  std::uint32_t* count_read) {
    return ReadFile(win32::handle_of(handle), buffer, size, count_read,
                    nullptr) != 0;
}

bool os_write_file(OsHandle handle, const void* buffer, std::uint32_t size,
                   std::uint32_t* count_written) {
    return WriteFile(win32::handle_of(handle), buffer, size, count_written,
                     nullptr) != 0;
}

bool os_close_handle(OsHandle handle) {
    return CloseHandle(win32::handle_of(handle)) != 0;
}

// A result of 0 means either an unknown type or a failure; only the last error tells them apart.
std::uint32_t os_get_file_type(OsHandle handle) {
    return GetFileType(win32::handle_of(handle));
}

// Holds for the calling thread, and a later kernel32 call may overwrite it, so ask right after the
// failure.
OsError os_get_last_error() {
    return GetLastError();
}

OsHandle os_get_std_handle(std::uint32_t which) {
    return win32::value_of(GetStdHandle(which));
}

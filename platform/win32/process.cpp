// The end of the process and the optional system entries.
#include "platform/win32/kernel32.h"

void os_exit_process(std::uint32_t exit_code) {
    // Ends the other threads, then lets the loaded libraries run their detach code.
    ExitProcess(exit_code);
}

// The caller sets the record's size field beforehand.
bool os_get_version(OsVersionInfo* info) {
    return GetVersionExA(info) != 0;
}

OsModule os_load_library(const char* name) {
    // A failed load gives a null module, which becomes 0.
    return win32::value_of(LoadLibraryA(name));
}

void* os_get_proc_address(OsModule module, const char* name) {
    // Null when the module exports no such name.
    return GetProcAddress(win32::handle_of(module), name);
}

bool os_free_library(OsModule module) {
    return FreeLibrary(win32::handle_of(module)) != 0;
}

#include "platform/platform.h"
#include "runtime/runtime.h"

namespace {

constinit OsModule SystemLibrary = 0;
// Looked up for callers that want it; nothing in this program calls it.
constinit void* DiskFreeSpaceEntry = nullptr;

bool has_extended_entries(const OsVersionInfo& info) {
    return info.platform_id == VerPlatformWin32Nt ||
           (info.platform_id == VerPlatformWin32Windows &&
            info.build_number >= 1000);
}

}  // namespace

void start_os_services() {
    OsVersionInfo info = {};
    info.size = sizeof info;
    if (!os_get_version(&info) || !has_extended_entries(info)) {
        return;
    }
    SystemLibrary = os_load_library("kernel32");
    if (SystemLibrary != 0) {
        DiskFreeSpaceEntry =
            os_get_proc_address(SystemLibrary, "GetDiskFreeSpaceExA");
    }
}

void stop_os_services() {
    if (SystemLibrary != 0) {
        os_free_library(SystemLibrary);
        SystemLibrary = 0;
        DiskFreeSpaceEntry = nullptr;
    }
}

/*
 * Loads kernel32 at start, where the Windows version has the extended entries, and looks up the
 * disk-space entry in it. The stop frees the library and clears what the start left in OsServices.
 */
#include "platform/platform.h"
#include "runtime/runtime.h"

namespace {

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
    OsServicesState& os = OsServices;
    os.SystemLibrary = os_load_library("kernel32");
    if (os.SystemLibrary != 0) {
        os.DiskFreeSpaceEntry =
            os_get_proc_address(os.SystemLibrary, "GetDiskFreeSpaceExA");
    }
}

void stop_os_services() {
    OsServicesState& os = OsServices;
    // A zero handle means nothing is loaded, so a second stop does nothing.
    if (os.SystemLibrary != 0) {
        os_free_library(os.SystemLibrary);
        os.SystemLibrary = 0;
        os.DiskFreeSpaceEntry = nullptr;
    }
}

// The optional system entries: Linux has neither a Windows version nor
// Windows libraries, so each reports that it found nothing.
#include "platform/posix/posix_internal.h"

namespace {

constexpr OsError ErrorNotSupported = 50;

}  // namespace

bool os_get_version(OsVersionInfo* /*info*/) {
    set_last_error(ErrorNotSupported);
    return false;
}

OsModule os_load_library(const char* /*name*/) {
    set_last_error(ErrorModNotFound);
    return 0;
}

void* os_get_proc_address(OsModule /*module*/, const char* /*name*/) {
    set_last_error(ErrorProcNotFound);
    return nullptr;
}

bool os_free_library(OsModule /*module*/) {
    set_last_error(ErrorInvalidHandle);
    return false;
}

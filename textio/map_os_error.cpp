/*
 * Translates a system error into the pending run-time code; for example, ErrorWriteProtect, 19 on
 * Windows, becomes 150.
 */
#include "platform/platform.h"
#include "textio/text_channel.h"

void map_os_error(OsError os_error) {
    if (os_error >= ErrorWriteProtect && os_error <= ErrorGenFailure) {
        PendingIoError = static_cast<std::uint16_t>(os_error + 131);
    } else if (os_error == ErrorSharingViolation) {
        PendingIoError = static_cast<std::uint16_t>(ErrorAccessDenied);
    } else {
        PendingIoError = static_cast<std::uint16_t>(os_error);
    }
}

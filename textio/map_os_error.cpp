#include "platform/platform.h"
#include "textio/text_channel.h"

void map_os_error(std::uint32_t os_error) {
    if (os_error >= ErrorWriteProtect && os_error <= ErrorGenFailure) {
        PendingIoError = static_cast<std::uint16_t>(os_error + 131);
    } else if (os_error == ErrorSharingViolation) {
        PendingIoError = 5;
    } else {
        PendingIoError = static_cast<std::uint16_t>(os_error);
    }
}

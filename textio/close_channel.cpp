#include "textio/text_channel.h"

namespace {

bool is_standard_handle(OsHandle handle) {
    return handle == StdHandles.input || handle == StdHandles.output ||
           handle == StdHandles.error;
}

}  // namespace

void close_channel(TextChannel& channel) {
    if (PendingIoError != 0) {
        return;
    }
    if (channel.mode != ModeInput && channel.mode != ModeOutput) {
        PendingIoError = IoNotOpen;
        return;
    }
    if (channel.mode == ModeOutput) {
        // Even an empty buffer is written: the close still goes on if the
        // write fails, and the code stays pending.
        channel.transfer_hook(channel);
    }
    if (!is_standard_handle(channel.handle)) {
        channel.close_hook(channel);
    }
    channel.mode = ModeClosed;
    channel.buffer_pos = 0;
    channel.buffer_end = 0;
}

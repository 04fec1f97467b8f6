/*
 * Opens a channel through its open hook, closing it first if it is already open.
 */
#include "textio/text_channel.h"

namespace {

bool is_open_mode(std::int32_t mode) {
    return mode == ModeInput || mode == ModeOutput;
}

}  // namespace

void open_channel(TextChannel& channel, std::int32_t requested) {
    if (is_open_mode(channel.mode)) {
        close_channel(channel);
    } else if (channel.mode != ModeClosed) {
        PendingIoError = IoBadOpen;
        return;
    }
    // The mode must be set before the hook runs, since file_open_hook chooses direction and hooks
    // by it.
    channel.mode = requested;
    channel.buffer_pos = 0;
    channel.buffer_end = 0;
    channel.open_hook(channel);
    if (PendingIoError != 0) {
        // After a failed open, later reads report IoNotOpen once the pending code is cleared.
        channel.mode = ModeClosed;
    }
}

void open_for_reading(TextChannel& channel) {
    if (PendingIoError == 0) {
        open_channel(channel, ModeInput);
    }
}

void open_for_writing(TextChannel& channel) {
    if (PendingIoError == 0) {
        open_channel(channel, ModeOutput);
    }
}

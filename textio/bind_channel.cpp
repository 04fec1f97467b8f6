#include "common/bytes.h"
#include "textio/text_channel.h"

// Forgets whatever the record held, open or not: the handle is not closed.
void bind_channel_bytes(TextChannel& channel, const std::uint8_t* name) {
    fill_bytes(&channel, 0, sizeof channel);
    channel.handle = NoHandle;
    channel.mode = ModeClosed;
    channel.buffer_size = ChannelBufferSize;
    channel.buffer = channel.inline_buffer;
    channel.open_hook = file_open_hook;
    copy_bytes(channel.name, name + 1, name[0]);
}

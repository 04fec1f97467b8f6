/*
 * Puts strings, integers and line ends into a channel's buffer, with blanks on the left up to the
 * requested width. The bytes all pass through put_run, which calls the transfer hook when a run
 * does not fit. put_bytes and put_blanks check neither PendingIoError nor the mode, so callers
 * must do so first.
 */
#include "common/bytes.h"
#include "common/control_bytes.h"
#include "textio/text_channel.h"

namespace {

// The mode test of every write operation; false leaves a code pending.
bool may_write(const TextChannel& channel) {
    if (channel.mode == ModeOutput) {
        return true;
    }
    // Any mode other than input or output, reserved ones included, reports IoNotOpen.
    PendingIoError = channel.mode == ModeInput ? IoNotForOutput : IoNotOpen;
    return false;
}

// Stores count bytes, from source or blanks when source is empty, writing
// the buffer out each time it fills.
void put_run(TextChannel& channel, const std::uint8_t* source,
             std::int32_t count) {
    std::int32_t room = channel.buffer_size - channel.buffer_pos;
    // With 250 of 256 bytes used, a run of 10 stores 6, transfers, then stores 4. An exact fit
    // stays buffered until a later write. The hook must lower buffer_pos, even on failure, or room
    // stays 0 and the loop never ends.
    while (count > room) {
        std::uint8_t* target = channel.buffer + channel.buffer_pos;
        if (source != nullptr) {
            copy_bytes(target, source, static_cast<std::size_t>(room));
            source += room;
        } else {
            fill_bytes(target, SpaceByte, static_cast<std::size_t>(room));
        }
        channel.buffer_pos += room;
        channel.transfer_hook(channel);
        count -= room;
        room = channel.buffer_size - channel.buffer_pos;
    }
    std::uint8_t* target = channel.buffer + channel.buffer_pos;
    if (source != nullptr) {
        copy_bytes(target, source, static_cast<std::size_t>(count));
    } else {
        fill_bytes(target, SpaceByte, static_cast<std::size_t>(count));
    }
    channel.buffer_pos += count;
}

}  // namespace

void put_bytes(TextChannel& channel, const std::uint8_t* bytes,
               std::int32_t count) {
    put_run(channel, bytes, count);
}

void put_blanks(TextChannel& channel, std::int32_t count) {
    put_run(channel, nullptr, count);
}

void write_string_bytes(TextChannel& channel, const std::uint8_t* text,
                        std::int32_t width) {
    if (PendingIoError != 0 || !may_write(channel)) {
        return;
    }
    const std::int32_t length = text[0];
    // Width 5 with length 3 gives 2 blanks; longer text is written whole, never cut.
    if (width > length) {
        put_blanks(channel, width - length);
    }
    put_bytes(channel, text + 1, length);
}

void write_integer(TextChannel& channel, std::int32_t value,
                   std::int32_t width) {
    if (PendingIoError == 0) {
        write_string(channel, format_integer(value), width);
    }
}

void write_line_end(TextChannel& channel) {
    if (PendingIoError != 0 || !may_write(channel)) {
        return;
    }
    put_bytes(channel, LineEnd.text(), LineEnd.length());
    // Without a flush hook, the line waits in the buffer.
    if (channel.flush_hook != nullptr) {
        channel.flush_hook(channel);
    }
}

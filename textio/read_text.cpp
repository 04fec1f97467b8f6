#include <bit>

#include "common/bytes.h"
#include "common/control_bytes.h"
#include "textio/text_channel.h"

namespace {

// The mode test of every read operation; false leaves a code pending.
bool may_read(const TextChannel& channel) {
    if (channel.mode == ModeInput) {
        return true;
    }
    PendingIoError = channel.mode == ModeOutput ? IoNotForInput : IoNotOpen;
    return false;
}

bool buffer_empty(const TextChannel& channel) {
    return channel.buffer_pos >= channel.buffer_end;
}

// Refills an empty buffer; false when it stays empty (the end of the data).
bool ensure_input(TextChannel& channel) {
    if (buffer_empty(channel)) {
        channel.transfer_hook(channel);
    }
    return !buffer_empty(channel);
}

void flush_at_end(TextChannel& channel) {
    if (channel.flush_hook != nullptr) {
        channel.flush_hook(channel);
    }
}

bool is_line_end(std::uint8_t ch) {
    return ch == CarriageReturnByte || ch == LineFeedByte;
}

// Copies the bytes before the first CR or LF, at most `span` of them, and
// gives their count. A machine word at a time while whole words fit, since
// this is where reading spends its time.
[[gnu::always_inline]] inline int copy_until_line_end(const std::uint8_t* run,
                                                      std::uint8_t* out,
                                                      int span) {
    using Word = std::uintptr_t;
    constexpr int Size = sizeof(Word);
    constexpr Word Ones = ~Word{0} / 0xFF;
    constexpr Word Low7 = Ones * 0x7F;
    int length = 0;
    for (; length + Size <= span; length += Size) {
        Word word;
        copy_bytes(&word, run + length, Size);
        copy_bytes(out + length, &word, Size);
        // In each byte, the low seven bits xor CR (or LF), plus 0x7F, carry
        // into the high bit unless they matched; a byte whose own high bit
        // is set is neither. So `found` flags exactly the CR and LF bytes.
        const Word low = word & Low7;
        const Word neither = (((low ^ (Ones * CarriageReturnByte)) + Low7) &
                              ((low ^ (Ones * LineFeedByte)) + Low7)) |
                             word | Low7;
        const Word found = ~neither;
        if (found != 0) {
            static_assert(std::endian::native == std::endian::little);
            return length + std::countr_zero(found) / 8;
        }
    }
    for (; length < span && !is_line_end(run[length]); ++length) {
        out[length] = run[length];
    }
    return length;
}

// Copies what the buffer holds of the string, after the `count` bytes that
// `destination` has; true when the string is whole (it reached a line end
// or `maximum`), false when the buffer ran out first.
[[gnu::always_inline]] inline bool copy_from_buffer(TextChannel& channel,
                                                    std::uint8_t* destination,
                                                    int& count, int maximum) {
    const int available = channel.buffer_end - channel.buffer_pos;
    const int wanted = maximum - count;
    const int span = available < wanted ? available : wanted;
    const int length = copy_until_line_end(channel.buffer + channel.buffer_pos,
                                           destination + 1 + count, span);
    channel.buffer_pos += length;
    count += length;
    return length < span || count == maximum;
}

// A string that the buffer as it stood did not hold to its end: refills and
// copies on until it is whole or the data ends.
[[gnu::noinline]] void read_string_across_loads(TextChannel& channel,
                                                std::uint8_t* destination,
                                                int count, int maximum) {
    while (ensure_input(channel) &&
           !copy_from_buffer(channel, destination, count, maximum)) {
    }
    destination[0] = static_cast<std::uint8_t>(count);
}

// Skips to the end of the line, refilling the buffer as it runs out.
[[gnu::noinline]] void skip_line_end_across_loads(TextChannel& channel) {
    if (!ensure_input(channel)) {
        flush_at_end(channel);
        return;
    }
    for (;;) {
        const std::uint8_t ch = channel.buffer[channel.buffer_pos++];
        if (ch == LineFeedByte) {
            return;
        }
        if (!ensure_input(channel)) {
            flush_at_end(channel);
            return;
        }
        if (ch == CarriageReturnByte) {
            // Its LF may come with the next buffer load.
            if (channel.buffer[channel.buffer_pos] == LineFeedByte) {
                ++channel.buffer_pos;
            }
            return;
        }
    }
}

}  // namespace

void read_string_bytes(TextChannel& channel, std::uint8_t* destination,
                       int maximum) {
    if (PendingIoError != 0 || !may_read(channel)) {
        destination[0] = 0;
        return;
    }
    // Most strings end within the buffer as it stands. That case makes no
    // call, so it saves no registers; a refill, which calls the hook, takes
    // the path out of line.
    int count = 0;
    if (!buffer_empty(channel) &&
        copy_from_buffer(channel, destination, count, maximum)) {
        destination[0] = static_cast<std::uint8_t>(count);
        return;
    }
    read_string_across_loads(channel, destination, count, maximum);
}

void read_line_end(TextChannel& channel) {
    if (PendingIoError != 0 || !may_read(channel)) {
        return;
    }
    // Most line ends, LF or CR LF, stand whole in the buffer. Every other
    // case (a line end split by a refill, a lone CR, text before the line
    // end, the end of the data) takes the general path from here.
    const int pos = channel.buffer_pos;
    if (channel.buffer_end - pos >= 2) {
        if (channel.buffer[pos] == LineFeedByte) {
            channel.buffer_pos = pos + 1;
            return;
        }
        if (channel.buffer[pos] == CarriageReturnByte &&
            channel.buffer[pos + 1] == LineFeedByte) {
            channel.buffer_pos = pos + 2;
            return;
        }
    }
    skip_line_end_across_loads(channel);
}

bool at_end_of_file(TextChannel& channel) {
    if (PendingIoError != 0 || !may_read(channel)) {
        return true;
    }
    if (!ensure_input(channel)) {
        return true;
    }
    return channel.buffer[channel.buffer_pos] == CtrlZByte;
}

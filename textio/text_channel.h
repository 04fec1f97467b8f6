// TextChannel: the record behind every channel: a handle, a mode, a 256-byte
// buffer in the record, and four hooks that decide where the bytes go. None
// allocates. A failure leaves a code in PendingIoError; while one is pending
// the text operations do nothing, but put_bytes and put_blanks still buffer.
#pragma once

#include <cstdint>
#include <type_traits>

#include "common/counted_string.h"
#include "platform/platform.h"

struct TextChannel;
using ChannelHook = void (*)(TextChannel& channel);

inline constexpr int ChannelBufferSize = 256;

struct TextChannel {
    OsHandle handle;
    std::int32_t mode;
    std::int32_t buffer_size;
    std::int32_t buffer_pos;
    std::int32_t buffer_end;
    std::uint8_t* buffer;
    ChannelHook open_hook;
    // Input: refills the buffer, setting buffer_end, and buffer_pos to 0.
    // Output: writes out buffer_pos bytes and empties the buffer.
    ChannelHook transfer_hook;
    ChannelHook flush_hook;  // may be empty
    ChannelHook close_hook;
    char name[256];
    std::uint8_t inline_buffer[ChannelBufferSize];
};

static_assert(std::is_standard_layout_v<TextChannel>);

enum ChannelMode : std::int32_t {
    ModeClosed = 0xD7B0,
    ModeInput = 0xD7B1,
    ModeOutput = 0xD7B2,
    ModeReadWrite = 0xD7B3,  // reserved
    ModeAppend = 0xD7B4,     // reserved
};

// I/O codes that the channel operations leave in PendingIoError.
inline constexpr std::uint16_t IoShortWrite = 101;
inline constexpr std::uint16_t IoBadOpen = 102;
inline constexpr std::uint16_t IoNotOpen = 103;
inline constexpr std::uint16_t IoNotForInput = 104;
inline constexpr std::uint16_t IoNotForOutput = 105;

inline constexpr OsHandle NoHandle = InvalidHandleValue;

struct StandardHandles {
    OsHandle input;
    OsHandle output;
    OsHandle error;
};

extern std::uint16_t PendingIoError;
extern StandardHandles StdHandles;
extern const CountedString<2> LineEnd;

// Binding, opening, closing.
template <int M>
void bind_channel(TextChannel& channel, const CountedString<M>& name);
void bind_channel_bytes(TextChannel& channel, const std::uint8_t* name);
void open_for_reading(TextChannel& channel);
void open_for_writing(TextChannel& channel);
void open_channel(TextChannel& channel, std::int32_t requested);
void close_channel(TextChannel& channel);

// The file driver.
void file_open_hook(TextChannel& channel);
void file_read_hook(TextChannel& channel);
void file_write_hook(TextChannel& channel);
void file_close_hook(TextChannel& channel);
void open_os_file(TextChannel& channel, bool reading);
void close_os_handle(OsHandle handle);
bool is_char_device(OsHandle handle);
void map_os_error(OsError os_error);

// Lines.
template <int M>
void read_string(TextChannel& channel, CountedString<M>& destination,
                 int maximum);
void read_string_bytes(TextChannel& channel, std::uint8_t* destination,
                       int maximum);
void read_line_end(TextChannel& channel);
bool at_end_of_file(TextChannel& channel);
template <int M>
void write_string(TextChannel& channel, const CountedString<M>& text,
                  std::int32_t width);
void write_string_bytes(TextChannel& channel, const std::uint8_t* text,
                        std::int32_t width);
void write_integer(TextChannel& channel, std::int32_t value,
                   std::int32_t width);
void write_line_end(TextChannel& channel);
CountedString<11> format_integer(std::int32_t value);
void put_bytes(TextChannel& channel, const std::uint8_t* bytes,
               std::int32_t count);
void put_blanks(TextChannel& channel, std::int32_t count);

template <int M>
void bind_channel(TextChannel& channel, const CountedString<M>& name) {
    bind_channel_bytes(channel, name.bytes);
}

template <int M>
void read_string(TextChannel& channel, CountedString<M>& destination,
                 int maximum) {
    read_string_bytes(channel, destination.bytes, maximum < M ? maximum : M);
}

template <int M>
void write_string(TextChannel& channel, const CountedString<M>& text,
                  std::int32_t width) {
    write_string_bytes(channel, text.bytes, width);
}

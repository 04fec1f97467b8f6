#include "platform/platform.h"
#include "textio/text_channel.h"

void open_os_file(TextChannel& channel, bool reading) {
    for (char* ch = channel.name; *ch != '\0'; ++ch) {
        if (*ch == '/') {
            *ch = '\\';
        }
    }
    channel.handle = NoHandle;
    const std::uint32_t share_mode = FileShareNone;
    std::uint32_t access = GenericWrite;
    std::uint32_t creation = CreateAlways;
    channel.mode = ModeOutput;
    if (reading) {
        channel.mode = ModeInput;
        access = GenericRead;
        creation = OpenExisting;
    }
    if (channel.name[0] == '\0') {
        channel.handle = reading ? StdHandles.input : StdHandles.output;
        return;
    }
    const SecurityAttributes security = {sizeof(SecurityAttributes), nullptr,
                                         1};
    channel.handle = os_create_file(channel.name, access, share_mode, &security,
                                    creation, FileAttributeNormal);
    if (channel.handle == InvalidHandleValue) {
        map_os_error(os_get_last_error());
    }
}

void file_open_hook(TextChannel& channel) {
    if (channel.mode != ModeInput && channel.mode != ModeOutput) {
        PendingIoError = IoBadOpen;
        return;
    }
    open_os_file(channel, channel.mode == ModeInput);
    channel.close_hook = file_close_hook;
    channel.flush_hook = nullptr;
    if (channel.mode == ModeInput) {
        channel.transfer_hook = file_read_hook;
        return;
    }
    channel.transfer_hook = file_write_hook;
    // Output to a console or another device shows at every line end; a disk
    // file waits for a full buffer or the close.
    if (PendingIoError == 0 && is_char_device(channel.handle)) {
        // The error test comes first, so the handle of a failed open is not queried.
        channel.flush_hook = file_write_hook;
    }
}

void file_read_hook(TextChannel& channel) {
    std::uint32_t count = 0;
    if (!os_read_file(channel.handle, channel.buffer,
                      static_cast<std::uint32_t>(channel.buffer_size),
                      &count)) {
        map_os_error(os_get_last_error());
    }
    channel.buffer_end = static_cast<std::int32_t>(count);
    channel.buffer_pos = 0;
}

void file_write_hook(TextChannel& channel) {
    std::uint32_t count = 0;
    if (!os_write_file(channel.handle, channel.buffer,
                       static_cast<std::uint32_t>(channel.buffer_pos),
                       &count)) {
        map_os_error(os_get_last_error());
    }
    if (count != static_cast<std::uint32_t>(channel.buffer_pos)) {
        PendingIoError = IoShortWrite;
    }
    // The bytes are gone from the buffer whether or not they reached the file.
    channel.buffer_pos = 0;
}

void file_close_hook(TextChannel& channel) {
    close_os_handle(channel.handle);
    channel.handle = NoHandle;
}

void close_os_handle(OsHandle handle) {
    // Handles of character devices such as the console stay open; only other handles are closed.
    if (!is_char_device(handle)) {
        os_close_handle(handle);
    }
}

bool is_char_device(OsHandle handle) {
    return os_get_file_type(handle) == FileTypeChar;
}

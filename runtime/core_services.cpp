#include "platform/platform.h"
#include "runtime/runtime.h"

// Process data, the heap and the argument list have no user in this
// program, so start-up keeps none of them.
void start_core_services() {
    StdHandles.input = os_get_std_handle(StdInputHandle);
    StdHandles.output = os_get_std_handle(StdOutputHandle);
    StdHandles.error = os_get_std_handle(StdErrorHandle);
    bind_standard_channel(StdInput, ModeInput, StdHandles.input);
    bind_standard_channel(StdOutput, ModeOutput, StdHandles.output);
    bind_standard_channel(ReportOutput, ModeOutput, StdHandles.output);
    bind_standard_channel(StdError, ModeOutput, StdHandles.error);
    PendingIoError = 0;
}

// An open file channel on a handle that is open already: no OS call.
void bind_standard_channel(TextChannel& channel, std::int32_t mode,
                           OsHandle handle) {
    bind_channel(channel, CountedString<0>{});
    channel.handle = handle;
    channel.mode = mode;
    channel.close_hook = file_close_hook;
    if (mode == ModeInput) {
        channel.transfer_hook = file_read_hook;
    } else {
        channel.transfer_hook = file_write_hook;
        channel.flush_hook = file_write_hook;
    }
}

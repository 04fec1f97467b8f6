#include "console/console.h"

// The console hooks set no handle and no code: the results of the console
// layer's calls are not checked.
void console_open_hook(TextChannel& channel) {
    if (channel.mode == ModeOutput) {
        channel.transfer_hook = console_write_hook;
        channel.flush_hook = console_write_hook;
    } else {
        channel.mode = ModeInput;
        channel.transfer_hook = console_read_hook;
        channel.flush_hook = console_noop_hook;
    }
    channel.close_hook = console_close_hook;
}

// Shows what waits in the buffer at the cursor and moves the cursor after it.
void console_write_hook(TextChannel& channel) {
    screen_load_cursor();
    for (std::int32_t i = 0; i < channel.buffer_pos; ++i) {
        screen_put_char(channel.buffer[i]);
    }
    screen_set_cursor(Console.WriteColumn, Console.WriteRow);
    channel.buffer_pos = 0;
}

void console_noop_hook(TextChannel&) {}

// The console's handles stay open until the process ends.
void console_close_hook(TextChannel& channel) {
    channel.mode = ModeClosed;
}

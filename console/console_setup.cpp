/*
 * Attaches the standard text channels to the console and fills the shared Console record that the
 * screen writer, key reader and line editor work from. start_console settles the output handle
 * first, since the size queries read it from Console, then records cursor, attribute and window,
 * and last rebinds the channels. Without a usable screen buffer the run ends before either channel
 * is touched, with the message on StdError.
 */
#include "console/console.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

constinit ConsoleState Console = {};

namespace {

constexpr auto NoConsoleHandle =
    make_counted("No way to get the console handle");
constexpr auto NoBufferInfo =
    make_counted("No way to get console screen buffer info");

// No console: the message goes to standard error and the run ends with 1.
template <int M>
[[noreturn]] void give_up(const CountedString<M>& message) {
    write_string(StdError, message, 0);
    write_line_end(StdError);
    check_io();
    halt_program(1);
}

}  // namespace

void start_console() {
    ConsoleState& c = Console;
    c.ConsoleOutput = os_get_std_handle(StdOutputHandle);
    c.ConsoleInput = os_get_std_handle(StdInputHandle);
    ConsoleScreenBufferInfo info;
    if (!os_get_console_screen_buffer_info(c.ConsoleOutput, &info)) {
        // Standard output is redirected: draw on the console itself.
        c.ConsoleOutput = os_create_file(
            ConsoleOutputName, GenericRead | GenericWrite,
            FileShareRead | FileShareWrite, nullptr, OpenExisting, 0);
        if (c.ConsoleOutput == InvalidHandleValue) {
            give_up(NoConsoleHandle);
        }
        if (!os_get_console_screen_buffer_info(c.ConsoleOutput, &info)) {
            give_up(NoBufferInfo);
        }
    }
    // Kept 0-based as reported; screen_load_cursor adds 1 for the writer, so a cursor at column 0
    // draws at WriteColumn 1.
    c.CursorColumn = info.cursor_position.x;
    c.CursorRow = info.cursor_position.y;
    c.CellAttribute = static_cast<std::uint8_t>(info.attributes);
    const std::int32_t width = query_buffer_width();
    const std::int32_t height = query_buffer_height();
    c.WindowLeft = 1;
    c.WindowTop = 1;
    // The edges are 1-based and inclusive, so the width itself is the last column: 80 cells give
    // columns 1 to 80.
    c.WindowRight = width;
    c.WindowBottom = height;
    c.AltCodeActive = false;
    c.AltCode = 0;

    // Binding forgets the file channels of start-up without closing their
    // handles; the console hooks do not set the handle, so it comes after.
    bind_console_channel(StdOutput);
    open_for_writing(StdOutput);
    check_io();
    StdOutput.handle = c.ConsoleOutput;
    bind_console_channel(StdInput);
    open_for_reading(StdInput);
    check_io();
    // The line editor tests this handle on each read; when it is no console, as with a pipe,
    // reading goes through file_read_hook instead.
    StdInput.handle = c.ConsoleInput;
}

std::int32_t query_buffer_width() {
    ConsoleScreenBufferInfo info;
    if (!os_get_console_screen_buffer_info(Console.ConsoleOutput, &info)) {
        return 80;
    }
    return info.size.x;
}

std::int32_t query_buffer_height() {
    ConsoleScreenBufferInfo info;
    if (!os_get_console_screen_buffer_info(Console.ConsoleOutput, &info)) {
        return 25;
    }
    return info.size.y;
}

void bind_console_channel(TextChannel& channel) {
    bind_channel(channel, CountedString<0>{});
    // console_open_hook later picks the transfer, flush and close hooks from the channel's mode.
    channel.open_hook = console_open_hook;
}

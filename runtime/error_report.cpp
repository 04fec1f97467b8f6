#include "platform/platform.h"
#include "runtime/runtime.h"

namespace {

constexpr auto ReportHead = make_counted("Runtime error ");
constexpr auto ReportAt = make_counted(" at 0x");
constexpr auto LinePrefix = make_counted("  0x");
constexpr CountedString<0> Empty = {};

// The frames the walk looks at: a console shows few lines, a file many.
constexpr int DeviceFrameLimit = 9;
constexpr int FileFrameLimit = 257;

// Zero means that there is nothing to print: write_backtrace then leaves out the line but still
// follows the link.
std::uint32_t return_location(FrameRef frame) {
    if (frame == 0) {
        return 0;
    }
    const auto* record = reinterpret_cast<const FrameRecord*>(frame);
    if (record->return_address == nullptr) {
        return 0;
    }
    return os_code_location(
        reinterpret_cast<std::uintptr_t>(record->return_address));
}

FrameRef caller_frame(FrameRef frame) {
    if (frame == 0) {
        return 0;
    }
    return reinterpret_cast<FrameRef>(
        reinterpret_cast<const FrameRecord*>(frame)->caller);
}

}  // namespace

// No check_io here: a pending code simply makes the rest do nothing.
void write_error_report() {
    write_string(ReportOutput, ReportHead, 0);
    write_integer(ReportOutput, ErrorCode, 0);
    write_string(ReportOutput, ReportAt, 0);
    write_string(ReportOutput, format_hex(ErrorAddress, 8), 0);
    write_line_end(ReportOutput);
    // The walk below yields only return addresses, so the place of the error itself is written
    // here.
    write_string(ReportOutput, format_backtrace_line(ErrorAddress), 0);
    write_line_end(ReportOutput);
    write_backtrace(ReportOutput, ErrorFrame);
    write_string(ReportOutput, Empty, 0);
    write_line_end(ReportOutput);
}

// Byte 0 is the length, and the digits are filled in from the right. Short values get leading
// zeros and high digits that do not fit are dropped: with 4 digits, 0x1F gives 001F and 0x12345
// gives 2345.
CountedString<255> format_hex(std::uint32_t value, std::uint8_t digits) {
    CountedString<255> text;
    text.bytes[0] = digits;
    for (int i = digits; i >= 1; --i) {
        text.bytes[i] =
            static_cast<std::uint8_t>("0123456789ABCDEF"[value & 15]);
        value >>= 4;
    }
    return text;
}

CountedString<12> format_backtrace_line(std::uint32_t location) {
    CountedString<12> line;
    assign_counted(line, 4, LinePrefix);
    const CountedString<255> digits = format_hex(location, 8);
    for (int i = 1; i <= 8; ++i) {
        line.bytes[4 + i] = digits.bytes[i];
    }
    // The prefix takes bytes 1 to 4 and the digits bytes 5 to 12, so the length is 12.
    line.bytes[0] = 12;
    return line;
}

// Walks caller links while they lead to higher frames; the main routine's
// link to no frame ends it.
void write_backtrace(TextChannel& channel, FrameRef frame) {
    const bool device = is_char_device(channel.handle);
    FrameRef previous = frame - 1;
    int count = 0;
    while (static_cast<std::intptr_t>(frame) >
           static_cast<std::intptr_t>(previous)) {
        const std::uint32_t location = return_location(frame);
        if (location != 0) {
            write_string(channel, format_backtrace_line(location), 0);
            write_line_end(channel);
        }
        count += 1;
        if ((count >= DeviceFrameLimit && device) || count >= FileFrameLimit) {
            return;
        }
        previous = frame;
        frame = caller_frame(frame);
    }
}

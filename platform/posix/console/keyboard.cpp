// The console's input queue: what the terminal sends, decoded into key
// events, each a press and a release.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/console/key_decoder.h"
#include "platform/posix/console/terminal.h"
#include "platform/posix/system_calls.h"

namespace {

// Room for the keys typed ahead of a cursor position report, which come
// before it and must be taken in to reach it.
constexpr std::uint32_t QueueSize = 256;
// Every wake-up of a 1 ms pause costs processor time even when nothing
// comes. Once the terminal has been quiet this long, a pause lasts at least
// IdlePauseMs; input still ends it at once.
constexpr std::uint64_t QuietAfterMs = 250;
constexpr std::uint32_t IdlePauseMs = 10;

constinit KeyDecoder Decoder = {};
constinit InputRecord Queue[QueueSize] = {};
constinit std::uint32_t QueueFirst = 0;
constinit std::uint32_t QueueCount = 0;

// When the terminal last sent something, or the first pause began.
constinit std::uint64_t LastInput = 0;

constinit std::uint32_t SeenChanges = 0;

constinit bool ReportArrived = false;
constinit std::uint16_t ReportRow = 0;
constinit std::uint16_t ReportColumn = 0;

std::uint64_t now_ms() {
    timespec now = {};
    Kernel.clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
}

void push_key(const KeyEventRecord& key, std::int32_t down) {
    InputRecord& record = Queue[(QueueFirst + QueueCount) % QueueSize];
    record = {};
    record.event_type = KeyEvent;
    record.event.key = key;
    record.event.key.key_down = down;
    QueueCount += 1;
}

// A change of the screen that the program did not make (a resize, a stop
// and `fg`) comes as a window size event, the way a console tells of a
// change of its buffer; it is queued behind the keys typed before it.
void note_screen_change(int descriptor) {
    const std::uint32_t changes = terminal_screen_changes();
    ConsoleCoord size = {};
    if (changes == SeenChanges || QueueCount >= QueueSize ||
        !terminal_is_keyboard() || !terminal_size(descriptor, &size)) {
        return;
    }
    SeenChanges = changes;
    InputRecord record = {};
    record.event_type = WindowBufferSizeEvent;
    std::memcpy(record.event.other, &size, sizeof size);
    Queue[(QueueFirst + QueueCount) % QueueSize] = record;
    QueueCount += 1;
}

// Moves whole keys from the decoder into the queue while there is room.
// Keys typed on a terminal that is not standard input are no one's.
void decode() {
    while (QueueCount + 2 <= QueueSize) {
        const Decoded decoded = key_decoder_next(Decoder, now_ms());
        if (decoded.kind == DecodedKind::Nothing) {
            return;
        }
        if (decoded.kind == DecodedKind::Report) {
            ReportArrived = true;
            ReportRow = decoded.row;
            ReportColumn = decoded.column;
        } else if (terminal_is_keyboard()) {
            push_key(decoded.key, 1);
            push_key(decoded.key, 0);
        }
    }
}

// How long to wait at most: the start of a sequence must be resolved when
// its rest is late.
int wait_limit(int timeout_ms) {
    if (!key_decoder_waits(Decoder)) {
        return timeout_ms;
    }
    const std::uint64_t now = now_ms();
    const std::uint64_t due = Decoder.last_arrival + EscapeWaitMs;
    const int left = due > now ? static_cast<int>(due - now) : 0;
    return timeout_ms < 0 || left < timeout_ms ? left : timeout_ms;
}

enum class Waited : std::uint8_t { Input, Nothing, Gone };

// Waits up to `timeout_ms` (-1: no limit) for the terminal to have bytes.
// A terminal that hung up is ready for ever with nothing to read.
Waited wait_for_bytes(int descriptor, int timeout_ms) {
    pollfd ready = {descriptor, POLLIN, 0};
    if (Kernel.poll(&ready, 1, timeout_ms) <= 0) {
        return Waited::Nothing;
    }
    if ((ready.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        terminal_hang_up();
        return Waited::Gone;
    }
    return Waited::Input;
}

// Takes what the terminal has, waiting up to `timeout_ms` for it, then
// decodes it. In raw mode no read ends the input but a hang-up.
Waited pump(int descriptor, int timeout_ms) {
    Waited waited = wait_for_bytes(descriptor, timeout_ms);
    note_screen_change(descriptor);
    if (waited == Waited::Input && key_decoder_room(Decoder) > 0) {
        std::uint8_t bytes[sizeof Decoder.bytes];
        const ssize_t count =
            Kernel.read(descriptor, bytes, key_decoder_room(Decoder));
        if (count > 0) {
            LastInput = now_ms();
            key_decoder_feed(Decoder, bytes, static_cast<std::uint32_t>(count),
                             LastInput);
        } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
            terminal_hang_up();
            waited = Waited::Gone;
        }
    }
    decode();
    return waited;
}

void sleep_ms(std::uint32_t milliseconds) {
    timespec pause = {static_cast<time_t>(milliseconds / 1000),
                      static_cast<long>(milliseconds % 1000) * 1'000'000};
    Kernel.nanosleep(&pause, nullptr);
}

bool failed(OsError error) {
    set_last_error(error);
    return false;
}

}  // namespace

bool os_get_number_of_console_input_events(OsHandle input,
                                           std::uint32_t* count) {
    const TerminalHandle terminal = terminal_input(input);
    if (terminal.error != 0) {
        return failed(terminal.error);
    }
    if (pump(terminal.descriptor, 0) == Waited::Gone) {
        return failed(ErrorBrokenPipe);
    }
    *count = QueueCount;
    return true;
}

bool os_read_console_input(OsHandle input, InputRecord* records,
                           std::uint32_t length, std::uint32_t* count) {
    *count = 0;
    const TerminalHandle terminal = terminal_input(input);
    if (terminal.error != 0) {
        return failed(terminal.error);
    }
    // As ReadConsoleInput: wait for one event when none is there.
    Waited waited = pump(terminal.descriptor, 0);
    while (QueueCount == 0 && waited != Waited::Gone) {
        waited = pump(terminal.descriptor, wait_limit(-1));
    }
    if (waited == Waited::Gone) {
        return failed(ErrorBrokenPipe);
    }
    const std::uint32_t taken = length < QueueCount ? length : QueueCount;
    for (std::uint32_t i = 0; i < taken; ++i) {
        records[i] = Queue[QueueFirst];
        QueueFirst = (QueueFirst + 1) % QueueSize;
        QueueCount -= 1;
    }
    *count = taken;
    return true;
}

void os_pause_for_input(OsHandle input, std::uint32_t milliseconds) {
    const TerminalHandle terminal = terminal_input(input);
    if (terminal.error == ErrorInvalidHandle) {
        sleep_ms(milliseconds);
        return;
    }
    if (terminal.error == 0 && QueueCount > 0) {
        return;
    }
    const std::uint64_t now = now_ms();
    if (LastInput == 0) {
        LastInput = now;
    }
    if ((terminal.error != 0 || now - LastInput >= QuietAfterMs) &&
        milliseconds < IdlePauseMs) {
        milliseconds = IdlePauseMs;
    }
    // A terminal that hung up would end every wait at once.
    if (terminal.error != 0) {
        sleep_ms(milliseconds);
        return;
    }
    const int limit =
        wait_limit(milliseconds > 0x7FFFFFFF ? 0x7FFFFFFF
                                             : static_cast<int>(milliseconds));
    if (wait_for_bytes(terminal.descriptor, limit) == Waited::Gone) {
        sleep_ms(milliseconds);
    }
}

bool console_ask_cursor(int writer, int timeout_ms, std::uint16_t* row,
                        std::uint16_t* column) {
    int reader = 0;
    if (!terminal_begin_request(&reader)) {
        return false;
    }
    // What was typed before the request is keys, whatever it looks like.
    Waited waited = Waited::Input;
    for (std::uint32_t round = 0;
         round < QueueSize && waited == Waited::Input &&
         key_decoder_room(Decoder) > 0;
         ++round) {
        waited = pump(reader, 0);
    }
    const bool asked =
        waited != Waited::Gone && terminal_write(writer, "\x1b[6n", 4);
    Decoder.awaiting_report = asked;
    ReportArrived = false;
    const std::uint64_t deadline = now_ms() + timeout_ms;
    while (asked && !ReportArrived && waited != Waited::Gone) {
        const std::uint64_t now = now_ms();
        if (now >= deadline) {
            break;
        }
        waited = pump(reader, wait_limit(static_cast<int>(deadline - now)));
    }
    terminal_end_request();
    *row = ReportRow;
    *column = ReportColumn;
    return ReportArrived;
}

// The console's input: a scripted queue of events, the calls that count and
// take them, and the pause between polls that ends a run which would wait
// for ever.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/model/model_internal.h"

using model::Op;
using namespace model::detail;

namespace {

// Output and Error carry the same `console` flag for the screen buffer, so the handle must resolve
// to the Input stream itself. `present` is tested as well because the flag takes effect only while
// a console exists.
bool is_console_input(OsHandle handle) {
    World& w = world();
    const StdStream* stream = find_std(handle);
    return w.console.present &&
           stream == &w.streams[static_cast<int>(model::Std::Input)] &&
           stream->console && !stream->closed;
}

[[noreturn]] void script_used_up() {
    std::fprintf(stderr,
                 "platform model: the program waits for a key but the script "
                 "is used up\n");
    // Set before `end_run`, which jumps back into `model::run` and never returns here, so that a
    // test can still ask `script_exhausted` afterwards.
    world().console.script_exhausted = true;
    if (!running()) {
        std::fprintf(stderr, "platform model: (outside model::run)\n");
        std::abort();
    }
    end_run(model::ScriptExhaustedExit);
}

InputRecord key_record(bool down, std::uint16_t vk, std::uint16_t scan,
                       std::uint8_t ch, std::uint32_t state) {
    InputRecord record = {};
    record.event_type = KeyEvent;
    record.event.key = {down ? 1 : 0, 1, vk, scan, ch, state};
    return record;
}

// The casts narrow to 16 bits, so a caller has to keep both sizes at 32767 or less, as
// `push_buffer_change` does with its own check.
InputRecord size_record(int width, int height) {
    InputRecord record = {};
    record.event_type = WindowBufferSizeEvent;
    const ConsoleCoord size = {static_cast<std::int16_t>(width),
                               static_cast<std::int16_t>(height)};
    std::memcpy(record.event.other, &size, sizeof size);
    return record;
}

}  // namespace

namespace model {

void push_event(const InputRecord& record) {
    // Only the record is given, so `changes_buffer` keeps its default of false and taking the
    // event leaves the screen alone.
    world().console.events.push_back({record});
}

void push_key_press(std::uint16_t vk, std::uint16_t scan, std::uint8_t ch,
                    std::uint32_t state) {
    push_event(key_record(true, vk, scan, ch, state));
}

void push_key_release(std::uint16_t vk, std::uint16_t scan, std::uint8_t ch,
                      std::uint32_t state) {
    push_event(key_record(false, vk, scan, ch, state));
}

// Queues two events: `events_left` grows by 2, and a read of one record takes the press and leaves
// the release waiting.
void push_key(std::uint16_t vk, std::uint16_t scan, std::uint8_t ch,
              std::uint32_t state) {
    push_key_press(vk, scan, ch, state);
    push_key_release(vk, scan, ch, state);
}

void push_mouse() {
    InputRecord record = {};
    record.event_type = MouseEvent;
    push_event(record);
}

void push_focus() {
    InputRecord record = {};
    record.event_type = FocusEvent;
    const std::int32_t set_focus = 1;
    std::memcpy(record.event.other, &set_focus, sizeof set_focus);
    push_event(record);
}

// The size is fixed when the event is queued, not when it is taken. On an 80 x 25 console, a
// `push_buffer_change` to 100 x 30 that is still waiting does not show: this event carries 80 x
// 25.
void push_size() {
    const Console& console = world().console;
    push_event(size_record(console.width, console.height));
}

void push_buffer_change(int width, int height, ConsoleCoord cursor) {
    // The cursor is 0-based, so with a width of 80 the last column accepted is 79.
    if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF ||
        cursor.x < 0 || cursor.y < 0 || cursor.x >= width ||
        cursor.y >= height) {
        misuse(
            "push_buffer_change needs a size from 1 to 32767 and the "
            "cursor inside it");
    }
    // The buffer keeps its old size for now; `os_read_console_input` applies the change when it
    // takes this event.
    world().console.events.push_back(
        {size_record(width, height), true, width, height, cursor});
}

std::size_t events_left() {
    return world().console.events.size();
}

bool script_exhausted() {
    return world().console.script_exhausted;
}

}  // namespace model

bool os_get_number_of_console_input_events(OsHandle input,
                                           std::uint32_t* count) {
    const CallStart call = start_call(Op::GetNumberOfConsoleInputEvents, input);
    if (count == nullptr) {
        misuse("GetNumberOfConsoleInputEvents needs a count pointer");
    }
    Console& console = world().console;
    // A count that fails tells the program as well that nothing waits.
    *count = 0;
    // Set ahead of `unless_faulted`, which never runs the lambda for a faulted call. Only a
    // successful count above zero clears it again below.
    console.told_empty = true;
    return unless_faulted(call, false, [&] {
        if (!is_console_input(input)) {
            fail_call(call, ErrorInvalidHandle);
            return false;
        }
        *count = static_cast<std::uint32_t>(console.events.size());
        console.told_empty = *count == 0;
        call_entry(call).transferred = *count;
        return true;
    });
}

bool os_read_console_input(OsHandle input, InputRecord* records,
                           std::uint32_t length, std::uint32_t* count) {
    const CallStart call = start_call(Op::ReadConsoleInput, input, length);
    // Null records are accepted with a length of 0, since nothing is then stored.
    if (count == nullptr || (records == nullptr && length != 0)) {
        misuse("ReadConsoleInput needs records and a count pointer");
    }
    *count = 0;
    return unless_faulted(call, false, [&] {
        if (!is_console_input(input)) {
            fail_call(call, ErrorInvalidHandle);
            return false;
        }
        Console& console = world().console;
        // Comes before the test for an empty queue, so a read of no records succeeds instead of
        // ending the run. It leaves `told_empty` as it was.
        if (length == 0) {
            return true;
        }
        if (console.events.empty()) {
            script_used_up();  // the real call would block
        }
        std::uint32_t taken = 0;
        // Takes what is there without waiting for more: with a length of 4 and 2 events queued, it
        // delivers 2 and succeeds.
        while (taken < length && !console.events.empty()) {
            // A copy, because `pop_front` destroys the queued element while its fields are still
            // needed.
            const QueuedEvent event = console.events.front();
            console.events.pop_front();
            if (event.changes_buffer) {
                change_buffer(event.width, event.height, event.cursor);
            }
            records[taken] = event.record;
            ++taken;
        }
        console.told_empty = false;
        *count = taken;
        call_entry(call).transferred = taken;
        return true;
    });
}

void os_pause_for_input(OsHandle input, std::uint32_t milliseconds) {
    start_call(Op::PauseForInput, input, milliseconds);
    Console& console = world().console;
    // A handle that is not the console's input can never deliver an event, so it counts as an
    // empty queue whatever is scripted.
    const bool nothing_to_come =
        !is_console_input(input) || console.events.empty();
    if (nothing_to_come && console.told_empty) {
        script_used_up();
    }
    // Each pause needs a fresh answer. With an empty queue, a count followed by a pause ends the
    // run, but a pause with no count since the last one returns.
    console.told_empty = false;
}

// A Windows program of the run-time alone, linked as the product is, that
// the console wait tests start on a console of its own without a window. The
// word after its name on the command line says what it does to itself:
//   interrupt  Ctrl+C to its own console, then the final wait, which no key
//              ends (Wine cannot send Ctrl+Break);
//   key-while-waiting
//              a second thread types a while the key reader waits; exits
//              with the key's code;
//   leftovers  B among events that give no key; exits with B's code when the
//              key reader left nothing in the queue;
//   known-count
//              the count of waiting events as the backend answers it while
//              this process takes them one by one; exits with 0, with the
//              number of the first answer that was wrong, or with 97 when a
//              read failed or took nothing;
//   screen     the screen calls on its console's buffer: cells written one
//              by one, the cursor set, and each removal of a row that the
//              screen writer may ask (the top row, an inner one, the last
//              two rows, the bottom row alone); exits with 0, or with the
//              number of the first check that failed.
#include "console/console.h"
#include "platform/platform.h"
#include "platform/win32/kernel32.h"
#include "runtime/runtime.h"
#include "tests/support/probe_mode.h"

extern "C" {
__declspec(dllimport) win32::Bool
    __stdcall GenerateConsoleCtrlEvent(win32::Dword event,
                                       win32::Dword process_group);
__declspec(dllimport) win32::Bool
    __stdcall WriteConsoleInputA(win32::Handle input,
                                 const InputRecord* records,
                                 win32::Dword length, win32::Dword* written);
__declspec(dllimport) win32::Bool
    __stdcall ReadConsoleOutputCharacterA(win32::Handle output,
                                          char* characters, win32::Dword length,
                                          ConsoleCoord origin,
                                          win32::Dword* read);
__declspec(dllimport) win32::Handle
    __stdcall CreateThread(void* security, std::size_t stack_size,
                           win32::Dword(__stdcall* start)(void* argument),
                           void* argument, win32::Dword flags,
                           win32::Dword* thread_id);
}

namespace {

// Exit code of a run that its mode did not end as planned.
constexpr std::uint8_t Missed = 99;
constexpr std::uint8_t LeftBehind = 98;
constexpr std::uint8_t ReadFailed = 97;

constexpr win32::Dword CtrlCEvent = 0;

InputRecord key_record(std::uint16_t vk, std::uint16_t scan, char ch,
                       bool down) {
    InputRecord record = {};
    record.event_type = KeyEvent;
    record.event.key.key_down = down ? 1 : 0;
    record.event.key.repeat_count = 1;
    record.event.key.virtual_key_code = vk;
    record.event.key.virtual_scan_code = scan;
    record.event.key.character = static_cast<std::uint8_t>(ch);
    return record;
}

InputRecord other_record(std::uint16_t type) {
    InputRecord record = {};
    record.event_type = type;
    return record;
}

void write_input(const InputRecord* records, win32::Dword count) {
    win32::Dword written = 0;
    WriteConsoleInputA(win32::handle_of(StdInput.handle), records, count,
                       &written);
}

win32::Dword __stdcall type_a_later(void* /*argument*/) {
    Sleep(50);
    const InputRecord keys[] = {key_record(0x41, 0x1E, 'a', true),
                                key_record(0x41, 0x1E, 'a', false)};
    write_input(keys, 2);
    return 0;
}

[[noreturn]] void interrupt_then_wait() {
    GenerateConsoleCtrlEvent(CtrlCEvent, 0);
    read_line_end(StdInput);
    halt_program(Missed);
}

[[noreturn]] void key_while_waiting() {
    win32::Dword id = 0;
    if (CreateThread(nullptr, 0, type_a_later, nullptr, 0, &id) == nullptr) {
        halt_program(Missed);
    }
    halt_program(read_key(StdInput));
}

[[noreturn]] void key_among_leftovers() {
    const InputRecord events[] = {
        other_record(FocusEvent),
        other_record(MouseEvent),
        key_record(0x58, 0x2D, 'x', false),
        key_record(0x10, 0x2A, 0, true),
        key_record(0x42, 0x30, 'B', true),
        key_record(0x42, 0x30, 'B', false),
        other_record(MenuEvent),
        key_record(0x10, 0x2A, 0, false),
        other_record(WindowBufferSizeEvent),
    };
    write_input(events, sizeof events / sizeof events[0]);
    const std::uint8_t key = read_key(StdInput);
    if (key_available(StdInput)) {
        halt_program(Missed);
    }
    std::uint32_t waiting = 0;
    os_get_number_of_console_input_events(StdInput.handle, &waiting);
    halt_program(waiting == 0 ? key : LeftBehind);
}

std::uint32_t waiting_count() {
    std::uint32_t waiting = 0;
    if (!os_get_number_of_console_input_events(StdInput.handle, &waiting)) {
        return 0xFFFFFFFFu;
    }
    return waiting;
}

// A read that fails or takes nothing ends the run.
void take_one() {
    InputRecord record = {};
    std::uint32_t taken = 0;
    if (!os_read_console_input(StdInput.handle, &record, 1, &taken) ||
        taken != 1) {
        halt_program(ReadFailed);
    }
}

// The count is never more than is waiting, and once the events it knew of
// are taken it is asked afresh.
[[noreturn]] void count_while_taking() {
    const InputRecord three[] = {other_record(FocusEvent),
                                 other_record(MouseEvent),
                                 other_record(MenuEvent)};
    write_input(three, 3);
    std::uint8_t step = 1;
    const auto expect = [&step](std::uint32_t count) {
        if (waiting_count() != count) {
            halt_program(step);
        }
        ++step;
    };
    expect(3);
    take_one();
    expect(2);
    write_input(three, 2);
    // Four wait now; two of them are known.
    expect(2);
    take_one();
    take_one();
    expect(2);
    take_one();
    take_one();
    expect(0);
    // One taken while none was known: the count is asked afresh.
    write_input(three, 2);
    take_one();
    expect(1);
    halt_program(0);
}

// One check of the screen mode after another: the run ends with the number
// of the first that fails.
struct Checks {
    std::uint8_t step = 1;

    void expect(bool held) {
        if (!held) {
            halt_program(step);
        }
        ++step;
    }
};

// Each row's first and last cell: its letter from 'a' for the top row.
void letter_rows(Checks& checks, OsHandle output, ConsoleCoord size) {
    for (std::int16_t y = 0; y < size.y; ++y) {
        const ConsoleCell cell = {static_cast<std::uint16_t>('a' + y % 26),
                                  0x07};
        const std::int16_t edges[] = {0, static_cast<std::int16_t>(size.x - 1)};
        for (const std::int16_t x : edges) {
            ConsoleRect region = {x, y, x, y};
            checks.expect(os_write_console_output(output, &cell, {1, 1}, {0, 0},
                                                  &region));
        }
    }
}

// Whether each row's first and last cell now hold `rows` (a letter, or a
// space for a blank row), top row first.
bool rows_are(OsHandle output, ConsoleCoord size, const char* rows) {
    for (std::int16_t y = 0; y < size.y; ++y, ++rows) {
        const std::int16_t edges[] = {0, static_cast<std::int16_t>(size.x - 1)};
        for (const std::int16_t x : edges) {
            char ch = 0;
            win32::Dword read = 0;
            if (ReadConsoleOutputCharacterA(win32::handle_of(output), &ch, 1,
                                            {x, y}, &read) == 0 ||
                read != 1 || ch != *rows) {
                return false;
            }
        }
    }
    return *rows == '\0';
}

// The removal of `row` as the screen writer asks it, then the rows expected.
void remove_row(Checks& checks, OsHandle output, ConsoleCoord size,
                std::int16_t row, const char* rows) {
    letter_rows(checks, output, size);
    const ConsoleRect area = {0, row, static_cast<std::int16_t>(size.x - 1),
                              static_cast<std::int16_t>(size.y - 1)};
    const ConsoleCell fill = {' ', 0x07};
    checks.expect(os_scroll_console_screen_buffer(
        output, &area, &area, {0, static_cast<std::int16_t>(row - 1)}, &fill));
    checks.expect(rows_are(output, size, rows));
}

[[noreturn]] void screen_calls() {
    Checks checks;
    const OsHandle output = Console.ConsoleOutput;
    ConsoleScreenBufferInfo info = {};
    checks.expect(os_get_console_screen_buffer_info(output, &info));
    checks.expect(info.size.x >= 2 && info.size.y >= 5);
    // A window of five rows at the top of the buffer, as wide as it is.
    const ConsoleCoord size = {info.size.x, 5};
    // The top row: the one the screen writer removes as the text scrolls.
    remove_row(checks, output, size, 0, "bcde ");
    remove_row(checks, output, size, 1, "acde ");
    // A block of two rows, and of one, as in a window that low.
    remove_row(checks, output, size, 3, "abce ");
    remove_row(checks, output, size, 4, "abcd ");
    // On a handle that is no screen buffer's, a one-row removal fails as its
    // cell writes do.
    const ConsoleRect bottom = {0, 4, static_cast<std::int16_t>(size.x - 1), 4};
    const ConsoleCell blank = {' ', 0x07};
    checks.expect(!os_scroll_console_screen_buffer(StdInput.handle, &bottom,
                                                   &bottom, {0, 3}, &blank));
    // The cursor moves within the buffer; outside it the call fails.
    checks.expect(os_set_console_cursor_position(output, {1, 2}));
    checks.expect(os_get_console_screen_buffer_info(output, &info) &&
                  info.cursor_position.x == 1 && info.cursor_position.y == 2);
    checks.expect(!os_set_console_cursor_position(output, {info.size.x, 0}));
    halt_program(0);
}

}  // namespace

void main_routine() {
    run_module_starts();
    if (mode_is("interrupt")) {
        interrupt_then_wait();
    } else if (mode_is("key-while-waiting")) {
        key_while_waiting();
    } else if (mode_is("known-count")) {
        count_while_taking();
    } else if (mode_is("leftovers")) {
        key_among_leftovers();
    } else if (mode_is("screen")) {
        screen_calls();
    }
    halt_program(Missed);
}

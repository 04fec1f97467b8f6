// The POSIX console on a pseudo-terminal: the buffer information and the
// cursor the terminal reports, cells and scrolls as terminal sequences, and
// typed bytes as key events. Each case runs the console calls in a child on
// a terminal of its own, which reports what they gave.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/system_calls.h"
#include "tests/support/call_faults.h"
#include "tests/support/child_process.h"
#include "tests/support/console_child.h"
#include "tests/support/console_keys.h"

namespace {

using std::chrono::milliseconds;
using namespace test_support;

// Each key as a press and then its release, in the order typed.
void expect_presses(const InputRecord* records, const std::vector<Key>& keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (int release = 0; release < 2; ++release) {
            const InputRecord& record = records[i * 2 + release];
            EXPECT_EQ(record.event_type, KeyEvent) << i;
            EXPECT_EQ(record.event.key.key_down, 1 - release) << i;
            EXPECT_EQ(key_of(record.event.key), keys[i]) << i;
        }
    }
}

struct InfoReport {
    bool ok;
    OsError error;
    ConsoleScreenBufferInfo info;
    std::uint64_t elapsed_ms;
};

int report_buffer_info(SideChannels pipes) {
    const std::uint64_t start = now_ms();
    InfoReport result = {};
    result.ok = os_get_console_screen_buffer_info(1, &result.info);
    result.error = os_get_last_error();
    result.elapsed_ms = now_ms() - start;
    pipes.send(result);
    pipes.wait_for_go();
    return 0;
}

TEST(ConsoleOnPty, BufferInfoIsTheTerminalSizeAndReportedCursor) {
    const auto run = report_of<InfoReport>(
        on_pty(report_buffer_info, "\x1b[5;10R", 100, 30));
    ASSERT_TRUE(run.report);
    const InfoReport& result = *run.report;
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.info.size.x, 100);
    EXPECT_EQ(result.info.size.y, 30);
    EXPECT_EQ(result.info.cursor_position.x, 9);
    EXPECT_EQ(result.info.cursor_position.y, 4);
    EXPECT_EQ(result.info.attributes, 0x07);
    EXPECT_EQ(result.info.window.left, 0);
    EXPECT_EQ(result.info.window.top, 0);
    EXPECT_EQ(result.info.window.right, 99);
    EXPECT_EQ(result.info.window.bottom, 29);
    EXPECT_EQ(result.info.maximum_window_size.x, 100);
    EXPECT_EQ(result.info.maximum_window_size.y, 30);
    EXPECT_EQ(describe(run.result), "exit 0");
    EXPECT_NE(run.result.terminal.find("\x1b[6n"), std::string::npos);
}

// A terminal that tells no size is 80 by 25, one too large for a console is
// cut to its most; a reported place beyond the screen is its last column or
// row.
TEST(ConsoleOnPty, BufferInfoOfOddSizesAndPlaces) {
    const struct {
        const char* report;
        unsigned short columns;
        unsigned short rows;
        ConsoleCoord size;
        ConsoleCoord cursor;
    } cases[] = {
        {"\x1b[99;200R", 100, 30, {100, 30}, {99, 29}},
        {"\x1b[2;3R", 0, 0, {80, 25}, {2, 1}},
        {"\x1b[2;3R", 0, 30, {80, 25}, {2, 1}},
        {"\x1b[2;3R", 100, 0, {80, 25}, {2, 1}},
        {"\x1b[2;3R", 1, 30, {1, 30}, {0, 1}},
        {"\x1b[2;3R", 100, 1, {100, 1}, {2, 0}},
        // A pseudo-terminal takes any size: a console's is at most 32767.
        {"\x1b[2;3R", 32768, 30, {0x7FFF, 30}, {2, 1}},
        {"\x1b[2;3R", 40000, 40000, {0x7FFF, 0x7FFF}, {2, 1}},
    };
    for (const auto& c : cases) {
        const auto run = report_of<InfoReport>(
            on_pty(report_buffer_info, c.report, c.columns, c.rows));
        ASSERT_TRUE(run.report);
        const InfoReport& result = *run.report;
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.info.size.x, c.size.x) << c.columns;
        EXPECT_EQ(result.info.size.y, c.size.y) << c.rows;
        EXPECT_EQ(result.info.cursor_position.x, c.cursor.x) << c.report;
        EXPECT_EQ(result.info.cursor_position.y, c.cursor.y) << c.report;
        EXPECT_EQ(describe(run.result), "exit 0");
    }
}

// No answer: the cursor is at 0,0 after the short wait, and the answer that
// comes late is no key.
int report_info_then_keys(SideChannels pipes) {
    report_buffer_info(pipes);
    std::array<InputRecord, 2> records = {};
    std::uint32_t count = 0;
    std::uint32_t taken = 0;
    while (taken < 2) {
        if (!os_read_console_input(0, records.data() + taken, 2 - taken,
                                   &count)) {
            return 3;
        }
        taken += count;
    }
    pipes.send(records);
    return 0;
}

TEST(ConsoleOnPty, SilentTerminalGivesCursorZeroAndLateReportIsDropped) {
    Child child(on_pty(report_info_then_keys));
    const auto result = next_report<InfoReport>(child);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok);
    EXPECT_EQ(result->info.cursor_position.x, 0);
    EXPECT_EQ(result->info.cursor_position.y, 0);
    EXPECT_GE(result->elapsed_ms, 150u);
    EXPECT_LT(result->elapsed_ms, 1000u);
    EXPECT_TRUE(child.type("\x1b[7;3Ra"));
    child.let_go();
    const auto records = next_report<std::array<InputRecord, 2>>(child);
    ASSERT_TRUE(records);
    expect_presses(records->data(), {letter_key('a', 'a')});
    for (const InputRecord& record : *records) {
        EXPECT_EQ(record.event.key.repeat_count, 1);
    }
    EXPECT_EQ(describe(child.finish()), "exit 0");
}

struct CallResult {
    bool ok;
    OsError error;
    ConsoleRect region;
};

// Each call is framed by markers written straight to the terminal, so that
// the bytes of each call can be told apart.
int draw_and_scroll(SideChannels pipes) {
    ConsoleScreenBufferInfo info = {};
    os_get_console_screen_buffer_info(1, &info);
    std::vector<CallResult> results;
    const auto mark = [] { os_write_file(1, "|", 1, nullptr); };
    const auto draw = [&](std::uint8_t ch, std::uint16_t attribute, int x,
                          int y) {
        const ConsoleCell cell = {ch, attribute};
        ConsoleRect region = {
            static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
            static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
        mark();
        const bool ok =
            os_write_console_output(1, &cell, {1, 1}, {0, 0}, &region);
        results.push_back({ok, os_get_last_error(), region});
    };
    mark();
    results.push_back(
        {os_set_console_cursor_position(1, {2, 1}), os_get_last_error(), {}});
    // Every cell in the buffer's attribute, drawn in the terminal's colours.
    draw('-', 0x07, 4, 3);
    draw(0x01, 0x07, 5, 3);
    draw('A', 0x07, 6, 3);
    draw(0x82, 0x07, 0, 0);
    draw(0xDB, 0x07, 79, 23);
    const ConsoleRect whole = {0, 0, 79, 23};
    const ConsoleCell blank = {' ', 0x07};
    mark();
    results.push_back(
        {os_scroll_console_screen_buffer(1, &whole, &whole, {0, -1}, &blank),
         os_get_last_error(),
         {}});
    const ConsoleRect below = {0, 4, 79, 23};
    mark();
    results.push_back(
        {os_scroll_console_screen_buffer(1, &below, &below, {0, 3}, &blank),
         os_get_last_error(),
         {}});
    // A window from before the terminal shrank.
    const ConsoleRect wider = {0, 4, 99, 29};
    mark();
    results.push_back(
        {os_scroll_console_screen_buffer(1, &wider, &wider, {0, 3}, &blank),
         os_get_last_error(),
         {}});
    mark();
    // Refused without output: the shapes the screen writer never asks.
    const ConsoleCell bang = {'!', 0x07};  // one bit from a blank
    const struct {
        ConsoleRect source;
        bool clipped;      // to the source
        ConsoleRect clip;  // else this one, or none where its right is 0
        ConsoleCoord destination;
        const ConsoleCell* fill;
    } refused_scrolls[] = {
        {{0, 0, 39, 23}, true, {}, {0, -1}, &blank},   // a part of the rows
        {{1, 0, 79, 23}, true, {}, {0, -1}, &blank},   // another
        {{0, 0, 79, 22}, true, {}, {0, -1}, &blank},   // not to the bottom
        {{0, 4, 78, 23}, true, {}, {0, 3}, &blank},    // a column short
        {{0, 0, 79, 23}, true, {}, {1, 0}, &blank},    // sideways
        {{0, 4, 79, 23}, true, {}, {1, 3}, &blank},    // up and sideways
        {{0, 4, 79, 23}, true, {}, {0, 2}, &blank},    // two rows up
        {{0, 4, 79, 23}, true, {}, {0, 5}, &blank},    // down
        {{0, 24, 79, 24}, true, {}, {0, 23}, &blank},  // below the screen
        {{0, -1, 79, 23}, true, {}, {0, -2}, &blank},  // above it
        {{0, 4, 79, 23}, false, {}, {0, 3}, &blank},   // unclipped
        {{0, 4, 79, 23}, false, {0, 0, 79, 23}, {0, 3}, &blank},
        {{0, 4, 79, 23}, false, {0, 4, 79, 22}, {0, 3}, &blank},
        {{0, 4, 79, 23}, false, {1, 4, 79, 23}, {0, 3}, &blank},
        {{0, 4, 79, 23}, false, {0, 4, 78, 23}, {0, 3}, &blank},
        {{0, 4, 79, 23}, true, {}, {0, 3}, &bang},  // not a blank
    };
    for (const auto& r : refused_scrolls) {
        const ConsoleRect* clip = r.clipped           ? &r.source
                                  : r.clip.right == 0 ? nullptr
                                                      : &r.clip;
        results.push_back({os_scroll_console_screen_buffer(
                               1, &r.source, clip, r.destination, r.fill),
                           os_get_last_error(),
                           {}});
    }
    results.push_back(
        {os_set_console_cursor_position(1, {80, 0}), os_get_last_error(), {}});
    results.push_back(
        {os_set_console_cursor_position(1, {0, 24}), os_get_last_error(), {}});
    const struct {
        ConsoleCoord size;
        ConsoleCoord origin;
        ConsoleRect region;
    } refused_writes[] = {
        {{2, 1}, {0, 0}, {78, 5, 78, 5}},  // a block of two cells
        {{1, 2}, {0, 0}, {78, 5, 78, 5}},  // another
        {{1, 1}, {0, 1}, {78, 5, 78, 5}},  // from another origin
        {{1, 1}, {1, 0}, {78, 5, 78, 5}},  // from another origin
        {{1, 1}, {0, 0}, {78, 5, 79, 5}},  // into two cells
        {{1, 1}, {0, 0}, {78, 5, 78, 6}},  // into two cells
        {{1, 1}, {0, 0}, {80, 5, 80, 5}},  // beyond the screen
        {{1, 1}, {0, 0}, {5, 24, 5, 24}},  // below it
        {{1, 1}, {0, 0}, {-1, 5, -1, 5}},  // before it
        {{1, 1}, {0, 0}, {5, -1, 5, -1}},  // above it
    };
    const ConsoleCell cells[2] = {{'x', 0x07}, {'y', 0x07}};
    for (const auto& w : refused_writes) {
        ConsoleRect region = w.region;
        results.push_back(
            {os_write_console_output(1, cells, w.size, w.origin, &region),
             os_get_last_error(), region});
    }
    mark();
    pipes.send(results.data(), results.size() * sizeof(CallResult));
    return 0;
}

TEST(ConsoleOnPty, CellsScrollsAndCursorBecomeTerminalSequences) {
    const auto run = report_of<std::array<CallResult, 37>>(
        on_pty(draw_and_scroll, "\x1b[1;1R", 80, 24));
    ASSERT_TRUE(run.report);
    ASSERT_EQ(describe(run.result), "exit 0");
    const std::array<CallResult, 37>& results = *run.report;
    for (int i = 0; i < 9; ++i) {
        EXPECT_TRUE(results[i].ok) << i;
    }
    EXPECT_EQ(results[2].region.left, 5);
    EXPECT_EQ(results[2].region.top, 3);
    EXPECT_EQ(results[2].region.right, 5);
    EXPECT_EQ(results[2].region.bottom, 3);
    for (int i = 9; i < 37; ++i) {
        EXPECT_FALSE(results[i].ok) << i;
        EXPECT_EQ(results[i].error, ErrorInvalidParameter) << i;
    }

    const std::string& terminal = run.result.terminal;
    const std::size_t first = terminal.find('|');
    const std::size_t last = terminal.rfind('|');
    ASSERT_NE(first, std::string::npos);
    // Before the calls: the keypad mode and the cursor position request,
    // nothing else.
    EXPECT_EQ(terminal.substr(0, first), "\x1b=\x1b[6n");
    const std::string calls = terminal.substr(first, last + 1 - first);
    // The keypad mode goes back at the exit; the colours were never changed.
    EXPECT_EQ(terminal.substr(last + 1), "\x1b>");
    // Cursor at 3,2 (1-based row;column); each cell is drawn at its place
    // and the cursor goes back.
    EXPECT_EQ(calls,
              "|\x1b[2;3H"
              "|\x1b[4;5H-\x1b[2;3H"
              "|\x1b[4;6H\u263A\x1b[2;3H"
              "|\x1b[4;7HA\x1b[2;3H"
              "|\x1b[1;1H\u00E9\x1b[2;3H"
              "|\x1b[24;80H\u2588\x1b[2;3H"
              "|\x1b[24;1H\r\n\x1b[2;3H"
              "|\x1b[5;1H\x1b[M\x1b[2;3H"
              "|\x1b[5;1H\x1b[M\x1b[2;3H"
              "||");
}

// What the logic does: pause 1 ms, count the events, take them one by one.
int collect_keys(SideChannels pipes) {
    std::uint32_t count = 0;
    os_get_number_of_console_input_events(0, &count);
    pipes.send(count);
    const std::uint64_t start = now_ms();
    os_pause_for_input(0, 3000);
    const std::uint64_t paused = now_ms() - start;
    pipes.send(paused);
    // The 7 keys typed, then a while for any that should not come.
    std::vector<InputRecord> records;
    std::uint64_t enough = 0;
    while (records.size() < 16 && now_ms() - start < 5000 &&
           (enough == 0 || now_ms() - enough < 200)) {
        if (enough == 0 && records.size() >= 14) {
            enough = now_ms();
        }
        os_pause_for_input(0, 1);
        while (os_get_number_of_console_input_events(0, &count) && count > 0) {
            InputRecord record = {};
            std::uint32_t taken = 0;
            os_read_console_input(0, &record, 1, &taken);
            records.push_back(record);
        }
    }
    records.resize(16);
    pipes.send(records.data(), records.size() * sizeof(InputRecord));
    return 0;
}

TEST(ConsoleOnPty, TypedBytesBecomeKeyPressesAndReleases) {
    Child child(on_pty(collect_keys));
    ASSERT_TRUE(next_report<std::uint32_t>(child));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Without Enter: no line editing. Ctrl+Z, Ctrl+\ and Ctrl+S are keys.
    EXPECT_TRUE(child.type("a\x1a\x1c\x13\x1b[A"));
    const auto paused = next_report<std::uint64_t>(child);
    ASSERT_TRUE(paused);
    EXPECT_GE(*paused, 50u);
    EXPECT_LT(*paused, 2000u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(child.type("\x1b"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A sequence split across reads.
    EXPECT_TRUE(child.type("\x1b["));
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    EXPECT_TRUE(child.type("B"));
    const auto records =
        next_report<std::array<InputRecord, 16>>(child, milliseconds(8000));
    ASSERT_TRUE(records);
    EXPECT_EQ(describe(child.finish()), "exit 0");
    expect_presses(records->data(), {
                                        letter_key('a', 'a'),
                                        letter_key('z', 0x1A, Ctrl),
                                        {VkOem5, ScanBackslash, 0x1C, Ctrl},
                                        letter_key('s', 0x13, Ctrl),
                                        {VkUp, ScanUp, 0, EnhancedKey},
                                        {VkEscape, ScanEscape, 0x1B, 0},
                                        {VkDown, ScanDown, 0, EnhancedKey},
                                    });
    EXPECT_EQ((*records)[14].event_type, 0) << "more keys than typed";
}

// Keys typed before the program takes the terminal over: the line the
// terminal held (its Enter already a line feed), a key whose sequence has a
// report's form and a lone Esc come before the cursor position report, and
// stay keys.
struct TypedAheadReport {
    bool info_ok;
    ConsoleCoord cursor;
    InputRecord records[12];
};

int query_after_typed_ahead(SideChannels pipes) {
    pipes.wait_for_go();
    TypedAheadReport result = {};
    ConsoleScreenBufferInfo info = {};
    result.info_ok = os_get_console_screen_buffer_info(1, &info);
    result.cursor = info.cursor_position;
    std::uint32_t taken = 0;
    const std::uint64_t deadline = now_ms() + 3000;
    while (taken < std::size(result.records) && now_ms() < deadline) {
        std::uint32_t count = 0;
        os_pause_for_input(0, 1);
        if (os_get_number_of_console_input_events(0, &count) && count > 0) {
            std::uint32_t read = 0;
            os_read_console_input(0, result.records + taken, 1, &read);
            taken += read;
        }
    }
    pipes.send(result);
    return 0;
}

TEST(ConsoleOnPty, KeysTypedAheadOfTheCursorReportAreKeys) {
    Child child(on_pty(query_after_typed_ahead, "\x1b[5;10R"));
    // Typed while the terminal is still as the shell left it: echoed, and
    // held as a line.
    EXPECT_TRUE(child.type("ab\r\x1b[1;2Rx\x1b"));
    ASSERT_TRUE(child.wait_for_terminal("x^[", milliseconds(5000)))
        << child.terminal();
    child.let_go();
    const auto result = next_report<TypedAheadReport>(child);
    ASSERT_TRUE(result);
    EXPECT_EQ(describe(child.finish()), "exit 0");
    EXPECT_TRUE(result->info_ok);
    EXPECT_EQ(result->cursor.x, 9);
    EXPECT_EQ(result->cursor.y, 4);
    expect_presses(result->records,
                   {letter_key('a', 'a'), letter_key('b', 'b'),
                    letter_key('j', 0x0A, Ctrl), Key{VkF3, ScanF3, 0, Shift},
                    letter_key('x', 'x'), Key{VkEscape, ScanEscape, 0x1B, 0}});
}

// Keys typed ahead of the program, as many as the console's queue can hold
// beside the answer to the cursor position request; one of them has the
// answer's form, past the first read's worth. On a terminal that is not
// standard input they are no one's, and more of them do not fill the queue.
struct LongTypeAheadReport {
    bool info_ok;
    ConsoleCoord cursor;
    char typed[200];  // a character for each key pressed; Shift+F3 is '#'
};

int query_after_long_type_ahead(SideChannels pipes, bool keyboard) {
    if (!keyboard) {
        input_from_pipe();
    }
    pipes.wait_for_go();
    LongTypeAheadReport result = {};
    ConsoleScreenBufferInfo info = {};
    result.info_ok = os_get_console_screen_buffer_info(1, &info);
    result.cursor = info.cursor_position;
    std::size_t typed = 0;
    const std::uint64_t deadline = now_ms() + 3000;
    std::uint64_t quiet_since = now_ms();
    while (keyboard && typed + 1 < sizeof result.typed && now_ms() < deadline &&
           now_ms() - quiet_since < 300) {
        std::uint32_t count = 0;
        os_pause_for_input(0, 1);
        if (!os_get_number_of_console_input_events(0, &count) || count == 0) {
            continue;
        }
        InputRecord record = {};
        std::uint32_t read = 0;
        os_read_console_input(0, &record, 1, &read);
        quiet_since = now_ms();
        const KeyEventRecord& key = record.event.key;
        if (read == 1 && key.key_down != 0) {
            result.typed[typed++] = key.virtual_key_code == VkF3
                                        ? '#'
                                        : static_cast<char>(key.character);
        }
    }
    pipes.send(result);
    return 0;
}

std::string letters(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += static_cast<char>('a' + i % 26);
    }
    return text;
}

TEST(ConsoleOnPty, LongTypeAheadKeepsTheCursorReport) {
    const struct {
        const char* name;
        bool keyboard;
        std::string typed;
        std::string keys;
    } cases[] = {
        {"keyboard, 127 keys", true, letters(120) + "\x1b[1;2R" + letters(6),
         letters(120) + "#" + letters(6)},
        {"no keyboard, 200 keys", false, letters(200), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child child(on_pty(
            [keyboard = c.keyboard](SideChannels pipes) {
                return query_after_long_type_ahead(pipes, keyboard);
            },
            "\x1b[5;10R"));
        // Typed while the terminal is still as the shell left it: echoed,
        // and held as a line.
        EXPECT_TRUE(child.type(c.typed));
        std::string echo = c.typed;
        for (std::size_t at = echo.find('\x1b'); at != std::string::npos;
             at = echo.find('\x1b', at)) {
            echo.replace(at, 1, "^[");
        }
        ASSERT_TRUE(child.wait_for_terminal(echo, milliseconds(5000)))
            << testing::PrintToString(child.terminal());
        child.let_go();
        const auto result = next_report<LongTypeAheadReport>(child);
        ASSERT_TRUE(result);
        EXPECT_EQ(describe(child.finish()), "exit 0");
        EXPECT_TRUE(result->info_ok);
        EXPECT_EQ(result->cursor.x, 9);
        EXPECT_EQ(result->cursor.y, 4);
        EXPECT_EQ(std::string(result->typed), c.keys);
    }
}

// The logic's idle loop on a terminal, and how often it woke: each wait and
// each sleep of the console is one call of the kernel.
struct IdleReport {
    std::uint64_t loops;
    std::uint64_t elapsed_ms;
    std::uint64_t wake_ups;
};

int idle_loop(SideChannels pipes) {
    const char* setting = std::getenv("POSIX_CONSOLE_IDLE_MS");
    const std::uint64_t duration =
        setting != nullptr ? std::strtoull(setting, nullptr, 10) : 2000;
    std::uint32_t count = 0;
    os_get_number_of_console_input_events(0, &count);
    test_support::CallFaults counted;
    counted.plan<&SystemCalls::poll>({}).plan<&SystemCalls::nanosleep>({});
    IdleReport result = {};
    const std::uint64_t start = now_ms();
    while (now_ms() - start < duration) {
        os_pause_for_input(0, 1);
        os_get_number_of_console_input_events(0, &count);
        ++result.loops;
    }
    result.elapsed_ms = now_ms() - start;
    result.wake_ups =
        static_cast<std::uint64_t>(counted.calls<&SystemCalls::poll>()) +
        static_cast<std::uint64_t>(counted.calls<&SystemCalls::nanosleep>());
    pipes.send(result);
    return 0;
}

// Counted in wake-ups, not processor time, which a loaded machine inflates:
// a wait cut short only by input (there is none) or its limit cannot wake
// more often than its limit allows, however slow the machine.
TEST(ConsoleOnPty, IdleWaitIsCheap) {
    // POSIX_CONSOLE_IDLE_MS may make the loop longer than a report wait.
    ChildPlan plan = on_pty(idle_loop);
    plan.timeout = std::chrono::seconds(60);
    const auto run = report_of<IdleReport>(plan, plan.timeout);
    ASSERT_TRUE(run.report);
    ASSERT_EQ(describe(run.result), "exit 0");
    const IdleReport& result = *run.report;
    std::printf("idle: %llu loops, %llu wake-ups in %llu ms\n",
                static_cast<unsigned long long>(result.loops),
                static_cast<unsigned long long>(result.wake_ups),
                static_cast<unsigned long long>(result.elapsed_ms));
    // Each pause waits: a loop that spins would make far more rounds.
    EXPECT_LE(result.loops, result.elapsed_ms + 10);
    // The first quarter second answers within a millisecond; then a pause
    // may take 10 ms. A round looks at the terminal twice, once in its wait
    // and once for the count. A wait that still woke every millisecond, or
    // spun inside one pause, would show here.
    EXPECT_LE(result.wake_ups, 2 * (250 + result.elapsed_ms / 4));
    EXPECT_GE(result.wake_ups, result.loops);
}

// Bytes typed at the terminal that nothing has read yet.
std::uint32_t bytes_waiting() {
    int count = 0;
    return ioctl(STDIN_FILENO, FIONREAD, &count) == 0
               ? static_cast<std::uint32_t>(count)
               : 0;
}

bool wait_for_typed(std::uint32_t count) {
    const std::uint64_t deadline = now_ms() + 5000;
    while (bytes_waiting() < count) {
        if (now_ms() > deadline) {
            return false;
        }
        usleep(1000);
    }
    return true;
}

// Takes the 63 bytes of an unfinished sequence in one read, then, once more
// has been typed, the keys up to Enter; reports their characters.
int read_behind_a_long_sequence(SideChannels pipes) {
    std::uint32_t count = 0;
    const bool ready = os_get_number_of_console_input_events(0, &count);
    pipes.send(ready);
    if (!wait_for_typed(63)) {
        return 2;
    }
    os_get_number_of_console_input_events(0, &count);
    pipes.send(count);
    if (!wait_for_typed(4)) {
        return 3;
    }
    std::array<char, 8> typed = {};
    std::size_t length = 0;
    while (length + 1 < typed.size()) {
        InputRecord record = {};
        std::uint32_t read = 0;
        if (!os_read_console_input(0, &record, 1, &read)) {
            return 4;
        }
        const KeyEventRecord& key = record.event.key;
        if (read == 0 || record.event_type != KeyEvent || key.key_down == 0) {
            continue;
        }
        if (key.virtual_key_code == VkReturn) {
            break;
        }
        typed[length++] = static_cast<char>(key.character);
    }
    pipes.send(typed);
    return 0;
}

// Behind 63 bytes of one unfinished sequence, longer than any key's, the
// decoder has room for one byte more: the byte that comes next is read into
// it at once, however late, and the full sequence is dropped whole. The
// keys typed after it are the user's.
TEST(ConsoleOnPty, TheByteThatFillsTheDecoderEndsItsSequence) {
    Child child(on_pty(read_behind_a_long_sequence));
    ASSERT_TRUE(next_report<bool>(child).value_or(false));
    ASSERT_TRUE(child.type("\x1b[" + std::string(61, '1')));
    const auto count = next_report<std::uint32_t>(child);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 0u);
    ASSERT_TRUE(child.type("~ab\r"));
    const auto typed = next_report<std::array<char, 8>>(child);
    ASSERT_TRUE(typed);
    EXPECT_EQ(std::string(typed->data()), "ab");
    EXPECT_EQ(describe(child.finish()), "exit 0");
}

}  // namespace

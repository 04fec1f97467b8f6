// A console in the model, and the program's run-time started on it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "platform/model/model.h"
#include "runtime/runtime.h"
#include "tests/support/program_state.h"
#include "tests/support/report.h"

namespace console_test {

inline constexpr int Width = 20;
inline constexpr int Height = 6;
inline constexpr std::uint16_t Attribute = 0x1E;

class ConsoleFixture : public testing::Test {
  protected:
    void SetUp() override { make_console({0, 0}); }

    // A fresh world whose standard handles are the console, and the
    // modules started on it.
    static void make_console(ConsoleCoord cursor) {
        test_support::make_world();
        model::set_console(Width, Height, cursor, Attribute);
        model::set_std_console(model::Std::Output, true);
        model::set_std_console(model::Std::Input, true);
        run_module_starts();
        ASSERT_EQ(PendingIoError, 0);
    }

    static void write_text(const std::string& text) {
        put_bytes(StdOutput, reinterpret_cast<const std::uint8_t*>(text.data()),
                  static_cast<std::int32_t>(text.size()));
    }

    static void put_all(const std::string& bytes) {
        for (char ch : bytes) {
            screen_put_char(static_cast<std::uint8_t>(ch));
        }
    }

    // The working position at 0-based (x, y), as a write-out starts there.
    static void at(int x, int y) {
        Console.CursorColumn = x;
        Console.CursorRow = y;
        screen_load_cursor();
    }

    static std::string row(int y) {
        std::string text = model::console_row(y);
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
};

// The set-1 scan code of a letter key (US layout); 0x39 for the rest.
inline std::uint16_t scan_of(char ch) {
    static constexpr std::uint8_t Letters[26] = {
        30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
        49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    if (ch >= 'a' && ch <= 'z') {
        return Letters[ch - 'a'];
    }
    if (ch >= 'A' && ch <= 'Z') {
        return Letters[ch - 'A'];
    }
    return 0x39;
}

// Key events as a Windows console gives them.
inline void type(char ch, std::uint32_t state = 0) {
    const auto upper = static_cast<std::uint16_t>(
        ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    model::push_key(upper, scan_of(ch), static_cast<std::uint8_t>(ch), state);
}

inline void type_text(const std::string& text) {
    for (char ch : text) {
        type(ch);
    }
}

struct Key {
    std::uint16_t vk;
    std::uint16_t scan;
    std::uint8_t ch;
    std::uint32_t state;
};

inline constexpr Key Enter = {0x0D, 28, 13, 0};
inline constexpr Key KeypadEnter = {0x0D, 28, 13, EnhancedKey};
inline constexpr Key Backspace = {0x08, 14, 8, 0};
inline constexpr Key Escape = {0x1B, 1, 27, 0};
inline constexpr Key Home = {0x24, 71, 0, EnhancedKey};
inline constexpr Key End = {0x23, 79, 0, EnhancedKey};
inline constexpr Key Left = {0x25, 75, 0, EnhancedKey};
inline constexpr Key Right = {0x27, 77, 0, EnhancedKey};
inline constexpr Key Up = {0x26, 72, 0, EnhancedKey};
inline constexpr Key Delete = {0x2E, 83, 0, EnhancedKey};
inline constexpr Key F1 = {0x70, 59, 0, 0};
inline constexpr Key CtrlS = {'S', 31, 19, LeftCtrlPressed};
inline constexpr Key CtrlY = {'Y', 21, 25, LeftCtrlPressed};
inline constexpr Key CtrlZ = {'Z', 44, 26, LeftCtrlPressed};
inline constexpr Key CtrlG = {'G', 34, 7, LeftCtrlPressed};
inline constexpr Key CtrlJ = {'J', 36, 10, LeftCtrlPressed};
// Wine delivers these two for Enter: its keypad Enter, and a bare LF (an
// Enter typed ahead that the terminal turned into LF).
inline constexpr Key WineKeypadEnter = {0x0D, 0x1C, 10, LeftCtrlPressed};
inline constexpr Key BareLineFeed = {0, 0, 10, 0};
// A key Wine cannot decode (tmux's Home and End) still gives a press.
inline constexpr Key NoKey = {0, 0, 0, 0};
// A key that names only its key code: one the keyboard layout cannot map
// (Wine's console window gives 0xFC for it), or a key put into the queue by
// its key code alone.
inline constexpr Key UnmappedKey = {0xFC, 0, 0, 0};

inline void press(const Key& key) {
    model::push_key(key.vk, key.scan, key.ch, key.state);
}

// The console goes away once the queued events are used up: the first poll
// of the line editor that would find the queue empty fails. Every event
// costs one poll, and poll 1 is the editor's own test that standard input
// is a console.
inline void lose_console_input() {
    model::inject_fault(model::Op::GetNumberOfConsoleInputEvents,
                        model::events_left() + 2, ErrorInvalidHandle);
}

}  // namespace console_test

// A console in the model, and the program's run-time started on it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    static void make_console(ConsoleCoord cursor, int width = Width,
                             int height = Height) {
        test_support::make_world();
        model::set_console(width, height, cursor, Attribute);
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

// The scan code of a letter key; the space bar's for the rest.
inline std::uint16_t scan_of(char ch) {
    if (ch >= 'a' && ch <= 'z') {
        return LetterScanCodes[ch - 'a'];
    }
    if (ch >= 'A' && ch <= 'Z') {
        return LetterScanCodes[ch - 'A'];
    }
    return ScanSpace;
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

inline constexpr Key Enter = {VkReturn, ScanEnter, 13, 0};
inline constexpr Key KeypadEnter = {VkReturn, ScanEnter, 13, EnhancedKey};
inline constexpr Key Backspace = {VkBack, ScanBackspace, 8, 0};
inline constexpr Key Escape = {VkEscape, ScanEscape, 27, 0};
inline constexpr Key Home = {VkHome, ScanHome, 0, EnhancedKey};
inline constexpr Key End = {VkEnd, ScanEnd, 0, EnhancedKey};
inline constexpr Key Left = {VkLeft, ScanLeft, 0, EnhancedKey};
inline constexpr Key Right = {VkRight, ScanRight, 0, EnhancedKey};
inline constexpr Key Up = {VkUp, ScanUp, 0, EnhancedKey};
inline constexpr Key Delete = {VkDelete, ScanDelete, 0, EnhancedKey};
inline constexpr Key F1 = {VkF1, ScanF1, 0, 0};

// Ctrl with a letter key.
constexpr Key ctrl(char letter) {
    return {static_cast<std::uint16_t>(letter - 'a' + 'A'),
            LetterScanCodes[letter - 'a'],
            static_cast<std::uint8_t>(letter - 'a' + 1), LeftCtrlPressed};
}

inline constexpr Key CtrlS = ctrl('s');
inline constexpr Key CtrlY = ctrl('y');
inline constexpr Key CtrlZ = ctrl('z');
inline constexpr Key CtrlG = ctrl('g');
inline constexpr Key CtrlJ = ctrl('j');
// Wine delivers these two for Enter: its keypad Enter, and a bare LF (an
// Enter typed ahead that the terminal turned into LF).
inline constexpr Key WineKeypadEnter = {VkReturn, ScanEnter, 10,
                                        LeftCtrlPressed};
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

// Alt held, keypad digits with Num Lock on, Alt released. The digits come
// without a character, except those typed with the right Alt in Wine's
// console window, which carry their digit.
inline void alt_code(const std::vector<int>& digits, bool right_alt = false) {
    const std::uint32_t alt = right_alt ? RightAltPressed : LeftAltPressed;
    const std::uint32_t side = right_alt ? EnhancedKey : 0;
    model::push_key_press(VkMenu, ScanAlt, 0, alt | side | NumLockOn);
    for (int digit : digits) {
        model::push_key(static_cast<std::uint16_t>(VkNumpad0 + digit),
                        KeypadDigitScanCodes[digit],
                        static_cast<std::uint8_t>(right_alt ? '0' + digit : 0),
                        alt | NumLockOn);
    }
    model::push_key_release(VkMenu, ScanAlt, 0, side | NumLockOn);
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

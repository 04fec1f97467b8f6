#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/console/glyphs.h"
#include "platform/posix/console/key_decoder.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"

namespace {

// --- The decoder ------------------------------------------------------------

struct Key {
    std::uint16_t vk;
    std::uint16_t scan;
    std::uint8_t character;
    std::uint32_t state;

    bool operator==(const Key&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Key& key) {
    char text[64];
    std::snprintf(text, sizeof text, "{vk %02X scan %02X char %02X state %X}",
                  key.vk, key.scan, key.character, key.state);
    return out << text;
}

Key key_of(const KeyEventRecord& record) {
    return {record.virtual_key_code, record.virtual_scan_code,
            static_cast<std::uint8_t>(record.character),
            record.control_key_state};
}

// A letter key: its key code is the letter in upper case.
Key letter_key(char name, std::uint8_t character, std::uint32_t state = 0) {
    return {static_cast<std::uint16_t>(name - 'a' + 'A'),
            LetterScanCodes[name - 'a'], character, state};
}

constexpr std::uint32_t Enh = EnhancedKey;
constexpr std::uint32_t Shift = ShiftPressed;
constexpr std::uint32_t Alt = LeftAltPressed;
constexpr std::uint32_t Ctrl = LeftCtrlPressed;

// ERROR_BROKEN_PIPE: what the console calls give once the terminal is gone.
constexpr OsError ErrorBrokenPipe = 109;

// Every key that `bytes` give when they come at once, and then after the
// pause that ends a waiting sequence.
std::vector<Key> decode_all(const std::string& bytes) {
    KeyDecoder decoder = {};
    std::vector<Key> keys;
    std::size_t fed = 0;
    std::uint64_t now = 1000;
    while (fed < bytes.size() || decoder.length > 0) {
        fed += key_decoder_feed(
            decoder, reinterpret_cast<const std::uint8_t*>(bytes.data()) + fed,
            static_cast<std::uint32_t>(bytes.size() - fed), now);
        for (Decoded decoded = key_decoder_next(decoder, now);
             decoded.kind != DecodedKind::Nothing;
             decoded = key_decoder_next(decoder, now)) {
            EXPECT_EQ(decoded.kind, DecodedKind::Key);
            EXPECT_EQ(decoded.key.key_down, 1);
            EXPECT_EQ(decoded.key.repeat_count, 1);
            keys.push_back(key_of(decoded.key));
        }
        if (fed == bytes.size()) {
            now += EscapeWaitMs;
        }
    }
    return keys;
}

struct DecodeCase {
    std::string bytes;
    std::vector<Key> keys;
};

TEST(ConsoleKeyDecoder, BytesAndSequencesGiveWindowsKeys) {
    const DecodeCase cases[] = {
        // Characters of the US layout.
        {"a", {letter_key('a', 'a')}},
        {"A", {letter_key('a', 'A', Shift)}},
        {"z", {letter_key('z', 'z')}},
        {"Z", {letter_key('z', 'Z', Shift)}},
        {"1", {{'1', DigitScanCodes[1], '1', 0}}},
        {"!", {{'1', DigitScanCodes[1], '!', Shift}}},
        {"0", {{'0', DigitScanCodes[0], '0', 0}}},
        {" ", {{VkSpace, ScanSpace, ' ', 0}}},
        {"/", {{VkOem2, ScanSlash, '/', 0}}},
        {"?", {{VkOem2, ScanSlash, '?', Shift}}},
        {"~", {{VkOem3, ScanBackquote, '~', Shift}}},
        {"\"", {{VkOem7, ScanQuote, '"', Shift}}},
        // Keys that give control characters.
        {"\r", {{VkReturn, ScanEnter, 0x0D, 0}}},
        {"\x7f", {{VkBack, ScanBackspace, 0x08, 0}}},
        {"\b", {{VkBack, ScanBackspace, 0x08, 0}}},
        {"\t", {{VkTab, ScanTab, 0x09, 0}}},
        {"\x1b", {{VkEscape, ScanEscape, 0x1B, 0}}},
        {"\x01", {letter_key('a', 0x01, Ctrl)}},
        {"\x13", {letter_key('s', 0x13, Ctrl)}},
        {"\x19", {letter_key('y', 0x19, Ctrl)}},
        {"\x1a", {letter_key('z', 0x1A, Ctrl)}},
        {"\x1c", {{VkOem5, ScanBackslash, 0x1C, Ctrl}}},
        {std::string("\0a", 2),  // Ctrl+Space
         {{VkSpace, ScanSpace, 0, Ctrl}, letter_key('a', 'a')}},
        {"\x1d\x1e\x1f",
         {{VkOem6, ScanRightBracket, 0x1D, Ctrl},
          {'6', DigitScanCodes[6], 0x1E, Ctrl | Shift},
          {VkOemMinus, ScanMinus, 0x1F, Ctrl | Shift}}},
        // Alt as an ESC before the key.
        {"\x1bx", {letter_key('x', 'x', Alt)}},
        {"\x1bX", {letter_key('x', 'X', Alt | Shift)}},
        {"\x1b\x7f", {{VkBack, ScanBackspace, 0x08, Alt}}},
        {"\x1b\x1b[A", {{VkUp, ScanUp, 0, Enh | Alt}}},
        {"\x1b\x1b",
         {{VkEscape, ScanEscape, 0x1B, 0}, {VkEscape, ScanEscape, 0x1B, 0}}},
        {"\x1b[", {{VkOem4, ScanLeftBracket, '[', Alt}}},
        {"\x1bO", {letter_key('o', 'O', Alt | Shift)}},
        // The cursor block.
        {"\x1b[A", {{VkUp, ScanUp, 0, Enh}}},
        {"\x1b[B", {{VkDown, ScanDown, 0, Enh}}},
        {"\x1b[C", {{VkRight, ScanRight, 0, Enh}}},
        {"\x1b[D", {{VkLeft, ScanLeft, 0, Enh}}},
        {"\x1b[H", {{VkHome, ScanHome, 0, Enh}}},
        {"\x1b[F", {{VkEnd, ScanEnd, 0, Enh}}},
        // Keypad 5 without Num Lock.
        {"\x1b[E", {{VkClear, ScanKeypad5, 0, 0}}},
        {"\x1bOA", {{VkUp, ScanUp, 0, Enh}}},
        {"\x1bOD", {{VkLeft, ScanLeft, 0, Enh}}},
        {"\x1bOH", {{VkHome, ScanHome, 0, Enh}}},
        {"\x1bOF", {{VkEnd, ScanEnd, 0, Enh}}},
        {"\x1b[1~", {{VkHome, ScanHome, 0, Enh}}},
        {"\x1b[2~", {{VkInsert, ScanInsert, 0, Enh}}},
        {"\x1b[3~", {{VkDelete, ScanDelete, 0, Enh}}},
        {"\x1b[4~", {{VkEnd, ScanEnd, 0, Enh}}},
        {"\x1b[5~", {{VkPrior, ScanPageUp, 0, Enh}}},
        {"\x1b[6~", {{VkNext, ScanPageDown, 0, Enh}}},
        {"\x1b[7~", {{VkHome, ScanHome, 0, Enh}}},
        {"\x1b[8~", {{VkEnd, ScanEnd, 0, Enh}}},
        // Function keys.
        {"\x1bOP", {{VkF1, ScanF1, 0, 0}}},
        {"\x1bOQ", {{VkF2, ScanF2, 0, 0}}},
        {"\x1bOR", {{VkF3, ScanF3, 0, 0}}},
        {"\x1bOS", {{VkF4, ScanF4, 0, 0}}},
        {"\x1b[11~", {{VkF1, ScanF1, 0, 0}}},
        {"\x1b[14~", {{VkF4, ScanF4, 0, 0}}},
        {"\x1b[15~", {{VkF5, ScanF5, 0, 0}}},
        {"\x1b[17~", {{VkF6, ScanF6, 0, 0}}},
        {"\x1b[18~", {{VkF7, ScanF7, 0, 0}}},
        {"\x1b[19~", {{VkF8, ScanF8, 0, 0}}},
        {"\x1b[20~", {{VkF9, ScanF9, 0, 0}}},
        {"\x1b[21~", {{VkF10, ScanF10, 0, 0}}},
        {"\x1b[23~", {{VkF11, ScanF11, 0, 0}}},
        {"\x1b[24~", {{VkF12, ScanF12, 0, 0}}},
        {"\x1b[[A", {{VkF1, ScanF1, 0, 0}}},
        {"\x1b[[E", {{VkF5, ScanF5, 0, 0}}},
        {"\x1b[[F"
         "b",
         {letter_key('b', 'b')}},
        {"\x1b[[ b", {letter_key('b', 'b')}},
        {"\x1b[[\x7f", {{VkBack, ScanBackspace, 0x08, 0}}},
        {"\x1b[[\x1f", {{VkOemMinus, ScanMinus, 0x1F, Ctrl | Shift}}},
        {"\x1b[[~b", {letter_key('b', 'b')}},
        {"\x1b[[A\x1b[",
         {{VkF1, ScanF1, 0, 0}, {VkOem4, ScanLeftBracket, '[', Alt}}},
        // xterm modifiers.
        {"\x1b[1;2A", {{VkUp, ScanUp, 0, Enh | Shift}}},
        {"\x1b[1;5D", {{VkLeft, ScanLeft, 0, Enh | Ctrl}}},
        {"\x1b[1;3H", {{VkHome, ScanHome, 0, Enh | Alt}}},
        {"\x1b[1;8C", {{VkRight, ScanRight, 0, Enh | Shift | Alt | Ctrl}}},
        {"\x1b[3;5~", {{VkDelete, ScanDelete, 0, Enh | Ctrl}}},
        {"\x1b[1;6P", {{VkF1, ScanF1, 0, Shift | Ctrl}}},
        {"\x1b[1;2R", {{VkF3, ScanF3, 0, Shift}}},
        {"\x1b[15;3~", {{VkF5, ScanF5, 0, Alt}}},
        {"\x1b[24;2~", {{VkF12, ScanF12, 0, Shift}}},
        {"\x1b[Z", {{VkTab, ScanTab, 0x09, Shift}}},
        // The keypad in application mode.
        {"\x1bOM", {{VkReturn, ScanEnter, 0x0D, Enh}}},
        {"\x1bOp", {{VkNumpad0, KeypadDigitScanCodes[0], '0', 0}}},
        {"\x1bOq", {{VkNumpad0 + 1, KeypadDigitScanCodes[1], '1', 0}}},
        {"\x1bOt", {{VkNumpad0 + 4, KeypadDigitScanCodes[4], '4', 0}}},
        {"\x1bOu", {{VkNumpad0 + 5, KeypadDigitScanCodes[5], '5', 0}}},
        {"\x1bOy", {{VkNumpad0 + 9, KeypadDigitScanCodes[9], '9', 0}}},
        {"\x1bOj", {{VkMultiply, ScanKeypadMultiply, '*', 0}}},
        {"\x1bOo", {{VkDivide, ScanSlash, '/', Enh}}},
        {"\x1bOr", {{VkNumpad0 + 2, KeypadDigitScanCodes[2], '2', 0}}},
        {"\x1bOs", {{VkNumpad0 + 3, KeypadDigitScanCodes[3], '3', 0}}},
        {"\x1bOv", {{VkNumpad0 + 6, KeypadDigitScanCodes[6], '6', 0}}},
        {"\x1bOw", {{VkNumpad0 + 7, KeypadDigitScanCodes[7], '7', 0}}},
        {"\x1bOk", {{VkAdd, ScanKeypadPlus, '+', 0}}},
        {"\x1bOm", {{VkSubtract, ScanKeypadMinus, '-', 0}}},
        {"\x1bOn", {{VkDecimal, ScanDelete, '.', 0}}},
        // SS3 with a modifier, as some terminals send F1 to F4.
        {"\x1bO2P", {{VkF1, ScanF1, 0, Shift}}},
        {"\x1bO10P", {{VkF1, ScanF1, 0, Shift | Alt}}},
        {"\x1bO9P", {{VkF1, ScanF1, 0, Alt}}},
        // SS3 cut short after a longer one.
        {"\x1bO12P\x1bO",
         {{VkF1, ScanF1, 0, Shift | Alt}, letter_key('o', 'O', Alt | Shift)}},
        // The final bytes of SS3 run from 0x40 to 0x7E; another byte ends
        // the sequence before it.
        {"\x1bO@", {}},
        {"\x1bO~", {}},
        {"\x1bO?", {{VkOem2, ScanSlash, '?', Shift}}},
        {"\x1bO\x7f", {{VkBack, ScanBackspace, 0x08, 0}}},
        {"\x1bO\x01", {letter_key('a', 0x01, Ctrl)}},
        // UTF-8: the code page byte, or '?' for a character it lacks.
        {"\xc3\xa9", {{0, 0, 0x82, 0}}},
        {"\xc3\x87", {{0, 0, 0x80, 0}}},
        {"\xe2\x96\x88", {{0, 0, 0xDB, 0}}},
        {"\xc2\xa0", {{0, 0, 0xFF, 0}}},
        {"\xe2\x82\xac", {{0, 0, '?', 0}}},
        // The first and last characters of each length.
        {"\xdf\xbf", {{0, 0, '?', 0}}},
        {"\xe0\xa0\x80", {{0, 0, '?', 0}}},
        {"\xe1\x80\x80", {{0, 0, '?', 0}}},
        {"\xef\xbf\xbd", {{0, 0, '?', 0}}},
        {"\xf1\x80\x80\x80", {{0, 0, '?', 0}}},
        {"\xf4\x8f\xbf\xbf", {{0, 0, '?', 0}}},
        // Values that no character of that length may have.
        {"\xe0\x9f\xbf"
         "a",
         {letter_key('a', 'a')}},
        {"\xf0\x8f\xbf\xbf"
         "a",
         {letter_key('a', 'a')}},
        {"\xf0\x90\x80\x80", {{0, 0, '?', 0}}},
        {"\xf4\x90\x80\x80"
         "a",
         {letter_key('a', 'a')}},
        // U+D7FF, the surrogates U+D800 and U+DFFF, U+E000.
        {"\xed\x9f\xbf\xed\xa0\x80\xed\xbf\xbf\xee\x80\x80",
         {{0, 0, '?', 0}, {0, 0, '?', 0}}},
        // The glyph of 0x7F: only the upper half is typed as glyphs.
        {"\xe2\x8c\x82", {{0, 0, '?', 0}}},
        {"\xf0\x9f\x98\x80x", {{0, 0, '?', 0}, letter_key('x', 'x')}},
        {"\xe4\xb8\xad", {{0, 0, '?', 0}}},
        {"\xe2\x82\xac\xc3\xa9", {{0, 0, '?', 0}, {0, 0, 0x82, 0}}},
        {"\x1b\xc3\xa9", {{0, 0, 0x82, Alt}}},
        {"\x1b\xe2\x82\xac", {{0, 0, '?', Alt}}},
        // Enter that the terminal turned into a line feed before raw mode.
        {"\n", {letter_key('j', 0x0A, Ctrl)}},
        {"ab\n",
         {letter_key('a', 'a'), letter_key('b', 'b'),
          letter_key('j', 0x0A, Ctrl)}},
        // ESC [ broken off by a new sequence.
        {"\x1b[\x1b[B",
         {{VkOem4, ScanLeftBracket, '[', Alt}, {VkDown, ScanDown, 0, Enh}}},
        // What makes no key is dropped, and what follows still counts.
        {"\x80"
         "a",
         {letter_key('a', 'a')}},
        {"\xc3"
         "a",
         {letter_key('a', 'a')}},
        {"\xc1\x81"
         "a",
         {letter_key('a', 'a')}},
        {"\xe0\x80\x80"
         "a",
         {letter_key('a', 'a')}},
        {"\x1b[?1;2c"
         "b",
         {letter_key('b', 'b')}},
        {"\x1b[200~"
         "b",
         {letter_key('b', 'b')}},
        {"\x1b[?A"
         "b",
         {letter_key('b', 'b')}},
        {"\x1b[2A"
         "b",
         {letter_key('b', 'b')}},
        {"\x1b[1;2;3A"
         "b",
         {letter_key('b', 'b')}},
        {"\x1b[@b", {letter_key('b', 'b')}},
        {"\x1b[\x7f", {{VkBack, ScanBackspace, 0x08, 0}}},
        {"\x1b[\x1f", {{VkOemMinus, ScanMinus, 0x1F, Ctrl | Shift}}},
        {"\x1b[ Ab", {letter_key('b', 'b')}},
        {"\x1b[ 0A",
         {{'0', DigitScanCodes[0], '0', 0}, letter_key('a', 'A', Shift)}},
        // A byte out of order ends the sequence.
        {"\x1b[/1A",
         {{'1', DigitScanCodes[1], '1', 0}, letter_key('a', 'A', Shift)}},
        // A sequence cut short after a longer one: what the longer one left
        // in the buffer does not count.
        {"\x1b[11~\x1b[1", {{VkF1, ScanF1, 0, 0}}},
        {"\x1b[1!p\x1b[1", {}},
        {"\x1b[1;1;1;1;1~"
         "b",
         {letter_key('b', 'b')}},
        {"\x1b[3;5;1;1~", {{VkDelete, ScanDelete, 0, Enh | Ctrl}}},
        {"\x1b[99~"
         "b",
         {letter_key('b', 'b')}},
        {"\x1b[12;40R"
         "b",
         {letter_key('b', 'b')}},
        {"\x1bOx", {{VkNumpad0 + 8, KeypadDigitScanCodes[8], '8', 0}}},
        {"\x1b[1;5", {}},
        // A sequence that fills the buffer is dropped without a wait.
        {"\x1b[" + std::string(62, '1') + "b", {letter_key('b', 'b')}},
        {"\x1b[1\x01", {letter_key('a', 0x01, Ctrl)}},
        // Several keys in one read.
        {"ab\x1b[Ac\r",
         {letter_key('a', 'a'),
          letter_key('b', 'b'),
          {VkUp, ScanUp, 0, Enh},
          letter_key('c', 'c'),
          {VkReturn, ScanEnter, 0x0D, 0}}},
        {"\x1b\x1bOP", {{VkF1, ScanF1, 0, Alt}}},
    };
    for (const DecodeCase& c : cases) {
        const std::string& bytes = c.bytes;
        std::string shown;
        for (unsigned char byte : bytes) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X ", byte);
            shown += hex;
        }
        EXPECT_EQ(decode_all(bytes), c.keys) << shown;
    }
}

TEST(ConsoleKeyDecoder, StartOfASequenceWaitsForItsRest) {
    KeyDecoder decoder = {};
    const std::uint8_t esc = 0x1B;
    key_decoder_feed(decoder, &esc, 1, 100);
    EXPECT_TRUE(key_decoder_waits(decoder));
    EXPECT_EQ(key_decoder_next(decoder, 100).kind, DecodedKind::Nothing);
    EXPECT_EQ(key_decoder_next(decoder, 100 + EscapeWaitMs - 1).kind,
              DecodedKind::Nothing);
    // The rest comes late in the wait: the wait counts from the last byte.
    const std::uint8_t bracket = '[';
    key_decoder_feed(decoder, &bracket, 1, 125);
    EXPECT_EQ(key_decoder_next(decoder, 150).kind, DecodedKind::Nothing);
    const std::uint8_t letter = 'B';
    key_decoder_feed(decoder, &letter, 1, 150);
    Decoded decoded = key_decoder_next(decoder, 150);
    ASSERT_EQ(decoded.kind, DecodedKind::Key);
    EXPECT_EQ(key_of(decoded.key), (Key{VkDown, ScanDown, 0, Enh}));
    EXPECT_FALSE(key_decoder_waits(decoder));

    // A lone ESC is the Esc key once the wait is over.
    key_decoder_feed(decoder, &esc, 1, 200);
    decoded = key_decoder_next(decoder, 200 + EscapeWaitMs);
    ASSERT_EQ(decoded.kind, DecodedKind::Key);
    EXPECT_EQ(key_of(decoded.key), (Key{VkEscape, ScanEscape, 0x1B, 0}));

    // A sequence cut short is dropped; the next byte is a key of its own.
    const std::uint8_t partial[] = {0x1B, '[', '1', ';'};
    key_decoder_feed(decoder, partial, sizeof partial, 300);
    EXPECT_EQ(key_decoder_next(decoder, 300 + EscapeWaitMs).kind,
              DecodedKind::Nothing);
    EXPECT_EQ(decoder.length, 0u);
    key_decoder_feed(decoder, &letter, 1, 400);
    decoded = key_decoder_next(decoder, 400);
    ASSERT_EQ(decoded.kind, DecodedKind::Key);
    EXPECT_EQ(key_of(decoded.key), (letter_key('b', 'B', Shift)));

    // The Linux console's F1, ESC [ [ A, waits after its second bracket.
    const std::uint8_t linux_start[] = {0x1B, '[', '['};
    key_decoder_feed(decoder, linux_start, sizeof linux_start, 500);
    EXPECT_EQ(key_decoder_next(decoder, 500).kind, DecodedKind::Nothing);
    const std::uint8_t linux_letter = 'A';
    key_decoder_feed(decoder, &linux_letter, 1, 510);
    decoded = key_decoder_next(decoder, 510);
    ASSERT_EQ(decoded.kind, DecodedKind::Key);
    EXPECT_EQ(key_of(decoded.key), (Key{VkF1, ScanF1, 0, 0}));

    // Alt with a cursor key, ESC ESC [ A, waits after each of its bytes; in
    // a decoder of its own, so that no byte of the cases above lies behind.
    KeyDecoder fresh = {};
    const std::uint8_t alt_up[] = {0x1B, 0x1B, '[', 'A'};
    for (std::uint64_t i = 0; i < 3; ++i) {
        key_decoder_feed(fresh, &alt_up[i], 1, 600 + i);
        EXPECT_EQ(key_decoder_next(fresh, 600 + i).kind, DecodedKind::Nothing)
            << i;
    }
    key_decoder_feed(fresh, &alt_up[3], 1, 610);
    decoded = key_decoder_next(fresh, 610);
    ASSERT_EQ(decoded.kind, DecodedKind::Key);
    EXPECT_EQ(key_of(decoded.key), (Key{VkUp, ScanUp, 0, Enh | Alt}));

    // Alt with a character of two bytes, its last byte late.
    const std::uint8_t alt_e[] = {0x1B, 0xC3, 0xA9};
    key_decoder_feed(decoder, alt_e, 2, 700);
    EXPECT_EQ(key_decoder_next(decoder, 700).kind, DecodedKind::Nothing);
    key_decoder_feed(decoder, &alt_e[2], 1, 710);
    decoded = key_decoder_next(decoder, 710);
    ASSERT_EQ(decoded.kind, DecodedKind::Key);
    EXPECT_EQ(key_of(decoded.key), (Key{0, 0, 0x82, Alt}));
}

TEST(ConsoleKeyDecoder, ExpectedCursorReportIsNoKey) {
    KeyDecoder decoder = {};
    decoder.awaiting_report = true;
    const std::string bytes = "a\x1b[12;40Rb\x1b[1;2R";
    key_decoder_feed(decoder,
                     reinterpret_cast<const std::uint8_t*>(bytes.data()),
                     static_cast<std::uint32_t>(bytes.size()), 10);
    Decoded decoded = key_decoder_next(decoder, 10);
    ASSERT_EQ(decoded.kind, DecodedKind::Key);
    EXPECT_EQ(decoded.key.character, 'a');
    decoded = key_decoder_next(decoder, 10);
    ASSERT_EQ(decoded.kind, DecodedKind::Report);
    EXPECT_EQ(decoded.row, 12);
    EXPECT_EQ(decoded.column, 40);
    EXPECT_FALSE(decoder.awaiting_report);
    decoded = key_decoder_next(decoder, 10);
    ASSERT_EQ(decoded.kind, DecodedKind::Key);
    EXPECT_EQ(decoded.key.character, 'b');
    // Once the report is in, the same form is Shift+F3 again.
    decoded = key_decoder_next(decoder, 10);
    ASSERT_EQ(decoded.kind, DecodedKind::Key);
    EXPECT_EQ(key_of(decoded.key), (Key{VkF3, ScanF3, 0, Shift}));
}

// What the decoder gives while a cursor position report is awaited: keys,
// and the report as row;column.
struct Event {
    DecodedKind kind;
    Key key;
    std::uint16_t row;
    std::uint16_t column;

    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Event& event) {
    if (event.kind == DecodedKind::Report) {
        return out << "{report " << event.row << ";" << event.column << "}";
    }
    return out << event.key;
}

Event key_event(Key key) {
    return {DecodedKind::Key, key, 0, 0};
}

Event report_event(std::uint16_t row, std::uint16_t column) {
    return {DecodedKind::Report, {}, row, column};
}

std::vector<Event> decode_awaiting_report(const std::string& bytes) {
    KeyDecoder decoder = {};
    decoder.awaiting_report = true;
    std::vector<Event> events;
    key_decoder_feed(decoder,
                     reinterpret_cast<const std::uint8_t*>(bytes.data()),
                     static_cast<std::uint32_t>(bytes.size()), 1000);
    for (const std::uint64_t now : {std::uint64_t{1000}, 1000 + EscapeWaitMs}) {
        for (Decoded decoded = key_decoder_next(decoder, now);
             decoded.kind != DecodedKind::Nothing;
             decoded = key_decoder_next(decoder, now)) {
            events.push_back(decoded.kind == DecodedKind::Report
                                 ? report_event(decoded.row, decoded.column)
                                 : key_event(key_of(decoded.key)));
        }
    }
    return events;
}

TEST(ConsoleKeyDecoder, CursorReportBehindTypedAheadKeysIsTheReport) {
    const struct {
        const char* bytes;
        std::vector<Event> events;
    } cases[] = {
        {"a\n\x1b[5;10R",
         {key_event(letter_key('a', 'a')),
          key_event(letter_key('j', 0x0A, Ctrl)), report_event(5, 10)}},
        {"\r\x1b[7;7R",
         {key_event({VkReturn, ScanEnter, 0x0D, 0}), report_event(7, 7)}},
        // A lone Esc right before the report is the Esc key, not Alt.
        {"\x1b\x1b[5;10R",
         {key_event({VkEscape, ScanEscape, 0x1B, 0}), report_event(5, 10)}},
        {"x\x1b\x1b[1;1Ry",
         {key_event(letter_key('x', 'x')),
          key_event({VkEscape, ScanEscape, 0x1B, 0}), report_event(1, 1),
          key_event(letter_key('y', 'y'))}},
        {"\x1b[\x1b[3;1R",
         {key_event({VkOem4, ScanLeftBracket, '[', Alt}), report_event(3, 1)}},
        {"\x1bx\x1b[2;2R",
         {key_event(letter_key('x', 'x', Alt)), report_event(2, 2)}},
        {"\x1b[1;5A\x1b[24;80R",
         {key_event({VkUp, ScanUp, 0, Enh | Ctrl}), report_event(24, 80)}},
        {"\xe2\x82\xac\x1b[5;10R",
         {key_event({0, 0, '?', 0}), report_event(5, 10)}},
        // Alt with a key sequence stays one key.
        {"\x1b\x1b[B\x1b[9;9R",
         {key_event({VkDown, ScanDown, 0, Enh | Alt}), report_event(9, 9)}},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (unsigned char byte : std::string(c.bytes)) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X ", byte);
            shown += hex;
        }
        EXPECT_EQ(decode_awaiting_report(c.bytes), c.events) << shown;
    }
}

TEST(ConsoleKeyDecoder, LongPasteIsTakenAsRoomAllows) {
    std::string pasted;
    for (int i = 0; i < 300; ++i) {
        pasted += static_cast<char>('a' + i % 26);
        if (i % 50 == 49) {
            pasted += "\x1b[D";
        }
    }
    KeyDecoder decoder = {};
    std::size_t fed = 0;
    std::string typed;
    int lefts = 0;
    while (fed < pasted.size() || decoder.length > 0) {
        const std::uint32_t room = key_decoder_room(decoder);
        const std::uint32_t taken = key_decoder_feed(
            decoder, reinterpret_cast<const std::uint8_t*>(pasted.data()) + fed,
            static_cast<std::uint32_t>(pasted.size() - fed), 5);
        ASSERT_LE(taken, room);
        fed += taken;
        // Take only a few keys at a time, as a full event queue would.
        for (int i = 0; i < 7; ++i) {
            const Decoded decoded = key_decoder_next(decoder, 5);
            if (decoded.kind == DecodedKind::Nothing) {
                break;
            }
            if (decoded.key.character != 0) {
                typed += static_cast<char>(decoded.key.character);
            } else {
                EXPECT_EQ(decoded.key.virtual_key_code, VkLeft);
                ++lefts;
            }
        }
    }
    std::string letters;
    for (int i = 0; i < 300; ++i) {
        letters += static_cast<char>('a' + i % 26);
    }
    EXPECT_EQ(typed, letters);
    EXPECT_EQ(lefts, 6);
}

// --- Glyphs and colours -----------------------------------------------------

std::string glyph(std::uint8_t byte) {
    char bytes[3];
    return std::string(bytes, glyph_utf8(byte, bytes));
}

TEST(ConsoleGlyphs, BytesShowAsCodePage437) {
    const struct {
        std::uint8_t byte;
        const char* utf8;
    } cases[] = {
        {0x01, "\u263A"}, {0x82, "\u00E9"}, {0xDB, "\u2588"}, {0x7F, "\u2302"},
        {0x20, " "},      {0x41, "A"},      {0x00, " "},      {0x0D, "\u266A"},
        {0x1B, "\u2190"}, {0xB3, "\u2502"}, {0xE1, "\u00DF"}, {0xFF, "\u00A0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(glyph(c.byte), c.utf8) << int{c.byte};
    }
}

TEST(ConsoleGlyphs, TypedGlyphsOfTheUpperHalfGiveTheirBytes) {
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const std::vector<Key> keys =
            decode_all(glyph(static_cast<std::uint8_t>(byte)));
        ASSERT_EQ(keys.size(), 1u) << byte;
        EXPECT_EQ(keys[0], (Key{0, 0, static_cast<std::uint8_t>(byte), 0}));
    }
}

// --- Handles that are no terminal -------------------------------------------

TEST(ConsoleHandles, FilesAndPipesAreNoConsole) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    char path[] = "/tmp/posix_console_XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    unlink(path);
    for (const int descriptor : {ends[0], ends[1], file}) {
        const auto handle = static_cast<OsHandle>(descriptor);
        ConsoleScreenBufferInfo info = {};
        EXPECT_FALSE(os_get_console_screen_buffer_info(handle, &info));
        EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
        const ConsoleCell cell = {'x', 7};
        ConsoleRect region = {0, 0, 0, 0};
        EXPECT_FALSE(
            os_write_console_output(handle, &cell, {1, 1}, {0, 0}, &region));
        EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
        EXPECT_FALSE(os_set_console_cursor_position(handle, {0, 0}));
        EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
        std::uint32_t count = 5;
        EXPECT_FALSE(os_get_number_of_console_input_events(handle, &count));
        EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
        InputRecord record = {};
        EXPECT_FALSE(os_read_console_input(handle, &record, 1, &count));
        EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
        EXPECT_EQ(count, 0u);
    }
    // Without a terminal the pause is a sleep of the time asked for.
    const auto start = std::chrono::steady_clock::now();
    os_pause_for_input(static_cast<OsHandle>(ends[0]), 30);
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(29));
    close(ends[0]);
    close(ends[1]);
    close(file);
}

// --- On a pseudo-terminal ---------------------------------------------------
// The child makes the console calls with the pty's slave as its controlling
// terminal and as standard input, output and error; it reports through a
// pipe and waits on another until the test lets it go on.

using std::chrono::milliseconds;
using test_support::Child;
using test_support::ChildPlan;
using test_support::ChildResult;
using test_support::describe;
using test_support::Session;
using test_support::SideChannels;
using test_support::Stream;

using ChildBody = std::function<int(SideChannels pipes)>;

// How long the test waits for one report of the child.
constexpr milliseconds ReportWait{5000};

void report_bytes(SideChannels pipes, const void* data, std::size_t size) {
    if (write(pipes.report, data, size) != static_cast<ssize_t>(size)) {
        _exit(90);
    }
}

// Blocks until the parent writes a byte or closes its end.
void wait_for_go(SideChannels pipes) {
    char byte;
    while (read(pipes.go, &byte, 1) < 0 && errno == EINTR) {
    }
}

// Whether the parent has written a byte or closed its end yet. A signal
// that interrupts the look is no go: the stops of these tests come at any
// moment.
bool let_go_yet(SideChannels pipes) {
    pollfd go = {pipes.go, POLLIN, 0};
    return poll(&go, 1, 0) > 0;
}

std::uint64_t now_ms() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
}

// The body leaves as the program does, through os_exit_process, which puts
// the terminal's modes back.
ChildPlan console_child(ChildBody body) {
    ChildPlan plan;
    plan.body = [body = std::move(body)](SideChannels pipes) -> int {
        os_exit_process(static_cast<std::uint32_t>(body(pipes)));
    };
    plan.side_channels = true;
    plan.timeout = std::chrono::seconds(20);
    return plan;
}

// A child on a new pty, in a session of its own. The terminal sends
// `cursor_answer` for each cursor position request, or never answers when
// it is empty.
ChildPlan on_pty(ChildBody body, std::string cursor_answer = "",
                 unsigned short columns = 80, unsigned short rows = 24) {
    ChildPlan plan = console_child(std::move(body));
    plan.session = Session::OwnTerminal;
    plan.input = Stream::Terminal;
    plan.output = Stream::Terminal;
    plan.error = Stream::Terminal;
    plan.columns = columns;
    plan.rows = rows;
    plan.cursor_answer = std::move(cursor_answer);
    return plan;
}

termios modes(const Child& child) {
    const std::optional<termios> current = child.terminal_modes();
    EXPECT_TRUE(current.has_value());
    return current.value_or(termios{});
}

void expect_raw(const termios& modes, const termios& original) {
    EXPECT_EQ(modes.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_NE(modes.c_lflag & ISIG, 0u);
    EXPECT_EQ(modes.c_iflag & (IXON | ICRNL), 0u);
    EXPECT_NE(modes.c_oflag & OPOST, 0u);
    EXPECT_EQ(modes.c_cc[VSUSP], _POSIX_VDISABLE);
    EXPECT_EQ(modes.c_cc[VQUIT], _POSIX_VDISABLE);
    EXPECT_EQ(modes.c_cc[VINTR], original.c_cc[VINTR]);
}

void expect_restored(const termios& modes, const termios& original) {
    EXPECT_EQ(modes.c_lflag, original.c_lflag);
    EXPECT_EQ(modes.c_iflag, original.c_iflag);
    EXPECT_EQ(modes.c_oflag, original.c_oflag);
    EXPECT_EQ(std::memcmp(modes.c_cc, original.c_cc, sizeof modes.c_cc), 0);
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
    report_bytes(pipes, &result, sizeof result);
    wait_for_go(pipes);
    return 0;
}

TEST(ConsoleOnPty, BufferInfoIsTheTerminalSizeAndReportedCursor) {
    Child child(on_pty(report_buffer_info, "\x1b[5;10R", 100, 30));
    InfoReport result = {};
    ASSERT_TRUE(child.read_report(&result, sizeof result, ReportWait));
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
    EXPECT_EQ(describe(child.finish()), "exit 0");
    EXPECT_NE(child.terminal().find("\x1b[6n"), std::string::npos);
}

// A terminal that tells no size is 80 by 25; a reported place beyond the
// screen is its last column or row.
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
    };
    for (const auto& c : cases) {
        Child child(on_pty(report_buffer_info, c.report, c.columns, c.rows));
        InfoReport result = {};
        ASSERT_TRUE(child.read_report(&result, sizeof result, ReportWait));
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.info.size.x, c.size.x) << c.columns;
        EXPECT_EQ(result.info.size.y, c.size.y) << c.rows;
        EXPECT_EQ(result.info.cursor_position.x, c.cursor.x) << c.report;
        EXPECT_EQ(result.info.cursor_position.y, c.cursor.y) << c.report;
        EXPECT_EQ(describe(child.finish()), "exit 0");
    }
}

// No answer: the cursor is at 0,0 after the short wait, and the answer that
// comes late is no key.
int report_info_then_keys(SideChannels pipes) {
    report_buffer_info(pipes);
    InputRecord records[2] = {};
    std::uint32_t count = 0;
    std::uint32_t taken = 0;
    while (taken < 2) {
        if (!os_read_console_input(0, records + taken, 2 - taken, &count)) {
            return 3;
        }
        taken += count;
    }
    report_bytes(pipes, records, sizeof records);
    return 0;
}

TEST(ConsoleOnPty, SilentTerminalGivesCursorZeroAndLateReportIsDropped) {
    Child child(on_pty(report_info_then_keys));
    InfoReport result = {};
    ASSERT_TRUE(child.read_report(&result, sizeof result, ReportWait));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.info.cursor_position.x, 0);
    EXPECT_EQ(result.info.cursor_position.y, 0);
    EXPECT_GE(result.elapsed_ms, 150u);
    EXPECT_LT(result.elapsed_ms, 1000u);
    EXPECT_TRUE(child.type("\x1b[7;3Ra"));
    child.let_go();
    InputRecord records[2] = {};
    ASSERT_TRUE(child.read_report(records, sizeof records, ReportWait));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(records[i].event_type, KeyEvent);
        EXPECT_EQ(records[i].event.key.key_down, i == 0 ? 1 : 0);
        EXPECT_EQ(key_of(records[i].event.key), (letter_key('a', 'a')));
        EXPECT_EQ(records[i].event.key.repeat_count, 1);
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
    report_bytes(pipes, results.data(), results.size() * sizeof(CallResult));
    return 0;
}

TEST(ConsoleOnPty, CellsScrollsAndCursorBecomeTerminalSequences) {
    Child child(on_pty(draw_and_scroll, "\x1b[1;1R", 80, 24));
    CallResult results[37] = {};
    ASSERT_TRUE(child.read_report(results, sizeof results, ReportWait));
    ASSERT_EQ(describe(child.finish()), "exit 0");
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

    const std::size_t first = child.terminal().find('|');
    const std::size_t last = child.terminal().rfind('|');
    ASSERT_NE(first, std::string::npos);
    // Before the calls: the keypad mode and the cursor position request,
    // nothing else.
    EXPECT_EQ(child.terminal().substr(0, first), "\x1b=\x1b[6n");
    const std::string calls = child.terminal().substr(first, last + 1 - first);
    // The keypad mode goes back at the exit; the colours were never changed.
    EXPECT_EQ(child.terminal().substr(last + 1), "\x1b>");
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

// The child uses the console, waits, and leaves by the way the test names.
enum class WayOut { ExitProcess, Exit, Fault, Pause };

std::int32_t passing_filter(FaultPointers*) {
    return FaultContinueSearch;
}

int use_console_then_leave(SideChannels pipes, WayOut way) {
    if (way == WayOut::Fault) {
        os_set_unhandled_exception_filter(passing_filter);
    }
    std::uint32_t count = 0;
    const bool ok = os_get_number_of_console_input_events(0, &count);
    report_bytes(pipes, &ok, sizeof ok);
    if (way == WayOut::Pause) {
        for (;;) {
            os_pause_for_input(0, 10);
            os_get_number_of_console_input_events(0, &count);
        }
    }
    wait_for_go(pipes);
    switch (way) {
        case WayOut::Exit:
            std::exit(7);
        case WayOut::Fault:
            asm volatile("int3");
            return 8;
        default:
            return 5;
    }
}

TEST(ConsoleOnPty, RawModeWhileInUseAndTerminalRestoredOnEveryWayOut) {
    const struct {
        const char* name;
        WayOut way;
        int signal;  // sent by the test, 0 for none
        const char* typed;
        int exit_code;
        int killed_by;
        bool signals_off;  // the terminal sends no signals before the run
    } cases[] = {
        {"os_exit_process", WayOut::ExitProcess, 0, nullptr, 5, 0, false},
        {"exit", WayOut::Exit, 0, nullptr, 7, 0, false},
        {"fault passed on", WayOut::Fault, 0, nullptr, -1, SIGTRAP, false},
        {"Ctrl+C", WayOut::Pause, 0, "\x03", -1, SIGINT, false},
        {"Ctrl+C, signals off before", WayOut::Pause, 0, "\x03", -1, SIGINT,
         true},
        {"SIGTERM", WayOut::Pause, SIGTERM, nullptr, -1, SIGTERM, false},
        {"SIGHUP", WayOut::Pause, SIGHUP, nullptr, -1, SIGHUP, false},
        {"SIGQUIT", WayOut::Pause, SIGQUIT, nullptr, -1, SIGQUIT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child child(
            on_pty([way = c.way, off = c.signals_off](SideChannels pipes) {
                if (off) {
                    termios modes = {};
                    tcgetattr(STDIN_FILENO, &modes);
                    modes.c_lflag &= ~static_cast<tcflag_t>(ISIG);
                    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
                }
                return use_console_then_leave(pipes, way);
            }));
        termios before = child.original_terminal_modes();
        if (c.signals_off) {
            before.c_lflag &= ~static_cast<tcflag_t>(ISIG);
        }
        bool ok = false;
        ASSERT_TRUE(child.read_report(&ok, sizeof ok, ReportWait));
        EXPECT_TRUE(ok);
        child.pump(milliseconds(50));
        // Ctrl+C interrupts even where the terminal's own modes say not.
        expect_raw(modes(child), before);
        if (c.signal != 0) {
            child.signal(c.signal);
        }
        if (c.typed != nullptr) {
            EXPECT_TRUE(child.type(c.typed));
        }
        const ChildResult result = child.finish();
        if (c.killed_by != 0) {
            EXPECT_EQ(result.signal, c.killed_by) << describe(result);
        } else {
            EXPECT_EQ(result.exit_code, c.exit_code) << describe(result);
        }
        expect_restored(modes(child), before);
        const std::size_t keypad = child.terminal().find("\x1b=");
        EXPECT_NE(keypad, std::string::npos);
        EXPECT_NE(child.terminal().find("\x1b>", keypad), std::string::npos);
    }
}

bool draw_at(std::uint8_t character, std::uint16_t attribute, int x, int y) {
    const ConsoleCell cell = {character, attribute};
    ConsoleRect region = {
        static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
        static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
    return os_write_console_output(1, &cell, {1, 1}, {0, 0}, &region);
}

// Draws a cell, then waits through the stops; when let go, draws two more.
int draw_around_stops(SideChannels pipes) {
    std::uint32_t count = 0;
    os_get_number_of_console_input_events(0, &count);
    draw_at('c', 0x07, 0, 0);
    report_bytes(pipes, &count, sizeof count);
    while (!let_go_yet(pipes)) {
        os_pause_for_input(0, 10);
        os_get_number_of_console_input_events(0, &count);
    }
    draw_at('c', 0x07, 0, 0);
    draw_at('d', 0x07, 1, 0);
    return 0;
}

// Asks for the cursor while in the foreground, then ends when let go.
int ask_then_wait(SideChannels pipes) {
    ConsoleScreenBufferInfo info = {};
    const bool ok = os_get_console_screen_buffer_info(1, &info);
    report_bytes(pipes, &ok, sizeof ok);
    wait_for_go(pipes);
    return 0;
}

// A stop takes effect only in a process group that a shell could continue:
// the child acts as that shell for a job, a process group of its own on the
// shell's terminal, in the foreground until the shell takes the terminal
// back.
ChildPlan job_plan(ChildBody body, Stream input) {
    ChildPlan plan =
        console_child([body = std::move(body)](SideChannels job_pipes) {
            while (tcgetpgrp(STDOUT_FILENO) != getpgrp()) {
                usleep(1000);
            }
            return body(job_pipes);
        });
    plan.input = input;
    plan.output = Stream::Inherited;
    plan.error = Stream::Inherited;
    // Before the shell's own deadline, which would leave the job behind.
    plan.timeout = std::chrono::seconds(15);
    return plan;
}

// The shell passes the job's report on, and whether it stopped, twice; it
// lets the job go when the test lets the shell go.
int run_stopped_job(SideChannels pipes) {
    Child job(job_plan(draw_around_stops, Stream::Inherited));
    const pid_t pid = job.pid();
    if (pid <= 0) {
        return 2;
    }
    report_bytes(pipes, &pid, sizeof pid);
    tcsetpgrp(STDIN_FILENO, pid);
    std::uint32_t count = 0;
    if (!job.read_report(&count, sizeof count, ReportWait)) {
        return 3;
    }
    report_bytes(pipes, &count, sizeof count);
    for (int round = 0; round < 2; ++round) {
        const bool stopped = job.wait_for_stop(ReportWait);
        report_bytes(pipes, &stopped, sizeof stopped);
    }
    wait_for_go(pipes);
    const ChildResult result = job.finish();
    return result.exited ? result.exit_code : 5;
}

TEST(ConsoleOnPty, StopGivesTheTerminalBackAndContinueTakesItAgain) {
    Child child(on_pty(run_stopped_job));
    pid_t job = 0;
    ASSERT_TRUE(child.read_report(&job, sizeof job, ReportWait));
    std::uint32_t count = 0;
    ASSERT_TRUE(child.read_report(&count, sizeof count, ReportWait));
    expect_raw(modes(child), child.original_terminal_modes());
    // Twice: the way back from a stop is ready for the next one.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        kill(job, SIGTSTP);
        bool stopped = false;
        ASSERT_TRUE(child.read_report(&stopped, sizeof stopped, ReportWait));
        EXPECT_TRUE(stopped);
        expect_restored(modes(child), child.original_terminal_modes());
        kill(job, SIGCONT);
        termios current = modes(child);
        for (int i = 0; i < 100 && (current.c_lflag & ICANON) != 0; ++i) {
            child.pump(milliseconds(10));
            current = modes(child);
        }
        expect_raw(current, child.original_terminal_modes());
    }
    EXPECT_EQ(describe(child.finish()), "exit 0");
    expect_restored(modes(child), child.original_terminal_modes());
    // After the last return to raw mode the cells are drawn again.
    const std::size_t back = child.terminal().rfind("\x1b=");
    ASSERT_NE(back, std::string::npos);
    const std::string after = child.terminal().substr(back);
    EXPECT_NE(after.find("\x1b[1;1Hc"), std::string::npos)
        << testing::PrintToString(after);
    EXPECT_NE(after.find("\x1b[1;2Hd"), std::string::npos)
        << testing::PrintToString(after);
}

struct BackgroundEnd {
    bool asked;
    bool stopped;
    int exit_code;
};

// The job asks for the cursor in the foreground, with its input elsewhere;
// then the shell takes the terminal back, as after Ctrl+Z and `bg`, and
// lets the job end there.
int run_job_sent_to_background(SideChannels pipes) {
    Child job(job_plan(ask_then_wait, Stream::Null));
    const pid_t pid = job.pid();
    if (pid <= 0) {
        return 2;
    }
    tcsetpgrp(STDIN_FILENO, pid);
    BackgroundEnd result = {};
    if (!job.read_report(&result.asked, sizeof result.asked, ReportWait)) {
        return 3;
    }
    // As a shell does: its own change of the foreground stops it not.
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    job.let_go();
    result.stopped = job.wait_for_stop(ReportWait);
    if (result.stopped) {
        job.signal(SIGKILL);
    }
    const ChildResult ended = job.finish();
    result.exit_code = ended.exited ? ended.exit_code : -1;
    report_bytes(pipes, &result, sizeof result);
    return 0;
}

TEST(ConsoleOnPty, JobSentToTheBackgroundAfterTheCursorRequestEndsThere) {
    Child child(on_pty(run_job_sent_to_background, "\x1b[2;2R"));
    BackgroundEnd result = {};
    ASSERT_TRUE(child.read_report(&result, sizeof result, ReportWait));
    EXPECT_EQ(describe(child.finish()), "exit 0");
    EXPECT_TRUE(result.asked);
    // The modes were put back when the request ended: the way out has no
    // change of modes left, which would stop it in the background.
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(result.exit_code, 0);
    expect_restored(modes(child), child.original_terminal_modes());
}

// What the job sees of a change of its screen: the window size event's
// size, then the buffer information it takes after the event.
struct ScreenChange {
    bool ok;
    ConsoleCoord event_size;
    ConsoleScreenBufferInfo info;
};

std::size_t cursor_requests(const std::string& terminal) {
    std::size_t count = 0;
    for (std::size_t at = terminal.find("\x1b[6n"); at != std::string::npos;
         at = terminal.find("\x1b[6n", at + 1)) {
        ++count;
    }
    return count;
}

// Reports the buffer information, then, for each window size event until
// the test lets it go, the event's size and the information after it.
int follow_screen_changes(SideChannels pipes) {
    ScreenChange change = {};
    change.ok = os_get_console_screen_buffer_info(1, &change.info);
    report_bytes(pipes, &change, sizeof change);
    while (!let_go_yet(pipes)) {
        os_pause_for_input(0, 10);
        std::uint32_t count = 0;
        InputRecord record = {};
        while (os_get_number_of_console_input_events(0, &count) && count > 0 &&
               os_read_console_input(0, &record, 1, &count)) {
            if (record.event_type == WindowBufferSizeEvent) {
                change = {};
                std::memcpy(&change.event_size, record.event.other,
                            sizeof change.event_size);
                // Asked twice, as the logic may: the second needs no
                // request of its own.
                os_get_console_screen_buffer_info(1, &change.info);
                change.ok = os_get_console_screen_buffer_info(1, &change.info);
                report_bytes(pipes, &change, sizeof change);
            }
        }
    }
    return 0;
}

void expect_place(const ScreenChange& change, ConsoleCoord size,
                  ConsoleCoord cursor) {
    EXPECT_TRUE(change.ok);
    EXPECT_EQ(change.info.size.x, size.x);
    EXPECT_EQ(change.info.size.y, size.y);
    EXPECT_EQ(change.info.window.right, size.x - 1);
    EXPECT_EQ(change.info.window.bottom, size.y - 1);
    EXPECT_EQ(change.info.cursor_position.x, cursor.x);
    EXPECT_EQ(change.info.cursor_position.y, cursor.y);
}

// A narrower terminal moves its cursor (tmux folds long rows): the size
// event tells the new size, and the buffer information after it the new
// size and the cursor asked for again.
TEST(ConsoleOnPty, AResizeComesAsASizeEventAndTheCursorIsAskedAgain) {
    Child child(on_pty(follow_screen_changes, "\x1b[5;70R", 100, 30));
    ScreenChange change = {};
    ASSERT_TRUE(child.read_report(&change, sizeof change, ReportWait));
    expect_place(change, {100, 30}, {69, 4});
    child.set_cursor_answer("\x1b[6;60R");
    ASSERT_TRUE(child.resize(60, 20));
    ASSERT_TRUE(child.read_report(&change, sizeof change, ReportWait))
        << "no size event";
    EXPECT_EQ(change.event_size.x, 60);
    EXPECT_EQ(change.event_size.y, 20);
    expect_place(change, {60, 20}, {59, 5});
    EXPECT_EQ(cursor_requests(child.terminal()), 2u);
    child.let_go();
    EXPECT_EQ(describe(child.finish()), "exit 0");
}

// One event as the child took it.
struct Taken {
    std::uint16_t type;
    std::uint8_t character;
    bool down;
    ConsoleCoord size;
};

struct TakenReport {
    std::uint32_t queued;  // before the resize
    std::uint32_t count;
    Taken events[300];
};

// Takes the typed keys in until `records` events wait, then, once let go,
// takes every event that waits.
int queue_keys_then_take_all(SideChannels pipes, std::uint32_t records) {
    TakenReport report = {};
    const std::uint64_t start = now_ms();
    while (os_get_number_of_console_input_events(0, &report.queued) &&
           report.queued < records && now_ms() - start < 5000) {
        os_pause_for_input(0, 10);
    }
    report_bytes(pipes, &report.queued, sizeof report.queued);
    wait_for_go(pipes);
    std::uint32_t waiting = 0;
    while (report.count < std::size(report.events) &&
           os_get_number_of_console_input_events(0, &waiting) && waiting > 0) {
        InputRecord record = {};
        std::uint32_t taken = 0;
        os_read_console_input(0, &record, 1, &taken);
        Taken& event = report.events[report.count++];
        event.type = record.event_type;
        event.character = static_cast<std::uint8_t>(record.event.key.character);
        event.down = record.event.key.key_down != 0;
        std::memcpy(&event.size, record.event.other, sizeof event.size);
    }
    report_bytes(pipes, &report, sizeof report);
    return 0;
}

// Keys taken in before a resize come before its event; with the queue
// full, the event waits for room, behind them all the same.
TEST(ConsoleOnPty, KeysTakenInBeforeAResizeComeBeforeItsEvent) {
    for (const std::uint32_t keys : {2u, 128u}) {
        SCOPED_TRACE(keys);
        Child child(on_pty(
            [keys](SideChannels pipes) {
                return queue_keys_then_take_all(pipes, 2 * keys);
            },
            "\x1b[1;1R", 80, 24));
        std::string typed;
        for (std::uint32_t i = 0; i < keys; ++i) {
            typed += static_cast<char>('a' + i % 26);
        }
        ASSERT_TRUE(child.type(typed));
        std::uint32_t queued = 0;
        ASSERT_TRUE(child.read_report(&queued, sizeof queued, ReportWait));
        ASSERT_EQ(queued, 2 * keys);
        ASSERT_TRUE(child.resize(60, 20));
        child.let_go();
        TakenReport report = {};
        ASSERT_TRUE(child.read_report(&report, sizeof report, ReportWait));
        const std::size_t records = 2 * std::size_t{keys};
        ASSERT_EQ(report.count, records + 1);
        for (std::size_t i = 0; i < records; ++i) {
            EXPECT_EQ(report.events[i].type, KeyEvent) << i;
            EXPECT_EQ(report.events[i].character, typed[i / 2]) << i;
            EXPECT_EQ(report.events[i].down, i % 2 == 0) << i;
        }
        const Taken& last = report.events[records];
        EXPECT_EQ(last.type, WindowBufferSizeEvent);
        EXPECT_EQ(last.size.x, 60);
        EXPECT_EQ(last.size.y, 20);
        EXPECT_EQ(describe(child.finish()), "exit 0");
    }
}

// The shell of a job that the test stops: it gives the job the terminal;
// once the job has stopped it takes the terminal back in its own modes and
// writes its line, as a shell does. When the test says go it continues the
// job: as `bg` does (in the background) when `background_first`, then as
// `fg` does. The job's reports go on to the test, and whether it stopped.
int run_job_through_a_stop(SideChannels pipes, bool background_first) {
    termios shell_modes = {};
    tcgetattr(STDIN_FILENO, &shell_modes);
    Child job(job_plan(follow_screen_changes, Stream::Inherited));
    const pid_t pid = job.pid();
    if (pid <= 0) {
        return 2;
    }
    report_bytes(pipes, &pid, sizeof pid);
    tcsetpgrp(STDIN_FILENO, pid);
    const auto pass_on = [&] {
        ScreenChange change = {};
        if (!job.read_report(&change, sizeof change, ReportWait)) {
            return false;
        }
        report_bytes(pipes, &change, sizeof change);
        return true;
    };
    if (!pass_on()) {
        return 3;
    }
    const bool stopped = job.wait_for_stop(ReportWait);
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    tcsetattr(STDIN_FILENO, TCSANOW, &shell_modes);
    constexpr char Line[] = "\r\n[1]+  Stopped\r\n$ fg\r\n";
    if (write(STDOUT_FILENO, Line, sizeof Line - 1) < 0) {
        return 4;
    }
    report_bytes(pipes, &stopped, sizeof stopped);
    wait_for_go(pipes);
    if (background_first) {
        kill(pid, SIGCONT);
        if (!pass_on()) {
            return 5;
        }
        wait_for_go(pipes);
    }
    tcsetpgrp(STDIN_FILENO, pid);
    kill(pid, SIGCONT);
    if (!pass_on()) {
        return 6;
    }
    wait_for_go(pipes);
    const ChildResult result = job.finish();
    return result.exited ? result.exit_code : 7;
}

// Whatever stopped the job, the shell had the terminal meanwhile: back in
// the foreground, the job puts raw mode on again and asks where the cursor
// is now. Continued in the background it leaves the shell's terminal alone.
TEST(ConsoleOnPty, AfterAStopTheForegroundJobTakesTheTerminalAndCursorAgain) {
    const struct {
        const char* name;
        int signal;
        bool background_first;
    } cases[] = {
        {"SIGSTOP, then fg", SIGSTOP, false},
        {"SIGTSTP, then fg", SIGTSTP, false},
        {"SIGSTOP, then bg, then fg", SIGSTOP, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child child(on_pty(
            [background = c.background_first](SideChannels pipes) {
                return run_job_through_a_stop(pipes, background);
            },
            "\x1b[3;5R"));
        const termios& original = child.original_terminal_modes();
        pid_t job = 0;
        ASSERT_TRUE(child.read_report(&job, sizeof job, ReportWait));
        ScreenChange change = {};
        ASSERT_TRUE(child.read_report(&change, sizeof change, ReportWait));
        expect_place(change, {80, 24}, {4, 2});
        expect_raw(modes(child), original);
        // The shell's lines moved the cursor.
        child.set_cursor_answer("\x1b[7;1R");
        kill(job, c.signal);
        bool stopped = false;
        ASSERT_TRUE(child.read_report(&stopped, sizeof stopped, ReportWait));
        ASSERT_TRUE(stopped);
        const std::size_t asked = cursor_requests(child.terminal());
        if (c.background_first) {
            child.send_go("b");
            ASSERT_TRUE(child.read_report(&change, sizeof change, ReportWait))
                << "no size event after bg";
            expect_place(change, {80, 24}, {4, 2});
            expect_restored(modes(child), original);
            EXPECT_EQ(cursor_requests(child.terminal()), asked);
        }
        child.send_go("f");
        ASSERT_TRUE(child.read_report(&change, sizeof change, ReportWait))
            << "no size event after fg";
        expect_place(change, {80, 24}, {0, 6});
        expect_raw(modes(child), original);
        EXPECT_EQ(cursor_requests(child.terminal()), asked + 1);
        child.let_go();
        EXPECT_EQ(describe(child.finish()), "exit 0");
        expect_restored(modes(child), original);
    }
}

// What the logic does: pause 1 ms, count the events, take them one by one.
int collect_keys(SideChannels pipes) {
    std::uint32_t count = 0;
    os_get_number_of_console_input_events(0, &count);
    report_bytes(pipes, &count, sizeof count);
    const std::uint64_t start = now_ms();
    os_pause_for_input(0, 3000);
    const std::uint64_t paused = now_ms() - start;
    report_bytes(pipes, &paused, sizeof paused);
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
    report_bytes(pipes, records.data(), records.size() * sizeof(InputRecord));
    return 0;
}

TEST(ConsoleOnPty, TypedBytesBecomeKeyPressesAndReleases) {
    Child child(on_pty(collect_keys));
    std::uint32_t count = 0;
    ASSERT_TRUE(child.read_report(&count, sizeof count, ReportWait));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Without Enter: no line editing. Ctrl+Z, Ctrl+\ and Ctrl+S are keys.
    EXPECT_TRUE(child.type("a\x1a\x1c\x13\x1b[A"));
    std::uint64_t paused = 0;
    ASSERT_TRUE(child.read_report(&paused, sizeof paused, ReportWait));
    EXPECT_GE(paused, 50u);
    EXPECT_LT(paused, 2000u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(child.type("\x1b"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A sequence split across reads.
    EXPECT_TRUE(child.type("\x1b["));
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    EXPECT_TRUE(child.type("B"));
    InputRecord records[16] = {};
    ASSERT_TRUE(child.read_report(records, sizeof records, milliseconds(8000)));
    EXPECT_EQ(describe(child.finish()), "exit 0");
    const Key expected[] = {
        letter_key('a', 'a'),
        letter_key('z', 0x1A, Ctrl),
        {VkOem5, ScanBackslash, 0x1C, Ctrl},
        letter_key('s', 0x13, Ctrl),
        {VkUp, ScanUp, 0, EnhancedKey},
        {VkEscape, ScanEscape, 0x1B, 0},
        {VkDown, ScanDown, 0, EnhancedKey},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        for (int release = 0; release < 2; ++release) {
            const InputRecord& record = records[i * 2 + release];
            EXPECT_EQ(record.event_type, KeyEvent) << i;
            EXPECT_EQ(record.event.key.key_down, 1 - release) << i;
            EXPECT_EQ(key_of(record.event.key), expected[i]) << i;
        }
    }
    EXPECT_EQ(records[14].event_type, 0) << "more keys than typed";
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
    wait_for_go(pipes);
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
    report_bytes(pipes, &result, sizeof result);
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
    TypedAheadReport result = {};
    ASSERT_TRUE(child.read_report(&result, sizeof result, ReportWait));
    EXPECT_EQ(describe(child.finish()), "exit 0");
    EXPECT_TRUE(result.info_ok);
    EXPECT_EQ(result.cursor.x, 9);
    EXPECT_EQ(result.cursor.y, 4);
    const Key expected[] = {
        letter_key('a', 'a'),        letter_key('b', 'b'),
        letter_key('j', 0x0A, Ctrl), {VkF3, ScanF3, 0, Shift},
        letter_key('x', 'x'),        {VkEscape, ScanEscape, 0x1B, 0},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        for (int release = 0; release < 2; ++release) {
            const InputRecord& record = result.records[i * 2 + release];
            EXPECT_EQ(record.event_type, KeyEvent) << i;
            EXPECT_EQ(record.event.key.key_down, 1 - release) << i;
            EXPECT_EQ(key_of(record.event.key), expected[i]) << i;
        }
    }
}

// Standard input that is no terminal: the console draws, and the terminal
// keeps its modes but for the cursor position request.
enum class NoKeyboard { Pipe, NullDevice, File };

struct OutputOnlyReport {
    bool info_ok;
    ConsoleCoord cursor;
    bool drawn;
    bool moved;
    bool input_ok;  // standard input as console input
    OsError input_error;
    bool terminal_input_ok;  // the terminal itself as console input
    OsError terminal_input_error;
};

int draw_without_keyboard(SideChannels pipes, NoKeyboard keyboard) {
    int input = -1;
    int ends[2] = {-1, -1};
    char path[] = "/tmp/posix_console_input_XXXXXX";
    switch (keyboard) {
        case NoKeyboard::Pipe:
            if (pipe(ends) != 0) {
                return 2;
            }
            input = ends[0];
            break;
        case NoKeyboard::NullDevice:
            input = open("/dev/null", O_RDONLY);
            break;
        case NoKeyboard::File:
            input = mkstemp(path);
            unlink(path);
            break;
    }
    if (input < 0 || dup2(input, STDIN_FILENO) != STDIN_FILENO) {
        return 2;
    }
    OutputOnlyReport result = {};
    ConsoleScreenBufferInfo info = {};
    result.info_ok = os_get_console_screen_buffer_info(1, &info);
    result.cursor = info.cursor_position;
    const ConsoleCell cell = {'x', 0x07};
    ConsoleRect region = {3, 2, 3, 2};
    result.drawn = os_write_console_output(1, &cell, {1, 1}, {0, 0}, &region);
    result.moved = os_set_console_cursor_position(1, {4, 2});
    std::uint32_t count = 0;
    result.input_ok = os_get_number_of_console_input_events(0, &count);
    result.input_error = os_get_last_error();
    result.terminal_input_ok = os_get_number_of_console_input_events(1, &count);
    result.terminal_input_error = os_get_last_error();
    report_bytes(pipes, &result, sizeof result);
    wait_for_go(pipes);
    return 0;
}

TEST(ConsoleOnPty, WithoutTheKeyboardTheTerminalKeepsItsModes) {
    const struct {
        const char* name;
        const char* answer;  // to the cursor position request
        NoKeyboard input;
        ConsoleCoord cursor;
    } cases[] = {
        {"pipe", "\x1b[5;10R", NoKeyboard::Pipe, {9, 4}},
        {"null device", "\x1b[3;7R", NoKeyboard::NullDevice, {6, 2}},
        {"file", "\x1b[12;1R", NoKeyboard::File, {0, 11}},
        {"pipe, silent terminal", "", NoKeyboard::Pipe, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child child(on_pty(
            [keyboard = c.input](SideChannels pipes) {
                return draw_without_keyboard(pipes, keyboard);
            },
            c.answer));
        OutputOnlyReport result = {};
        ASSERT_TRUE(child.read_report(&result, sizeof result, ReportWait));
        // The request is over: the modes are the shell's again.
        expect_restored(modes(child), child.original_terminal_modes());
        EXPECT_TRUE(result.info_ok);
        // Only a reply read at once and unechoed gives the position.
        EXPECT_EQ(result.cursor.x, c.cursor.x);
        EXPECT_EQ(result.cursor.y, c.cursor.y);
        EXPECT_TRUE(result.drawn);
        EXPECT_TRUE(result.moved);
        EXPECT_FALSE(result.input_ok);
        EXPECT_EQ(result.input_error, ErrorInvalidHandle);
        EXPECT_FALSE(result.terminal_input_ok);
        EXPECT_EQ(result.terminal_input_error, ErrorInvalidHandle);
        EXPECT_EQ(describe(child.finish()), "exit 0");
        expect_restored(modes(child), child.original_terminal_modes());
        // The cell at its place, and the cursor moved.
        EXPECT_NE(child.terminal().find("\x1b[3;4Hx"), std::string::npos);
        EXPECT_NE(child.terminal().find("\x1b[3;5H"), std::string::npos);
        if (c.answer[0] != '\0') {
            EXPECT_EQ(child.terminal().find(c.answer + 2), std::string::npos)
                << "the reply was echoed";
        }
        // No keypad mode, so nothing to put back at the exit.
        EXPECT_EQ(child.terminal().find("\x1b="), std::string::npos);
        EXPECT_EQ(child.terminal().find("\x1b>"), std::string::npos);
        const std::string moved = "\x1b[3;5H";
        ASSERT_GE(child.terminal().size(), moved.size());
        EXPECT_EQ(
            child.terminal().substr(child.terminal().size() - moved.size()),
            moved);
    }
}

// The terminal goes away while SIGHUP is ignored: from then on the console
// fails its calls without touching the terminal, and the pause still waits.
enum class HangUpMet { ByKeyboard, ByScreen };

struct Outcome {
    bool ok;
    OsError error;
};

struct HangUpReport {
    std::uint64_t loops;
    std::uint64_t elapsed_ms;
    std::uint32_t count_successes;  // after the first failure
    std::uint32_t count_failures;
    OsError count_error;
    Outcome first_info;  // the first call after the hang-up
    Outcome info;
    Outcome draw;
    Outcome cursor;
    Outcome scroll;
    Outcome read;
    Outcome new_output;  // a new "CONOUT$" handle drawn on
};

Outcome outcome(bool ok) {
    return {ok, os_get_last_error()};
}

bool draw_cell(OsHandle handle) {
    const ConsoleCell cell = {'z', 0x07};
    ConsoleRect region = {0, 0, 0, 0};
    return os_write_console_output(handle, &cell, {1, 1}, {0, 0}, &region);
}

int wait_through_hang_up(SideChannels pipes, HangUpMet met) {
    signal(SIGHUP, SIG_IGN);
    if (met == HangUpMet::ByScreen) {
        const int null_device = open("/dev/null", O_RDONLY);
        dup2(null_device, STDIN_FILENO);
    }
    ConsoleScreenBufferInfo info = {};
    const bool ready = os_get_console_screen_buffer_info(1, &info);
    report_bytes(pipes, &ready, sizeof ready);
    wait_for_go(pipes);
    HangUpReport result = {};
    if (met == HangUpMet::ByScreen) {
        result.first_info =
            outcome(os_get_console_screen_buffer_info(1, &info));
    }
    const std::uint64_t start = now_ms();
    while (now_ms() - start < 300) {
        os_pause_for_input(0, 1);
        std::uint32_t count = 0;
        if (os_get_number_of_console_input_events(0, &count)) {
            result.count_successes += result.count_failures > 0 ? 1 : 0;
        } else {
            result.count_error = os_get_last_error();
            ++result.count_failures;
        }
        ++result.loops;
    }
    result.elapsed_ms = now_ms() - start;
    result.info = outcome(os_get_console_screen_buffer_info(1, &info));
    result.draw = outcome(draw_cell(1));
    result.cursor = outcome(os_set_console_cursor_position(1, {1, 1}));
    const ConsoleRect whole = {0, 0, 79, 23};
    const ConsoleCell blank = {' ', 0x07};
    result.scroll = outcome(
        os_scroll_console_screen_buffer(1, &whole, &whole, {0, -1}, &blank));
    InputRecord record = {};
    std::uint32_t taken = 0;
    result.read = outcome(os_read_console_input(0, &record, 1, &taken));
    const OsHandle output = os_create_file(
        ConsoleOutputName, GenericRead | GenericWrite,
        FileShareRead | FileShareWrite, nullptr, OpenExisting, 0);
    result.new_output = outcome(draw_cell(output));
    report_bytes(pipes, &result, sizeof result);
    return 0;
}

TEST(ConsoleOnPty, HangUpWithSighupIgnoredEndsTheConsoleWithoutSpinning) {
    const struct {
        const char* name;
        HangUpMet met;
        OsError count_error;     // of the event count, and of the read
        std::uint64_t pause_ms;  // that each pause lasts at least
    } cases[] = {
        {"met by the keyboard", HangUpMet::ByKeyboard, ErrorBrokenPipe, 5},
        // Standard input is no terminal: only the screen meets it.
        {"met by the screen", HangUpMet::ByScreen, ErrorInvalidHandle, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child child(on_pty(
            [met = c.met](SideChannels pipes) {
                return wait_through_hang_up(pipes, met);
            },
            "\x1b[1;1R"));
        bool ready = false;
        ASSERT_TRUE(child.read_report(&ready, sizeof ready, ReportWait));
        ASSERT_TRUE(ready);
        child.pump(milliseconds(20));
        // The terminal closes; what the program draws now reaches no one.
        child.hang_up();
        child.let_go();
        HangUpReport result = {};
        ASSERT_TRUE(child.read_report(&result, sizeof result, ReportWait));
        EXPECT_EQ(describe(child.finish()), "exit 0");
        if (c.met == HangUpMet::ByScreen) {
            EXPECT_FALSE(result.first_info.ok);
            EXPECT_EQ(result.first_info.error, ErrorBrokenPipe);
        }
        EXPECT_GT(result.count_failures, 0u);
        EXPECT_EQ(result.count_successes, 0u);
        EXPECT_EQ(result.count_error, c.count_error);
        // A pause that ends at once would make thousands of rounds.
        EXPECT_LE(result.loops, result.elapsed_ms / c.pause_ms + 2)
            << result.loops << " rounds in " << result.elapsed_ms << " ms";
        for (const Outcome& call : {result.info, result.draw, result.cursor,
                                    result.scroll, result.new_output}) {
            EXPECT_FALSE(call.ok);
            EXPECT_EQ(call.error, ErrorBrokenPipe);
        }
        EXPECT_FALSE(result.read.ok);
        EXPECT_EQ(result.read.error, c.count_error);
    }
}

// The logic's idle loop on a terminal: its share of one core.
struct IdleReport {
    std::uint64_t loops;
    std::uint64_t elapsed_ms;
};

int idle_loop(SideChannels pipes) {
    const char* setting = std::getenv("POSIX_CONSOLE_IDLE_MS");
    const std::uint64_t duration =
        setting != nullptr ? std::strtoull(setting, nullptr, 10) : 2000;
    std::uint32_t count = 0;
    os_get_number_of_console_input_events(0, &count);
    IdleReport result = {0, 0};
    const std::uint64_t start = now_ms();
    while (now_ms() - start < duration) {
        os_pause_for_input(0, 1);
        os_get_number_of_console_input_events(0, &count);
        ++result.loops;
    }
    result.elapsed_ms = now_ms() - start;
    report_bytes(pipes, &result, sizeof result);
    return 0;
}

TEST(ConsoleOnPty, IdleWaitIsCheap) {
    // POSIX_CONSOLE_IDLE_MS may make the loop longer than a report wait.
    ChildPlan plan = on_pty(idle_loop);
    plan.timeout = std::chrono::seconds(60);
    Child child(plan);
    IdleReport result = {};
    ASSERT_TRUE(child.read_report(&result, sizeof result, plan.timeout));
    const ChildResult ended = child.finish();
    ASSERT_EQ(describe(ended), "exit 0");
    const double cpu_ms = static_cast<double>(ended.cpu_time.count()) / 1e3;
    const double share = cpu_ms / static_cast<double>(result.elapsed_ms);
    std::printf("idle: %llu loops in %llu ms, %.2f ms of processor (%.2f %%)\n",
                static_cast<unsigned long long>(result.loops),
                static_cast<unsigned long long>(result.elapsed_ms), cpu_ms,
                share * 100);
    // Each pause waits: a loop that spins would make far more rounds.
    EXPECT_LE(result.loops, result.elapsed_ms + 10);
    // The target is 1 % (the start-up of the child is counted too); a wait
    // that wakes every millisecond costs about 3 % on a virtual machine.
    EXPECT_LT(share, 0.02);
}

// --- "CONOUT$" --------------------------------------------------------------

struct ConsoleOpenReport {
    OsHandle handle;
    OsError error;
    bool info_ok;
    ConsoleCoord size;
};

ConsoleOpenReport open_console(const char* name) {
    ConsoleOpenReport result = {};
    result.handle = os_create_file(name, GenericRead | GenericWrite,
                                   FileShareRead | FileShareWrite, nullptr,
                                   OpenExisting, 0);
    result.error = os_get_last_error();
    ConsoleScreenBufferInfo info = {};
    result.info_ok = result.handle != InvalidHandleValue &&
                     os_get_console_screen_buffer_info(result.handle, &info);
    result.size = info.size;
    return result;
}

// A handle of its own, past the standard ones, on a screen of the
// terminal's size.
void expect_terminal_opened(const ConsoleOpenReport& result,
                            std::int16_t columns, std::int16_t rows) {
    EXPECT_NE(result.handle, InvalidHandleValue);
    EXPECT_GE(result.handle, 3u);
    EXPECT_TRUE(result.info_ok);
    EXPECT_EQ(result.size.x, columns);
    EXPECT_EQ(result.size.y, rows);
}

// Standard output goes to a pipe: the console is the controlling terminal.
int open_console_with_output_redirected(SideChannels pipes) {
    int ends[2];
    if (pipe(ends) != 0) {
        return 2;
    }
    dup2(ends[1], STDOUT_FILENO);
    ConsoleScreenBufferInfo info = {};
    const bool stdout_is_console = os_get_console_screen_buffer_info(1, &info);
    const OsError stdout_error = os_get_last_error();
    report_bytes(pipes, &stdout_is_console, sizeof stdout_is_console);
    report_bytes(pipes, &stdout_error, sizeof stdout_error);
    const ConsoleOpenReport result = open_console("conout$");
    report_bytes(pipes, &result, sizeof result);
    return 0;
}

TEST(ConsoleOutputName, OpensTheControllingTerminalWhenOutputIsRedirected) {
    Child child(
        on_pty(open_console_with_output_redirected, "\x1b[1;1R", 90, 20));
    bool stdout_is_console = true;
    OsError stdout_error = 0;
    ConsoleOpenReport result = {};
    ASSERT_TRUE(child.read_report(&stdout_is_console, sizeof stdout_is_console,
                                  ReportWait));
    ASSERT_TRUE(
        child.read_report(&stdout_error, sizeof stdout_error, ReportWait));
    ASSERT_TRUE(child.read_report(&result, sizeof result, ReportWait));
    EXPECT_EQ(describe(child.finish()), "exit 0");
    EXPECT_FALSE(stdout_is_console);
    EXPECT_EQ(stdout_error, ErrorInvalidHandle);
    expect_terminal_opened(result, 90, 20);
}

int open_console_on_output(SideChannels pipes) {
    const ConsoleOpenReport result = open_console("CONOUT$");
    report_bytes(pipes, &result, sizeof result);
    return 0;
}

TEST(ConsoleOutputName, IsTheTerminalOnStandardOutput) {
    Child child(on_pty(open_console_on_output, "\x1b[1;1R", 70, 22));
    ConsoleOpenReport result = {};
    ASSERT_TRUE(child.read_report(&result, sizeof result, ReportWait));
    EXPECT_EQ(describe(child.finish()), "exit 0");
    expect_terminal_opened(result, 70, 22);
}

// In a session of its own without any terminal, standard input on
// /dev/null and the other two on pipes.
// The second open asks again, after the search for a terminal has failed.
int open_console_without_terminal(SideChannels pipes) {
    const ConsoleOpenReport result = open_console("CONOUT$");
    std::uint32_t count = 0;
    const bool input_ok = os_get_number_of_console_input_events(0, &count);
    const OsError input_error = os_get_last_error();
    const ConsoleOpenReport again = open_console("CONOUT$");
    report_bytes(pipes, &result, sizeof result);
    report_bytes(pipes, &input_ok, sizeof input_ok);
    report_bytes(pipes, &input_error, sizeof input_error);
    report_bytes(pipes, &again, sizeof again);
    return 0;
}

TEST(ConsoleOutputName, FailsWithError6WithoutAnyTerminal) {
    ChildPlan plan = console_child(open_console_without_terminal);
    plan.session = Session::Own;
    Child child(plan);
    ConsoleOpenReport result = {};
    bool input_ok = true;
    OsError input_error = 0;
    EXPECT_TRUE(child.read_report(&result, sizeof result, ReportWait));
    EXPECT_TRUE(child.read_report(&input_ok, sizeof input_ok, ReportWait));
    EXPECT_TRUE(
        child.read_report(&input_error, sizeof input_error, ReportWait));
    ConsoleOpenReport again = {};
    EXPECT_TRUE(child.read_report(&again, sizeof again, ReportWait));
    ASSERT_EQ(describe(child.finish()), "exit 0");
    for (const ConsoleOpenReport& open : {result, again}) {
        EXPECT_EQ(open.handle, InvalidHandleValue);
        EXPECT_EQ(open.error, ErrorInvalidHandle);
    }
    EXPECT_FALSE(input_ok);
    EXPECT_EQ(input_error, ErrorInvalidHandle);
}

// --- What stays as it was ---------------------------------------------------

// Standard input as a pipe: the terminal keeps its own modes, and so its
// flow control.
void input_from_pipe() {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[0], STDIN_FILENO) != STDIN_FILENO) {
        _exit(2);
    }
}

// A console call on a handle that is no terminal fails without taking the
// terminal over, even while standard input is the terminal.
int call_on_a_pipe(SideChannels pipes) {
    int ends[2];
    if (pipe(ends) != 0) {
        return 2;
    }
    ConsoleScreenBufferInfo info = {};
    const Outcome result = outcome(os_get_console_screen_buffer_info(
        static_cast<OsHandle>(ends[1]), &info));
    report_bytes(pipes, &result, sizeof result);
    wait_for_go(pipes);
    return 0;
}

TEST(ConsoleOnPty, CallOnAPipeLeavesTheTerminalAlone) {
    Child child(on_pty(call_on_a_pipe, "\x1b[1;1R"));
    Outcome result = {};
    ASSERT_TRUE(child.read_report(&result, sizeof result, ReportWait));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, ErrorInvalidHandle);
    child.pump(milliseconds(20));
    expect_restored(modes(child), child.original_terminal_modes());
    EXPECT_EQ(describe(child.finish()), "exit 0");
    EXPECT_EQ(child.terminal(), "");
}

// Standard output opened on the terminal for writing only: the answer to
// the cursor position request comes on standard input while that is the
// terminal; else there is nothing to read it from, and no request goes out.
struct WriteOnlyReport {
    bool info_ok;
    ConsoleCoord cursor;
};

int ask_on_write_only_output(SideChannels pipes, bool keyboard) {
    const char* name = ttyname(STDIN_FILENO);
    const int output = name != nullptr ? open(name, O_WRONLY) : -1;
    if (output < 0 || dup2(output, STDOUT_FILENO) != STDOUT_FILENO) {
        return 2;
    }
    close(output);
    if (!keyboard) {
        input_from_pipe();
    }
    WriteOnlyReport result = {};
    ConsoleScreenBufferInfo info = {};
    result.info_ok = os_get_console_screen_buffer_info(1, &info);
    result.cursor = info.cursor_position;
    report_bytes(pipes, &result, sizeof result);
    wait_for_go(pipes);
    return 0;
}

TEST(ConsoleOnPty, WriteOnlyOutputTakesTheAnswerFromTheKeyboard) {
    const struct {
        const char* name;
        bool keyboard;
        ConsoleCoord cursor;
        bool asked;
    } cases[] = {
        {"keyboard", true, {9, 4}, true},
        {"input from a pipe", false, {0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child child(on_pty(
            [keyboard = c.keyboard](SideChannels pipes) {
                return ask_on_write_only_output(pipes, keyboard);
            },
            "\x1b[5;10R"));
        WriteOnlyReport result = {};
        ASSERT_TRUE(child.read_report(&result, sizeof result, ReportWait));
        EXPECT_EQ(describe(child.finish()), "exit 0");
        EXPECT_TRUE(result.info_ok);
        EXPECT_EQ(result.cursor.x, c.cursor.x);
        EXPECT_EQ(result.cursor.y, c.cursor.y);
        EXPECT_EQ(child.terminal().find("\x1b[6n") != std::string::npos,
                  c.asked);
        expect_restored(modes(child), child.original_terminal_modes());
    }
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
    wait_for_go(pipes);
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
    report_bytes(pipes, &result, sizeof result);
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
        LongTypeAheadReport result = {};
        ASSERT_TRUE(child.read_report(&result, sizeof result, ReportWait));
        EXPECT_EQ(describe(child.finish()), "exit 0");
        EXPECT_TRUE(result.info_ok);
        EXPECT_EQ(result.cursor.x, 9);
        EXPECT_EQ(result.cursor.y, 4);
        EXPECT_EQ(std::string(result.typed), c.keys);
    }
}

// With standard error closed, the console's own descriptors take other
// numbers: what is written to standard error still fails.
struct NoStandardErrorReport {
    bool info_ok;
    OsHandle console;
    bool error_written;
    OsError error;
};

int use_console_without_standard_error(SideChannels pipes) {
    close(STDERR_FILENO);
    NoStandardErrorReport result = {};
    ConsoleScreenBufferInfo info = {};
    result.info_ok = os_get_console_screen_buffer_info(1, &info);
    result.console = os_create_file(
        ConsoleOutputName, GenericRead | GenericWrite,
        FileShareRead | FileShareWrite, nullptr, OpenExisting, 0);
    std::uint32_t written = 0;
    result.error_written = os_write_file(2, "E", 1, &written);
    result.error = os_get_last_error();
    report_bytes(pipes, &result, sizeof result);
    return 0;
}

TEST(ConsoleOnPty, ClosedStandardErrorStaysClosed) {
    Child child(on_pty(use_console_without_standard_error, "\x1b[1;1R"));
    NoStandardErrorReport result = {};
    ASSERT_TRUE(child.read_report(&result, sizeof result, ReportWait));
    EXPECT_EQ(describe(child.finish()), "exit 0");
    EXPECT_TRUE(result.info_ok);
    EXPECT_NE(result.console, InvalidHandleValue);
    EXPECT_NE(result.console, 2u);
    EXPECT_FALSE(result.error_written);
    EXPECT_EQ(result.error, ErrorInvalidHandle);
}

// Output held by Ctrl+S (flow control, kept while standard input is no
// terminal): a non-blocking terminal refuses the drawing after a while; a
// drawing that waits ends when the terminal hangs up.
enum class Held { NonBlocking, UntilHangUp };

int draw_while_held(SideChannels pipes, Held held) {
    signal(SIGHUP, SIG_IGN);
    input_from_pipe();
    ConsoleScreenBufferInfo info = {};
    const bool ready = os_get_console_screen_buffer_info(1, &info);
    if (held == Held::NonBlocking) {
        fcntl(STDOUT_FILENO, F_SETFL,
              fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    }
    report_bytes(pipes, &ready, sizeof ready);
    // Until the terminal takes no more output.
    pollfd output = {STDOUT_FILENO, POLLOUT, 0};
    while (poll(&output, 1, 0) > 0 && (output.revents & POLLOUT) != 0) {
        usleep(1000);
    }
    report_bytes(pipes, &ready, sizeof ready);
    const Outcome drawn = outcome(draw_cell(1));
    report_bytes(pipes, &drawn, sizeof drawn);
    wait_for_go(pipes);
    return 0;
}

// Whether the process waits in a write.
bool writing(pid_t pid) {
    const std::optional<std::string> call =
        test_support::read_file("/proc/" + std::to_string(pid) + "/syscall");
    return call.has_value() &&
           call->rfind(std::to_string(SYS_write) + " ", 0) == 0;
}

TEST(ConsoleOnPty, HeldOutputFailsTheDrawing) {
    const struct {
        const char* name;
        Held held;
        OsError error;
    } cases[] = {
        {"non-blocking", Held::NonBlocking, ErrorNoData},
        {"hang-up", Held::UntilHangUp, ErrorBrokenPipe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child child(on_pty(
            [held = c.held](SideChannels pipes) {
                return draw_while_held(pipes, held);
            },
            "\x1b[1;1R"));
        bool ready = false;
        ASSERT_TRUE(child.read_report(&ready, sizeof ready, ReportWait));
        ASSERT_TRUE(ready);
        EXPECT_TRUE(child.type("\x13"));
        ASSERT_TRUE(child.read_report(&ready, sizeof ready, ReportWait));
        if (c.held == Held::UntilHangUp) {
            for (int i = 0; i < 500 && !writing(child.pid()); ++i) {
                usleep(10000);
            }
            ASSERT_TRUE(writing(child.pid()));
            child.hang_up();
        }
        Outcome drawn = {};
        ASSERT_TRUE(child.read_report(&drawn, sizeof drawn, ReportWait));
        EXPECT_FALSE(drawn.ok);
        EXPECT_EQ(drawn.error, c.error);
        if (c.held == Held::NonBlocking) {
            EXPECT_TRUE(child.type("\x11"));
        }
        EXPECT_EQ(describe(child.finish()), "exit 0");
    }
}

// No descriptor left: "CONOUT$" fails as any open does then.
int open_console_without_descriptors(SideChannels pipes) {
    ConsoleScreenBufferInfo info = {};
    os_get_console_screen_buffer_info(1, &info);
    const rlimit limit = {32, 32};
    setrlimit(RLIMIT_NOFILE, &limit);
    while (open("/dev/null", O_RDONLY) >= 0) {
    }
    const ConsoleOpenReport result = open_console("CONOUT$");
    report_bytes(pipes, &result, sizeof result);
    return 0;
}

TEST(ConsoleOutputName, FailsWithError4WithoutADescriptorLeft) {
    Child child(on_pty(open_console_without_descriptors, "\x1b[1;1R"));
    ConsoleOpenReport result = {};
    ASSERT_TRUE(child.read_report(&result, sizeof result, ReportWait));
    EXPECT_EQ(describe(child.finish()), "exit 0");
    EXPECT_EQ(result.handle, InvalidHandleValue);
    EXPECT_EQ(result.error, ErrorTooManyOpenFiles);
}

// Standard output to a pipe: "CONOUT$" is the controlling terminal, and
// once that hangs up its handles say so, the new ones too.
int draw_on_controlling_terminal(SideChannels pipes) {
    signal(SIGHUP, SIG_IGN);
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) != STDOUT_FILENO) {
        return 2;
    }
    const auto open = [] {
        return os_create_file(ConsoleOutputName, GenericRead | GenericWrite,
                              FileShareRead | FileShareWrite, nullptr,
                              OpenExisting, 0);
    };
    const OsHandle console = open();
    const bool ready = draw_cell(console);
    report_bytes(pipes, &ready, sizeof ready);
    wait_for_go(pipes);
    const Outcome results[2] = {outcome(draw_cell(console)),
                                outcome(draw_cell(open()))};
    report_bytes(pipes, results, sizeof results);
    return 0;
}

TEST(ConsoleOutputName, ControllingTerminalThatHungUpIsBrokenPipe) {
    Child child(on_pty(draw_on_controlling_terminal, "\x1b[1;1R"));
    bool ready = false;
    ASSERT_TRUE(child.read_report(&ready, sizeof ready, ReportWait));
    ASSERT_TRUE(ready);
    child.hang_up();
    child.let_go();
    Outcome results[2] = {};
    ASSERT_TRUE(child.read_report(results, sizeof results, ReportWait));
    EXPECT_EQ(describe(child.finish()), "exit 0");
    for (const Outcome& result : results) {
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, ErrorBrokenPipe);
    }
}

}  // namespace

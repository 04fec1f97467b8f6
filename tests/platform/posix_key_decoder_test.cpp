// The POSIX console's key decoder: bytes and escape sequences of a terminal
// in, the keys a Windows console gives for them out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/console/key_decoder.h"
#include "tests/support/console_keys.h"

namespace {

using namespace test_support;

// The bytes in hexadecimal, for a failing case's message.
std::string shown(const std::string& bytes) {
    std::string text;
    for (unsigned char byte : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", byte);
        text += hex;
    }
    return text;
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
        // Bits past Meta mean nothing: 45 is 1 + 44, Meta, Ctrl and 32.
        {"\x1bO45P", {{VkF1, ScanF1, 0, Alt | Ctrl}}},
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
        // A byte that leads no character goes alone, and so does each byte
        // that would continue it: an 8-bit-meta terminal's Alt+A Alt+%,
        // C1 A5, is no character of four bytes.
        {"\xc1\xa5\x80\x80"
         "a",
         {letter_key('a', 'a')}},
        {"\xc0\xa5\x80\x80"
         "a",
         {letter_key('a', 'a')}},
        {"\xf5\x80\x80\x80"
         "a",
         {letter_key('a', 'a')}},
        {"\xf8\x90\x80\x80"
         "a",
         {letter_key('a', 'a')}},
        {"\xff\x90\x80\x80"
         "a",
         {letter_key('a', 'a')}},
        {"\x81\x90\x80\x80"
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
        EXPECT_EQ(decode_all(c.bytes), c.keys) << shown(c.bytes);
    }
}

// The top row: each digit and the character above it are the one key, the
// digit's, as a Windows console reports them.
TEST(ConsoleKeyDecoder, EveryDigitAndItsShiftedCharacterAreTheDigitsKey) {
    const std::string plain = "1234567890";
    const std::string shifted = "!@#$%^&*()";
    const std::vector<Key> keys = decode_all(plain + shifted);
    ASSERT_EQ(keys.size(), 20u);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const int digit = plain[i] - '0';
        const auto vk =
            static_cast<std::uint16_t>(static_cast<unsigned char>(plain[i]));
        EXPECT_EQ(keys[i], (Key{vk, DigitScanCodes[digit],
                                static_cast<std::uint8_t>(plain[i]), 0}));
        EXPECT_EQ(keys[10 + i],
                  (Key{vk, DigitScanCodes[digit],
                       static_cast<std::uint8_t>(shifted[i]), Shift}));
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
        // Places of five digits, as on a terminal 40000 rows tall; one past
        // what 16 bits hold reads as the last they hold.
        {"\x1b[40000;65535R", {report_event(40000, 65535)}},
        {"\x1b[1;1000000R", {report_event(1, 65535)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_awaiting_report(c.bytes), c.events) << shown(c.bytes);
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

}  // namespace

// Bytes and escape sequences of a terminal as Windows key events (US layout).
#include "platform/posix/console/key_decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/ascii.h"
#include "platform/posix/console/glyphs.h"

namespace {

// Turns the raw bytes held in a KeyDecoder into key presses and cursor reports. key_decoder_feed
// appends bytes and notes the time; key_decoder_next parses the front of the buffer, removes what
// the parse used and repeats until it has a key, a report or nothing to give. parse_front picks a
// parser from the first bytes, and the parsers only read, so the buffer changes in the two entry
// functions alone. A start without its rest stays in the buffer until more bytes come, the wait
// runs out or the buffer is full; then parse_stale settles it.
constexpr std::uint8_t Esc = 0x1B;
constexpr std::uint32_t Capacity = sizeof(KeyDecoder::bytes);

// Incomplete uses no bytes. The other three use at least one, and the loop in key_decoder_next
// relies on that to make progress.
enum class Status : std::uint8_t { Incomplete, Key, Report, Dropped };

struct Parse {
    Status status;
    std::uint32_t length;
    KeyEventRecord key;
    std::uint16_t row;
    std::uint16_t column;
};

constexpr Parse incomplete() {
    return {Status::Incomplete, 0, {}, 0, 0};
}

constexpr Parse dropped(std::uint32_t length) {
    return {Status::Dropped, length, {}, 0, 0};
}

// The record is a press with a repeat count of 1. The caller that queues it makes the release from
// the same record.
constexpr Parse key(std::uint32_t length, std::uint16_t vk, std::uint16_t scan,
                    std::uint8_t character, std::uint32_t state) {
    return {Status::Key, length, {1, 1, vk, scan, character, state}, 0, 0};
}

// The other printable keys: the character without and with Shift.
struct CharacterKey {
    char plain;
    char shifted;
    std::uint16_t vk;
    std::uint16_t scan;
};

constexpr CharacterKey CharacterKeys[] = {
    {'1', '!', '1', DigitScanCodes[1]},  {'2', '@', '2', DigitScanCodes[2]},
    {'3', '#', '3', DigitScanCodes[3]},  {'4', '$', '4', DigitScanCodes[4]},
    {'5', '%', '5', DigitScanCodes[5]},  {'6', '^', '6', DigitScanCodes[6]},
    {'7', '&', '7', DigitScanCodes[7]},  {'8', '*', '8', DigitScanCodes[8]},
    {'9', '(', '9', DigitScanCodes[9]},  {'0', ')', '0', DigitScanCodes[0]},
    {'-', '_', VkOemMinus, ScanMinus},   {'=', '+', VkOemPlus, ScanEquals},
    {'[', '{', VkOem4, ScanLeftBracket}, {']', '}', VkOem6, ScanRightBracket},
    {'\\', '|', VkOem5, ScanBackslash},  {';', ':', VkOem1, ScanSemicolon},
    {'\'', '"', VkOem7, ScanQuote},      {'`', '~', VkOem3, ScanBackquote},
    {',', '<', VkOemComma, ScanComma},   {'.', '>', VkOemPeriod, ScanPeriod},
    {'/', '?', VkOem2, ScanSlash},       {' ', ' ', VkSpace, ScanSpace},
};

struct NamedKey {
    std::uint16_t vk;
    std::uint16_t scan;
    std::uint32_t state;
};

// EnhancedKey tells the separate cursor block from the keypad keys that share its scan codes.
constexpr NamedKey Up = {VkUp, ScanUp, EnhancedKey};
constexpr NamedKey Down = {VkDown, ScanDown, EnhancedKey};
constexpr NamedKey Right = {VkRight, ScanRight, EnhancedKey};
constexpr NamedKey Left = {VkLeft, ScanLeft, EnhancedKey};
constexpr NamedKey Home = {VkHome, ScanHome, EnhancedKey};
constexpr NamedKey End = {VkEnd, ScanEnd, EnhancedKey};
constexpr NamedKey PageUp = {VkPrior, ScanPageUp, EnhancedKey};
constexpr NamedKey PageDown = {VkNext, ScanPageDown, EnhancedKey};
constexpr NamedKey Insert = {VkInsert, ScanInsert, EnhancedKey};
constexpr NamedKey Delete = {VkDelete, ScanDelete, EnhancedKey};
constexpr NamedKey Clear = {VkClear, ScanKeypad5,
                            0};  // keypad 5 without Num Lock
// A key code of 0 marks "no such key"; named() turns it into a dropped sequence.
constexpr NamedKey NoKey = {0, 0, 0};

// `number` must be 1 to 12, which is not checked here. For example 11 gives VkF1 + 10 and ScanF11
// + 0.
constexpr NamedKey function_key(int number) {
    // F1 to F12 have consecutive key codes; the scan codes of F11 and F12
    // come after the keypad.
    return NamedKey{
        static_cast<std::uint16_t>(VkF1 + number - 1),
        static_cast<std::uint16_t>(number <= 10 ? ScanF1 + number - 1
                                                : ScanF11 + number - 11),
        0};
}

// The key a final byte names after CSI or SS3: cursor keys and F1 to F4.
NamedKey final_key(std::uint8_t final_byte) {
    switch (final_byte) {
        case 'A':
            return Up;
        case 'B':
            return Down;
        case 'C':
            return Right;
        case 'D':
            return Left;
        case 'H':
            return Home;
        case 'F':
            return End;
        case 'E':
            return Clear;
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
            // 'P' gives F1 and 'S' gives F4. An 'R' that answers a cursor request is taken by
            // csi_meaning before it gets here.
            return function_key(final_byte - 'P' + 1);
        default:
            return NoKey;
    }
}

// The key of CSI number ~.
NamedKey tilde_key(std::uint32_t number) {
    // The numbers have gaps at 16 and 22, so the offset grows by one after each: 15 - 10 is F5, 17
    // - 11 is F6, 21 - 11 is F10 and 23 - 12 is F11. Home and End each have two numbers because
    // terminals differ.
    switch (number) {
        case 1:
        case 7:
            return Home;
        case 2:
            return Insert;
        case 3:
            return Delete;
        case 4:
        case 8:
            return End;
        case 5:
            return PageUp;
        case 6:
            return PageDown;
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            return function_key(static_cast<int>(number) - 10);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            return function_key(static_cast<int>(number) - 11);
        case 23:
        case 24:
            return function_key(static_cast<int>(number) - 12);
        default:
            return NoKey;
    }
}

// An xterm modifier parameter: 1 + Shift 1, Alt 2, Ctrl 4, Meta 8.
std::uint32_t modifier_state(std::uint32_t parameter) {
    if (parameter < 2) {
        return 0;
    }
    const std::uint32_t bits = parameter - 1;
    std::uint32_t state = (bits & 1) != 0 ? ShiftPressed : 0;
    if ((bits & (2 | 8)) != 0) {
        state |= LeftAltPressed;
    }
    if ((bits & 4) != 0) {
        state |= LeftCtrlPressed;
    }
    return state;
}

Parse named(std::uint32_t length, NamedKey named_key, std::uint32_t state) {
    if (named_key.vk == 0) {
        return dropped(length);
    }
    return key(length, named_key.vk, named_key.scan, 0,
               named_key.state | state);
}

Parse character_key(std::uint8_t byte) {
    // The key code of a letter is its capital in both cases; only the character and the Shift
    // state differ.
    if (byte >= 'a' && byte <= 'z') {
        return key(
            1, static_cast<std::uint8_t>(ascii_upper(static_cast<char>(byte))),
            LetterScanCodes[byte - 'a'], byte, 0);
    }
    if (byte >= 'A' && byte <= 'Z') {
        return key(1, byte, LetterScanCodes[byte - 'A'], byte, ShiftPressed);
    }
    // The unshifted characters are searched first, so a space, which stands in both columns, comes
    // without Shift. '%' is found in the second pass and gives key '5' with Shift and the
    // character '%'.
    for (const CharacterKey& entry : CharacterKeys) {
        if (entry.plain == static_cast<char>(byte)) {
            return key(1, entry.vk, entry.scan, byte, 0);
        }
    }
    for (const CharacterKey& entry : CharacterKeys) {
        if (entry.shifted == static_cast<char>(byte)) {
            return key(1, entry.vk, entry.scan, byte, ShiftPressed);
        }
    }
    return dropped(1);
}

// A byte below 0x20 or DEL: the keys that give control characters.
Parse control_key(std::uint8_t byte) {
    switch (byte) {
        case 8:
        case 127:
            return key(1, VkBack, ScanBackspace, 8, 0);
        case 9:
            return key(1, VkTab, ScanTab, 9, 0);
        case 13:
            return key(1, VkReturn, ScanEnter, 13, 0);
        case 0:
            return key(1, VkSpace, ScanSpace, 0, LeftCtrlPressed);
        case 28:
            return key(1, VkOem5, ScanBackslash, byte, LeftCtrlPressed);
        case 29:
            return key(1, VkOem6, ScanRightBracket, byte, LeftCtrlPressed);
        case 30:
            return key(1, '6', DigitScanCodes[6], byte,
                       LeftCtrlPressed | ShiftPressed);
        case 31:
            return key(1, VkOemMinus, ScanMinus, byte,
                       LeftCtrlPressed | ShiftPressed);
        // 1 to 26 are Ctrl with a letter: 3 gives 'C' and the scan code at index 2. The character
        // stays the control byte.
        default:
            return key(1, static_cast<std::uint16_t>('A' + byte - 1),
                       LetterScanCodes[byte - 1], byte, LeftCtrlPressed);
    }
}

// A character in UTF-8 becomes its code page byte; one that the code page
// lacks becomes '?', as a Windows console gives it.
Parse utf8_key(const std::uint8_t* bytes, std::uint32_t count) {
    const std::uint8_t lead = bytes[0];
    std::uint32_t length;
    std::uint32_t code;
    // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 lie past U+10FFFF. These
    // and stray continuation bytes are dropped one at a time.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return dropped(1);
    }
    // Each byte is checked before more are awaited, so a broken sequence is found early. The drop
    // stops short of the bad byte, which may start a key: 0xE2 then 'A' loses 0xE2 and still gives
    // 'A'.
    for (std::uint32_t i = 1; i < length; ++i) {
        if (i == count) {
            return incomplete();
        }
        if ((bytes[i] & 0xC0) != 0x80) {
            return dropped(i);
        }
        code = code << 6 | (bytes[i] & 0x3Fu);
    }
    // The lead range already rules out overlong forms of two bytes. Longer ones need this test:
    // 0xE0 0x80 0x80 decodes to 0, below 0x800, and is dropped, as are surrogates.
    const std::uint32_t smallest = length == 3 ? 0x800 : 0x10000;
    if (length > 2 && (code < smallest || (code >= 0xD800 && code < 0xE000) ||
                       code > 0x10FFFF)) {
        return dropped(length);
    }
    const std::uint8_t byte = cp437_byte_of(code);
    // No virtual key or scan code is known, so both are 0 and only the character counts. 0xC3 0xA9
    // is U+00E9 and gives byte 0x82.
    return key(length, 0, 0, byte != 0 ? byte : '?', 0);
}

// A key that is no escape sequence.
Parse plain_key(const std::uint8_t* bytes, std::uint32_t count) {
    const std::uint8_t byte = bytes[0];
    if (byte >= 0x80) {
        return utf8_key(bytes, count);
    }
    if (byte < 0x20 || byte == 127) {
        return control_key(byte);
    }
    return character_key(byte);
}

// A number of a sequence stops growing at the largest that a row, a column
// or any key's number can be: past it the digits name nothing more.
constexpr std::uint32_t LargestNumber =
    std::numeric_limits<std::uint16_t>::max();

std::uint32_t with_digit(std::uint32_t number, std::uint8_t digit) {
    return std::min(number * 10 + (digit - '0'), LargestNumber);
}

// A value left out stays 0, and `count` is 0 only when there are no parameter bytes.
struct Parameters {
    std::uint32_t values[4];
    std::uint32_t count;
    bool plain;  // digits and semicolons only, no intermediate bytes
};

Parameters parse_parameters(const std::uint8_t* bytes, std::uint32_t first,
                            std::uint32_t final_index) {
    // No parameter at all reads as one empty one, which is 0.
    Parameters parameters = {{}, 1, true};
    for (std::uint32_t i = first; i < final_index; ++i) {
        const std::uint8_t byte = bytes[i];
        if (byte >= '0' && byte <= '9') {
            std::uint32_t& value = parameters.values[parameters.count - 1];
            value = with_digit(value, byte);
        } else if (byte == ';' && parameters.count < 4) {
            parameters.count += 1;
        } else {
            parameters.plain = false;
        }
    }
    return parameters;
}

// The key after an ESC, which stands for Alt.
// An incomplete parse stays one: its length is not read.
Parse with_alt(Parse parse) {
    // The inner parse began after the ESC, so its length lacks that byte. Callers pass only
    // finished parses, as an Incomplete one must keep length 0.
    parse.length += 1;
    if (parse.status == Status::Key) {
        parse.key.control_key_state |= LeftAltPressed;
    }
    return parse;
}

// The Linux console's F1 to F5: ESC [ [ A to E.
Parse linux_function_key(const std::uint8_t* bytes, std::uint32_t count) {
    if (count == 3) {
        return incomplete();
    }
    const std::uint8_t letter = bytes[3];
    if (letter >= 'A' && letter <= 'E') {
        return named(4, function_key(letter - 'A' + 1), 0);
    }
    // A printable letter belongs to the unknown sequence and goes with it. Another byte, such as a
    // new ESC, stays for the next parse.
    return dropped(letter >= 0x20 && letter < 0x7F ? 4 : 3);
}

// What a whole sequence of plain parameters means: a cursor position
// report (when one is awaited), a key, or nothing.
Parse csi_meaning(std::uint8_t final_byte, std::uint32_t length,
                  const Parameters& parameters, bool awaiting_report) {
    const std::uint32_t first = parameters.values[0];
    const std::uint32_t state =
        parameters.count >= 2 ? modifier_state(parameters.values[1]) : 0;
    // Shift+F3 and a report of row 1, column 2 are both ESC [ 1 ; 2 R, so only the pending request
    // can tell them apart. This must come before the key cases.
    if (final_byte == 'R' && awaiting_report && parameters.count == 2) {
        return {Status::Report,
                length,
                {},
                static_cast<std::uint16_t>(first),
                static_cast<std::uint16_t>(parameters.values[1])};
    }
    if (final_byte == '~') {
        return named(length, tilde_key(first), state);
    }
    if (final_byte == 'Z') {
        return key(length, VkTab, ScanTab, 9, ShiftPressed | state);
    }
    // A cursor key or F1 to F4: no number, or 1 before the modifier. A
    // report of another position that comes when none is expected is
    // dropped like any unknown sequence.
    if (parameters.count > 2 || (parameters.count >= 1 && first > 1)) {
        return dropped(length);
    }
    return named(length, final_key(final_byte), state);
}

// ESC [ ...: parameters 0x30-0x3F, intermediates 0x20-0x2F, a final byte.
Parse csi_key(const std::uint8_t* bytes, std::uint32_t count,
              bool awaiting_report) {
    if (count == 2) {
        return incomplete();
    }
    if (bytes[2] == '[') {
        return linux_function_key(bytes, count);
    }
    std::uint32_t index = 2;
    while (index < count && bytes[index] >= 0x30 && bytes[index] <= 0x3F) {
        ++index;
    }
    const std::uint32_t parameters_end = index;
    while (index < count && bytes[index] >= 0x20 && bytes[index] <= 0x2F) {
        ++index;
    }
    if (index == count) {
        return incomplete();
    }
    const std::uint8_t final_byte = bytes[index];
    if (final_byte == Esc && index == 2) {
        // ESC [ and then a new sequence: Alt+[ was typed.
        return with_alt(character_key('['));
    }
    // The byte cannot end a sequence, so it is kept: ESC [ 1 ESC drops three bytes and starts
    // again at the second ESC.
    if (final_byte < 0x40 || final_byte > 0x7E) {
        return dropped(index);
    }
    const std::uint32_t length = index + 1;
    const Parameters parameters = parse_parameters(bytes, 2, parameters_end);
    // Private or intermediate bytes make a sequence no key here. It is dropped whole, so that its
    // tail does not show up as typed text.
    if (!parameters.plain || parameters_end != index) {
        return dropped(length);
    }
    return csi_meaning(final_byte, length, parameters, awaiting_report);
}

// ESC O, an optional modifier, and the key: cursor keys, F1 to F4 and the
// keypad in application mode.
Parse ss3_key(const std::uint8_t* bytes, std::uint32_t count) {
    std::uint32_t index = 2;
    std::uint32_t modifier = 0;
    while (index < count && bytes[index] >= '0' && bytes[index] <= '9') {
        modifier = with_digit(modifier, bytes[index]);
        ++index;
    }
    if (index == count) {
        return incomplete();
    }
    const std::uint8_t final_byte = bytes[index];
    if (final_byte < 0x40 || final_byte > 0x7E) {
        return dropped(index);
    }
    const std::uint32_t length = index + 1;
    const std::uint32_t state = modifier_state(modifier);
    if (final_byte >= 'p' && final_byte <= 'y') {
        const int digit = final_byte - 'p';
        return key(length, static_cast<std::uint16_t>(VkNumpad0 + digit),
                   KeypadDigitScanCodes[digit],
                   static_cast<std::uint8_t>('0' + digit), state);
    }
    switch (final_byte) {
        case 'M':
            return key(length, VkReturn, ScanEnter, 13, EnhancedKey | state);
        case 'j':
            return key(length, VkMultiply, ScanKeypadMultiply, '*', state);
        case 'k':
            return key(length, VkAdd, ScanKeypadPlus, '+', state);
        case 'm':
            return key(length, VkSubtract, ScanKeypadMinus, '-', state);
        case 'n':
            return key(length, VkDecimal, ScanDelete, '.', state);
        case 'o':
            return key(length, VkDivide, ScanSlash, '/', EnhancedKey | state);
        default:
            return named(length, final_key(final_byte), state);
    }
}

Parse parse_front(const std::uint8_t* bytes, std::uint32_t count,
                  bool awaiting_report) {
    if (bytes[0] != Esc) {
        return plain_key(bytes, count);
    }
    if (count == 1) {
        return incomplete();
    }
    if (bytes[1] == '[') {
        return csi_key(bytes, count, awaiting_report);
    }
    if (bytes[1] == 'O') {
        return ss3_key(bytes, count);
    }
    if (bytes[1] == Esc) {
        // ESC before a sequence is Alt with its key; else the first ESC is
        // the Esc key on its own, as it is before an awaited report.
        if (count == 2) {
            return incomplete();
        }
        if (bytes[2] == '[' || bytes[2] == 'O') {
            const Parse inner =
                parse_front(bytes + 1, count - 1, awaiting_report);
            if (inner.status != Status::Report) {
                return with_alt(inner);
            }
        }
        return key(1, VkEscape, ScanEscape, Esc, 0);
    }
    return with_alt(plain_key(bytes + 1, count - 1));
}

// The start of a sequence whose rest did not come in time.
Parse parse_stale(const std::uint8_t* bytes, std::uint32_t count) {
    if (bytes[0] == Esc) {
        // Of two ESCs the first is given now. The second stays and, being just as late, is settled
        // by the next call.
        if (count == 1 || bytes[1] == Esc) {
            return key(1, VkEscape, ScanEscape, Esc, 0);
        }
        if (count == 2 && (bytes[1] == '[' || bytes[1] == 'O')) {
            return with_alt(character_key(bytes[1]));
        }
    }
    // An incomplete parse ran to the end of the buffer, so all the bytes belong to the broken
    // sequence and no later key is lost.
    return dropped(count);
}

}  // namespace

std::uint32_t key_decoder_room(const KeyDecoder& decoder) {
    return Capacity - decoder.length;
}

std::uint32_t key_decoder_feed(KeyDecoder& decoder, const std::uint8_t* bytes,
                               std::uint32_t count, std::uint64_t now) {
    const std::uint32_t room = key_decoder_room(decoder);
    const std::uint32_t taken = count < room ? count : room;
    // Returning here leaves last_arrival alone, so a call that adds nothing does not lengthen the
    // wait.
    if (taken == 0) {
        return 0;
    }
    std::memcpy(decoder.bytes + decoder.length, bytes, taken);
    decoder.length += taken;
    decoder.last_arrival = now;
    return taken;
}

Decoded key_decoder_next(KeyDecoder& decoder, std::uint64_t now) {
    while (decoder.length > 0) {
        Parse parse =
            parse_front(decoder.bytes, decoder.length, decoder.awaiting_report);
        if (parse.status == Status::Incomplete) {
            // A full buffer cannot take the rest, so waiting would block input; its start is
            // settled at once. Otherwise, with the last byte at 1000 ms, it waits through 1029 and
            // is settled at 1030.
            if (decoder.length < Capacity &&
                now < decoder.last_arrival + EscapeWaitMs) {
                break;
            }
            parse = parse_stale(decoder.bytes, decoder.length);
        }
        // The length is reduced first because it is then the number of bytes to move. The ranges
        // may overlap, hence memmove.
        decoder.length -= parse.length;
        std::memmove(decoder.bytes, decoder.bytes + parse.length,
                     decoder.length);
        if (parse.status == Status::Key) {
            return {DecodedKind::Key, parse.key, 0, 0};
        }
        if (parse.status == Status::Report) {
            // One request gets one report; after it, CSI ... R can be F3 again. A dropped parse
            // returns nothing and goes round the loop.
            decoder.awaiting_report = false;
            return {DecodedKind::Report, {}, parse.row, parse.column};
        }
    }
    return {DecodedKind::Nothing, {}, 0, 0};
}

// Parses without using any bytes and ignores the time, so it stays true after EscapeWaitMs until
// key_decoder_next settles the start. The input queue uses it to shorten its wait, so that a lone
// ESC is given on time.
bool key_decoder_waits(const KeyDecoder& decoder) {
    return decoder.length > 0 &&
           parse_front(decoder.bytes, decoder.length, decoder.awaiting_report)
                   .status == Status::Incomplete;
}

/*
 * Checks the way from console input events to the key codes a program reads: first the translation
 * of a scan code and modifier state alone, then whole scripts of events, then the polling itself.
 * A character key comes out as one code, an extended key as 0 followed by its code, so a stray 0
 * would make the next key look like a second half. The scripts queue their events in the model
 * first and then drain them through key_available and read_key. The last tests count waits and
 * polls, check which handle is used, and make the poll fail.
 */
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/console/console_fixture.h"

namespace console_test {
namespace {

// A scan code and the modifier state held with it, and the code that must come out.
struct ExtendedCase {
    std::uint16_t scan;
    std::uint32_t state;
    std::uint8_t code;
};

class TranslateExtendedKey : public testing::TestWithParam<ExtendedCase> {};

TEST_P(TranslateExtendedKey, UsesTheModifiersTable) {
    EXPECT_EQ(translate_extended_key(GetParam().scan, GetParam().state),
              GetParam().code);
}

// The left and right keys have state bits of their own. The tables use the right one here and
// there (13 with RAlt, 53 with RCtrl) to show that either side counts.
constexpr std::uint32_t Alt = LeftAltPressed;
constexpr std::uint32_t RAlt = RightAltPressed;
constexpr std::uint32_t Ctrl = LeftCtrlPressed;
constexpr std::uint32_t RCtrl = RightCtrlPressed;
constexpr std::uint32_t Shift = ShiftPressed;

// Where both ends of a row of keys are listed, one offset fits both: 2 and 13 gain 118 (120 and
// 131), 59 and 68 gain 45 (104 and 113), 87 and 88 gain 52. From 71 to 83 the offset is 80, but
// 74, 76 and 78 lie in between and must come out unchanged.
INSTANTIATE_TEST_SUITE_P(
    Alt, TranslateExtendedKey,
    testing::Values(ExtendedCase{2, Alt, 120}, ExtendedCase{13, RAlt, 131},
                    ExtendedCase{28, Alt, 166}, ExtendedCase{53, Alt, 164},
                    ExtendedCase{59, Alt, 104}, ExtendedCase{68, Alt, 113},
                    ExtendedCase{71, Alt, 151}, ExtendedCase{73, Alt, 153},
                    ExtendedCase{74, Alt, 74}, ExtendedCase{75, Alt, 155},
                    ExtendedCase{76, Alt, 76}, ExtendedCase{77, Alt, 157},
                    ExtendedCase{78, Alt, 78}, ExtendedCase{79, Alt, 159},
                    ExtendedCase{83, Alt, 163}, ExtendedCase{87, Alt, 139},
                    ExtendedCase{88, Alt, 140}, ExtendedCase{16, Alt, 16},
                    // Alt wins over Ctrl and Shift.
                    ExtendedCase{59, Alt | Ctrl | Shift, 104}));

// The codes from 71 to 83 follow no common offset (71 gives 119, 72 gives 141, 73 gives 132), so
// each is listed, with the unchanged 70 and 84 on either side. The function keys do have one: 59
// and 68 gain 35, 87 and 88 gain 50.
INSTANTIATE_TEST_SUITE_P(
    Ctrl, TranslateExtendedKey,
    testing::Values(ExtendedCase{15, Ctrl, 148}, ExtendedCase{53, RCtrl, 149},
                    ExtendedCase{55, Ctrl, 150}, ExtendedCase{59, Ctrl, 94},
                    ExtendedCase{68, Ctrl, 103}, ExtendedCase{71, Ctrl, 119},
                    ExtendedCase{72, Ctrl, 141}, ExtendedCase{73, Ctrl, 132},
                    ExtendedCase{74, Ctrl, 142}, ExtendedCase{75, Ctrl, 115},
                    ExtendedCase{76, Ctrl, 143}, ExtendedCase{77, Ctrl, 116},
                    ExtendedCase{78, Ctrl, 78}, ExtendedCase{79, Ctrl, 117},
                    ExtendedCase{80, Ctrl, 145}, ExtendedCase{81, Ctrl, 118},
                    ExtendedCase{82, Ctrl, 146}, ExtendedCase{83, Ctrl, 147},
                    ExtendedCase{87, Ctrl, 137}, ExtendedCase{88, Ctrl, 138},
                    ExtendedCase{30, Ctrl, 30}, ExtendedCase{70, Ctrl, 70},
                    ExtendedCase{84, Ctrl, 84},
                    // Ctrl wins over Shift.
                    ExtendedCase{59, Ctrl | Shift, 94}));

// Shift adds 25 to 59 and 68 and 48 to 87 and 88, and leaves 72 alone. With no modifier 87 and 88
// still gain 46, so 133 and 134 come out instead of the scan codes. The last case gives 300 - 256
// = 44.
INSTANTIATE_TEST_SUITE_P(
    ShiftAndNone, TranslateExtendedKey,
    testing::Values(ExtendedCase{59, Shift, 84}, ExtendedCase{68, Shift, 93},
                    ExtendedCase{87, Shift, 135}, ExtendedCase{88, Shift, 136},
                    ExtendedCase{72, Shift, 72}, ExtendedCase{59, 0, 59},
                    ExtendedCase{71, 0, 71}, ExtendedCase{83, 0, 83},
                    ExtendedCase{87, 0, 133}, ExtendedCase{88, 0, 134},
                    // The neighbours of the ranges above.
                    ExtendedCase{58, Shift, 58}, ExtendedCase{69, Shift, 69},
                    ExtendedCase{86, Shift, 86}, ExtendedCase{89, Shift, 89},
                    ExtendedCase{86, 0, 86}, ExtendedCase{89, 0, 89},
                    // States other than Alt, Ctrl and Shift do not count.
                    ExtendedCase{87, EnhancedKey | NumLockOn, 133},
                    // Only the low 8 bits come out.
                    ExtendedCase{300, 0, 300 & 0xFF}));

// Every key code that read_key delivers until the script is used up.
std::vector<int> delivered(const TextChannel& channel = StdInput) {
    std::vector<int> keys;
    // Asking before each read keeps read_key from waiting on an empty queue. It also requires
    // key_available to say yes between the 0 of an extended key and its code, or the code would be
    // missing from the list.
    while (key_available(channel)) {
        keys.push_back(read_key(channel));
    }
    return keys;
}

// The events are a function and not a list because they can be queued only once the fixture has
// made its console, long after the table is built.
struct KeyScriptCase {
    const char* name;
    std::function<void()> events;
    std::vector<int> keys;  // the key codes read_key delivers, in order
};

// ConsoleFixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class KeyReader : public ConsoleFixture,
                  public testing::WithParamInterface<KeyScriptCase> {};

TEST_P(KeyReader, DeliversTheKeyCodes) {
    GetParam().events();
    EXPECT_EQ(delivered(), GetParam().keys);
    // Together with the next check this shows that the reader stopped because the queue was used
    // up, not because it gave up early or a poll failed.
    EXPECT_EQ(model::events_left(), 0u);
    EXPECT_FALSE(Console.InputLost);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyReader,
    testing::Values(
        KeyScriptCase{"CharacterKeysGiveTheirCharacter",
                      [] {
                          // Each of these queues a press and a release; one code per key shows
                          // that the release adds nothing.
                          type('k');
                          type('M', ShiftPressed);
                          // AltGr: a character typed with the right Alt key
                          // alone.
                          type('@', RightAltPressed | LeftCtrlPressed);
                      },
                      {'k', 'M', '@'}},
        KeyScriptCase{"ExtendedKeysGiveZeroAndTheirCode",
                      [] {
                          press(Up);
                          press(F1);
                          // The event carries 'q', but with the left Alt key it counts as an
                          // extended key: 0, then scan code 16, which Alt leaves unchanged.
                          type('q', LeftAltPressed);
                      },
                      {0, 72, 0, 59, 0, 16}},
        KeyScriptCase{"BothEnterKeysGive13",
                      [] {
                          press(Enter);
                          // The enhanced flag doesn't make this an extended key; the character 13
                          // comes out without a leading 0.
                          press(KeypadEnter);
                      },
                      {13, 13}},
        KeyScriptCase{"CtrlJGives10", [] { press(CtrlJ); }, {10}},
        KeyScriptCase{
            "WinesKeypadEnterGives10", [] { press(WineKeypadEnter); }, {10}},
        KeyScriptCase{
            "ABareLineFeedGives10", [] { press(BareLineFeed); }, {10}},
        KeyScriptCase{
            "ModifierKeysAloneReleasesAndOtherEventsGiveNothing",
            [] {
                for (std::uint16_t vk :
                     {VkShift, VkControl, VkMenu, VkCapital, VkNumlock,
                      VkScroll,
                      // Only the low 8 bits of the code count.
                      static_cast<std::uint16_t>(VkControl | 0x100)}) {
                    // These events have a scan code and no character, so without a test of the key
                    // code each would come out as 0 and a scan code.
                    model::push_key(vk, ScanLeftShift, 0, 0);
                }
                model::push_mouse();
                model::push_focus();
                model::push_size();
                // A release with no press before it, carrying a character that must not be
                // delivered.
                model::push_key_release('A', LetterScanCodes[0], 'a', 0);
                // An ordinary key at the end shows that the reader goes on past the events it
                // drops.
                type('z');
            },
            {'z'}},
        KeyScriptCase{"AnEventOfAnotherKindIsNoKeyWhateverItHolds",
                      [] {
                          // A click with Scroll Lock on and right Ctrl and both
                          // Alt keys held: its fields, read as a key event's,
                          // are a press of Home.
                          constexpr std::uint32_t Held =
                              ScrollLockOn | RightCtrlPressed | LeftAltPressed |
                              RightAltPressed;
                          // The state bits add up to the scan code: 0x40 + 0x04 + 0x02 + 0x01 =
                          // 0x47, which is 71.
                          static_assert(Held == ScanHome);
                          // Laid over a key event, the first value reads as "key down", the second
                          // as a repeat count of 1 with key code 0, the third as scan code 71 with
                          // no character, and the last as no modifiers. A reader that skipped the
                          // event type would deliver 0, 71 before the 'z'.
                          const std::uint32_t fields[] = {
                              1,  // column 1 of row 0
                              1,  // the left button
                              Held, 0};
                          InputRecord click = {};
                          click.event_type = MouseEvent;
                          // Copied as raw bytes, so that the event type is the one thing that
                          // tells this record from a key press.
                          std::memcpy(click.event.other, fields, sizeof fields);
                          model::push_event(click);
                          type('z');
                      },
                      {'z'}},
        KeyScriptCase{"AKeyOfNoKeyIsDroppedAndTheNextKeyCounts",
                      [] {
                          press(NoKey);
                          type('z');
                      },
                      {'z'}},
        KeyScriptCase{"AKeyOfNoKeyDoesNotTakeTheNextExtendedKey",
                      [] {
                          press(NoKey);
                          // A modifier in the state doesn't turn an event with no codes into a key
                          // either.
                          press({0, 0, 0, LeftCtrlPressed});
                          // Has to arrive whole as 0, 72; a 0 taken from one of the presses above
                          // would shift the pair.
                          press(Up);
                      },
                      {0, 72}},
        // A scan code alone still is a key.
        KeyScriptCase{"AKeyWithOnlyAScanCodeIsExtended",
                      [] {
                          press({0, 71, 0, 0});
                      },
                      {0, 71}},
        KeyScriptCase{"AltCode65",
                      [] {
                          // Each digit multiplies the code so far by ten and adds itself: 6, then
                          // 6 * 10 + 5 = 65. The character comes when Alt is released.
                          alt_code({6, 5});
                      },
                      {65}},
        KeyScriptCase{"AltCode321IsTakenModulo256",
                      [] {
                          // 321 - 256 = 65, the same character as in the case before.
                          alt_code({3, 2, 1});
                      },
                      {65}},
        KeyScriptCase{"AltCode13",
                      [] {
                          alt_code({1, 3});
                      },
                      {13}},
        KeyScriptCase{
            "KeypadDigitsWithoutAltGiveTheirCharacter",
            [] {
                // The same kind of key as in the Alt codes, but with no Alt in its state it is an
                // ordinary character key.
                press({VkNumpad0 + 1, KeypadDigitScanCodes[1], '1', NumLockOn});
            },
            {'1'}},
        KeyScriptCase{"AltCode129",
                      [] {
                          alt_code({1, 2, 9});
                      },
                      {129}},
        KeyScriptCase{"EachAltCodeStartsFromZero",
                      [] {
                          alt_code({6, 5});
                          // If the 65 were carried over, these digits would give 6566, which is
                          // 166 modulo 256, instead of 66.
                          alt_code({6, 6});
                      },
                      {65, 66}},
        // Keys around the keypad digits: keypad * and Sleep.
        KeyScriptCase{
            "OtherKeysWithAltAddNoDigit",
            [] {
                // The two keys have the key codes just above and just below the keypad digits.
                // Each comes out as an extended key, and as no digit was collected, releasing Alt
                // delivers nothing.
                model::push_key_press(VkMenu, ScanAlt, 0, LeftAltPressed);
                press({VkMultiply, ScanKeypadMultiply, '*',
                       LeftAltPressed | NumLockOn});
                press({0x5F, 95, 0, LeftAltPressed | EnhancedKey});
                model::push_key_release(VkMenu, ScanAlt, 0, NumLockOn);
            },
            {0, 55, 0, 95}},
        // Ctrl+M gives CR, but only the Enter key is Enter.
        KeyScriptCase{"CtrlAltMIsNoEnter",
                      [] {
                          // Its character is 13 as for Enter, but the key code is that of M, so
                          // with Alt held it comes out as 0 and scan code 50.
                          press({'M', LetterScanCodes['m' - 'a'], 13,
                                 LeftCtrlPressed | LeftAltPressed});
                      },
                      {0, 50}},
        KeyScriptCase{"AltCode321WithTheRightAltAsWineGivesIt",
                      [] {
                          // These digits carry the characters '3', '2' and '1'. They must still be
                          // collected for the code and not be delivered as keys.
                          alt_code({3, 2, 1}, true);
                      },
                      {65}},
        KeyScriptCase{"AltCode0DeliversNothing", [] { alt_code({0}); }, {}},
        // A keypad digit typed without Alt is a key of its own and adds
        // nothing to the code.
        KeyScriptCase{
            "AKeypadDigitWithoutAltLeavesTheAltCodeAlone",
            [] {
                model::push_key_press(VkMenu, ScanAlt, 0, LeftAltPressed);
                model::push_key(VkNumpad0 + 6, KeypadDigitScanCodes[6], 0,
                                LeftAltPressed | NumLockOn);
                // The state of this press has Ctrl but no Alt, so it is delivered at once as an
                // extended key: scan code 81 with Ctrl gives 118. The 6 before it and the 5 after
                // it still join to 65 when Alt is released.
                model::push_key(VkNumpad0 + 3, KeypadDigitScanCodes[3], 0,
                                LeftCtrlPressed | NumLockOn);
                model::push_key(VkNumpad0 + 5, KeypadDigitScanCodes[5], 0,
                                LeftAltPressed | NumLockOn);
                model::push_key_release(VkMenu, ScanAlt, 0, NumLockOn);
            },
            {0, 118, 65}},
        // A key code with a high byte is swallowed as a keypad digit is, but
        // adds no digit.
        KeyScriptCase{
            "AKeypadCodeWithAHighByteAddsNoDigit",
            [] {
                model::push_key_press(VkMenu, ScanAlt, 0, LeftAltPressed);
                model::push_key(VkNumpad0 + 6, KeypadDigitScanCodes[6], 0,
                                LeftAltPressed | NumLockOn);
                // Were the high byte ignored here, this would be the digit 5 and the code 65. The
                // expected 6 shows that the press is dropped without touching the code.
                model::push_key(0x100 | (VkNumpad0 + 5),
                                KeypadDigitScanCodes[5], 0,
                                LeftAltPressed | NumLockOn);
                model::push_key_release(VkMenu, ScanAlt, 0, NumLockOn);
            },
            {6}},
        KeyScriptCase{
            "AltWithoutDigitsDeliversNothing", [] { alt_code({}); }, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Presses whose extended code would be 0: taken as keys, they would stand
// for the leading 0 of an extended key and the next key would become its
// second byte.
class KeyOfNoCode : public ConsoleFixture,
                    public testing::WithParamInterface<Key> {};

TEST_P(KeyOfNoCode, IsNoKey) {
    press(GetParam());
    // One look has to consume both the press and its release, which is why the queue is empty
    // afterwards.
    EXPECT_FALSE(key_available(StdInput));
    EXPECT_EQ(model::events_left(), 0u);
    // Nothing may be left half delivered, neither a stored code nor the mark that one is due, or
    // the next read would hand it out.
    EXPECT_EQ(Console.PendingKey, 0);
    EXPECT_FALSE(Console.PendingExtended);
}

// The presses reach code 0 in different ways: no codes at all, a key code alone, the same with
// Ctrl or Alt held, and a scan code of 0x100, whose low 8 bits are 0.
INSTANTIATE_TEST_SUITE_P(Presses, KeyOfNoCode,
                         testing::Values(NoKey, UnmappedKey,
                                         Key{0xFC, 0, 0, LeftCtrlPressed},
                                         Key{'A', 0, 0, LeftAltPressed},
                                         Key{0xFC, 0x100, 0, 0}));

class KeyReaderPolls : public ConsoleFixture {};

// Alt held and a keypad digit typed, then a pause: no key until Alt is let go.
TEST_F(KeyReaderPolls, AnAltCodeDigitLeavesNoKeyForTheNextPoll) {
    model::push_key_press(VkMenu, ScanAlt, 0, LeftAltPressed);
    press({VkNumpad0 + 6, KeypadDigitScanCodes[6], 0,
           LeftAltPressed | NumLockOn});
    EXPECT_FALSE(key_available(StdInput));
    // A digit wrongly kept as a waiting key by the first look would show up only in this second
    // one.
    EXPECT_FALSE(key_available(StdInput));
}

TEST_F(KeyReaderPolls, EachReadWaitsBeforeItsPoll) {
    type('a');
    press(Left);
    // Three reads for two keys: 'a', then the 0 of the extended key, then its code. The read that
    // hands out the stored code waits as well, hence three pauses.
    read_key(StdInput);
    read_key(StdInput);
    read_key(StdInput);
    EXPECT_EQ(model::calls_of(model::Op::PauseForInput).size(), 3u);
    EXPECT_EQ(model::calls_of(model::Op::PauseForInput)[0].requested, 1u);
}

TEST_F(KeyReaderPolls, TheHandleOfTheChannelItIsGiven) {
    TextChannel other = {};
    bind_console_channel(other);
    open_for_reading(other);
    // The console handle moves to the other channel and StdInput is left with none, so a reader
    // that fell back on StdInput would find no keys.
    other.handle = StdInput.handle;
    StdInput.handle = NoHandle;
    type('q');
    press(Up);
    EXPECT_EQ(delivered(other), (std::vector<int>{'q', 0, 72}));
    for (const model::Op op :
         {model::Op::GetNumberOfConsoleInputEvents, model::Op::ReadConsoleInput,
          model::Op::PauseForInput}) {
        const auto calls = model::calls_of(op);
        // Without this check, an operation that was never called would pass the loop below
        // unnoticed.
        ASSERT_FALSE(calls.empty()) << model::op_name(op);
        for (const model::Call& call : calls) {
            EXPECT_EQ(call.handle, other.handle) << model::op_name(op);
        }
    }
}

// The console gone: the poll fails, and the reader gives up instead of
// waiting for a key that cannot come.
TEST_F(KeyReaderPolls, AFailingPollEndsTheWaitWithoutAKey) {
    type('a');
    // Poll 1 finds the press, poll 2 its release, poll 3 fails.
    model::inject_fault(model::Op::GetNumberOfConsoleInputEvents, 3,
                        ErrorInvalidHandle, model::Fails::FromThenOn);
    // Served by poll 1 alone; the failure is still ahead, so the input doesn't count as lost yet.
    EXPECT_EQ(read_key(StdInput), 'a');
    EXPECT_FALSE(Console.InputLost);
    // This read drops the release at poll 2 and fails at poll 3. Its 0 looks like the start of an
    // extended key; InputLost is what tells the two apart.
    EXPECT_EQ(read_key(StdInput), 0);
    EXPECT_TRUE(Console.InputLost);
    // One wait for each read: the second read polled twice but paused once, and the failed poll
    // didn't send it back to waiting.
    EXPECT_EQ(model::calls_of(model::Op::PauseForInput).size(), 2u);
    // Still gone: a look says no key rather than one that is not there.
    EXPECT_FALSE(key_available(StdInput));
}

}  // namespace
}  // namespace console_test

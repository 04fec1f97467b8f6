#include "tests/support/console_scripts.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "tests/support/files.h"

namespace test_support {

bool reads_keys(const std::filesystem::path& tty_file) {
    const std::optional<std::string> name = line_in(tty_file);
    if (!name) {
        return false;
    }
    const int terminal = open(name->c_str(), O_RDONLY | O_NOCTTY);
    termios modes = {};
    const bool known = terminal >= 0 && tcgetattr(terminal, &modes) == 0;
    if (terminal >= 0) {
        close(terminal);
    }
    return known && (modes.c_lflag & (ICANON | ECHO)) == 0;
}

namespace {

using std::chrono::milliseconds;

// Typed as it stands, in a terminal and in a window alike.
Keystrokes text(std::string value) {
    return {Keystrokes::Kind::Text, value, {WindowInput::Kind::Text, value}};
}
// A key by its tmux name and its xdotool name, or the one name of both.
Keystrokes key(std::string tmux_name, std::string x_name) {
    return {Keystrokes::Kind::Keys,
            std::move(tmux_name),
            {WindowInput::Kind::Keys, std::move(x_name)}};
}
Keystrokes key(const std::string& name) {
    return key(name, name);
}
// Home and End as a terminal sends them: tmux's own sequences for them
// reach Wine's console as no key.
const Keystrokes Home = {
    Keystrokes::Kind::Bytes, "1b 5b 48", {WindowInput::Kind::Keys, "Home"}};
const Keystrokes End = {
    Keystrokes::Kind::Bytes, "1b 5b 46", {WindowInput::Kind::Keys, "End"}};

Keystrokes bytes(std::string hex) {
    return {Keystrokes::Kind::Bytes, std::move(hex)};
}
// Home and End as tmux itself sends them, which Wine's console cannot
// decode; a window has only the keys.
const Keystrokes TmuxHome = key("Home");
const Keystrokes TmuxEnd = key("End");

// What only a window can be given.
Keystrokes in_window(WindowInput input) {
    return {Keystrokes::Kind::None, "", std::move(input)};
}
Keystrokes x_keys(std::string names) {
    return in_window({WindowInput::Kind::Keys, std::move(names)});
}
Keystrokes alt_code(std::string digits) {
    return in_window({WindowInput::Kind::AltCode, std::move(digits)});
}
Keystrokes right_alt_code(std::string digits) {
    return in_window({WindowInput::Kind::AltCode, std::move(digits), true});
}
const Keystrokes LeftClick = in_window({WindowInput::Kind::Click});
Keystrokes crafted(CraftedKey key) {
    return in_window({WindowInput::Kind::Crafted, "", false, key});
}

// A key that names only its key code (0xFC, which Wine's console window
// gives for a key its layout cannot map): no scan code, no character.
const CraftedKey KeyCodeOnly = {0xFC, 0, 0, 0};

constexpr const char* TerminalHasNoQueue =
    "only a program on the console puts events into its input queue";
constexpr const char* TerminalHasNoLayout =
    "a terminal sends text, not the keys of a keyboard layout";
constexpr const char* TerminalHasNoAltCodes =
    "a terminal has no Alt + keypad codes: it sends text";

// Ten digits, over and over: a line of that many characters.
std::string digits(std::size_t count) {
    std::string line;
    for (std::size_t i = 0; i < count; ++i) {
        line += static_cast<char>('0' + i % 10);
    }
    return line;
}

}  // namespace

bool wait_until(const std::function<bool()>& ready, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (ready()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
}

std::optional<std::string> line_in(const std::filesystem::path& path) {
    std::string text = read_file(path).value_or("");
    if (text.empty() || text.back() != '\n') {
        return std::nullopt;
    }
    text.pop_back();
    return text;
}

std::string screen_text(TerminalSession& terminal) {
    std::string text;
    for (const std::string& row : terminal.screen()) {
        text += "|" + row + "\n";
    }
    return text;
}

const std::string ScriptData = "1 1\r\n2 3\r\n4 5\r\n";
const std::string ScriptResults = "6\r\n20\r\n";

const std::vector<ConsoleScript> ConsoleScripts = {
    {.name = "TypedCharactersEcho",
     .steps = {{"abc", {text("abc")}, {"abc"}, 3, 0}}},
    {.name = "EditingKeys",
     .steps =
         {
             {"kmn", {text("kmn")}, {"kmn"}, 3, 0},
             {"Home", {Home}, {"kmn"}, 0, 0},
             {"X overwrites", {text("X")}, {"Xmn"}, 1, 0},
             // Backspace inside the line does nothing.
             {"Backspace, End",
              {key("BSpace", "BackSpace"), End},
              {"Xmn"},
              3,
              0},
             {"Backspace", {key("BSpace", "BackSpace")}, {"Xm"}, 2, 0},
             {"Left", {key("Left")}, {"Xm"}, 1, 0},
             {"Right", {key("Right")}, {"Xm"}, 2, 0},
             {"Ctrl+Y", {key("C-y", "ctrl+y")}, {""}, 0, 0},
             {"ok", {text("ok")}, {"ok"}, 2, 0},
         }},
    {.name = "EscClearsTheLine",
     .steps = {{"abc", {text("abc")}, {"abc"}, 3, 0},
               {"Esc", {key("Escape")}, {""}, 0, 0}},
     .not_in_wine_terminal = "Wine's console gives Esc no character: it "
                             "arrives as an extended key, which the line "
                             "editor ignores"},
    {.name = "KeypadEnterEndsTheLine",
     .steps = {{"x", {text("x")}, {"x"}, 1, 0}},
     .end = key("KPEnter", "KP_Enter")},
    {.name = "CtrlJEndsTheLine",
     .steps = {{"x", {text("x")}, {"x"}, 1, 0}},
     .end = key("C-j", "ctrl+j")},
    // At the line's two ends Home and End move nothing, also where the
    // console cannot decode them: the key typed next still counts, be it a
    // character or another extended key.
    {.name = "HomeAndEndAsTmuxSendsThemLoseNoKey",
     .steps =
         {{"Home on the empty line, a", {TmuxHome, text("a")}, {"a"}, 1, 0},
          {"End at the end, b", {TmuxEnd, text("b")}, {"ab"}, 2, 0},
          {"Left, Left, Home, X",
           {key("Left"), key("Left"), TmuxHome, text("X")},
           {"Xb"},
           1,
           0},
          {"Right, End, c", {key("Right"), TmuxEnd, text("c")}, {"Xbc"}, 3, 0},
          {"End, Left", {TmuxEnd, key("Left")}, {"Xbc"}, 2, 0},
          {"Home at the start, Right",
           {key("Left"), key("Left"), TmuxHome, key("Right")},
           {"Xbc"},
           1,
           0}}},
    // The euro sign, typed in UTF-8, is no character of code page 437.
    {.name = "ACharacterThatCodePage437LacksEchoesAsAQuestionMark",
     .steps = {{"euro sign", {bytes("e2 82 ac")}, {"?"}, 1, 0},
               {"x after it", {text("x")}, {"?x"}, 2, 0}},
     .not_in_window = "Wine's console window takes the euro sign in with "
                      "AltGr unstably (as e at times), and turns letters that "
                      "code page 437 lacks into their nearest (e for e with "
                      "caron), not into ?"},
    // The 255th character and those after it are neither stored nor
    // echoed; Enter still ends the line.
    {.name = "ALineHoldsAtMost254Characters",
     .steps = {{"300 characters",
                {text(digits(300))},
                {digits(80), digits(80), digits(80), digits(14)},
                14,
                3}},
     .from_top_left = true},
    // Ctrl+C at the wait ends the run at once, the results already written.
    {.name = "CtrlCEndsTheRun",
     .steps = {{"abc", {text("abc")}, {"abc"}, 3, 0}},
     .end = key("C-c", "ctrl+c"),
     .ends_by_interrupt = true},
    {.name = "RedirectedOutputStillEchoesOnTheTerminal",
     .steps = {{"hi", {text("hi")}, {"hi"}, 2, 0}},
     .output_redirected = true},
    // The echo wraps at the right edge; past the bottom row the screen
    // moves up by one row.
    {.name = "ALongLineWrapsAndScrollsTheScreenUp",
     .steps = {{"two rows",
                {text("abcdefghijklmnopqrst")},
                {"abcdefghij", "klmnopqrst", ""},
                0,
                2},
               {"a third row scrolls",
                {text("uvwxyz0123")},
                {"klmnopqrst", "uvwxyz0123", ""},
                0,
                2},
               {"on the bottom row",
                {text("45")},
                {"klmnopqrst", "uvwxyz0123", "45"},
                2,
                2}},
     .width = 10,
     .height = 3,
     .from_top_left = true},

    // With one row, each row the echo fills scrolls the screen, and the row
    // comes in blank.
    {.name = "AOneRowScreenScrollsToABlankRow",
     .steps = {{"ab", {text("ab")}, {"ab"}, 2, 0},
               {"c fills the row", {text("c")}, {""}, 0, 0},
               {"d", {text("d")}, {"d"}, 1, 0}},
     .width = 3,
     .height = 1,
     .from_top_left = true,
     .after_end = ScriptStep{"after Enter", {}, {""}, 0, 0}},

    // What only a console window gives.
    {.name = "AltAndKeypadDigitsGiveTheCharacterOfThatCode",
     .steps = {{"Alt 6 5", {alt_code("65")}, {"A"}, 1, 0},
               {"Alt 3 2 1, modulo 256", {alt_code("321")}, {"AA"}, 2, 0},
               {"right Alt 6 5", {right_alt_code("65")}, {"AAA"}, 3, 0},
               {"right Alt 3 2 1", {right_alt_code("321")}, {"AAAA"}, 4, 0}},
     .not_in_terminal = TerminalHasNoAltCodes},
    // Alt codes of 0 and Alt with other keys give no key, nor do they take
    // the next one.
    {.name = "AltWithoutACodeGivesNothing",
     .steps = {{"a", {text("a")}, {"a"}, 1, 0},
               {"Alt alone", {alt_code("")}, {"a"}, 1, 0},
               {"right Alt alone", {right_alt_code("")}, {"a"}, 1, 0},
               {"Alt+Q", {x_keys("alt+q")}, {"a"}, 1, 0},
               {"Alt 2 5 6", {alt_code("256")}, {"a"}, 1, 0},
               {"b", {text("b")}, {"ab"}, 2, 0}},
     .not_in_terminal = TerminalHasNoAltCodes},
    {.name = "AnAltCodeOf13EndsTheLine",
     .steps = {{"x", {text("x")}, {"x"}, 1, 0}},
     .end = alt_code("13"),
     .not_in_terminal = TerminalHasNoAltCodes},
    {.name = "GermanLettersArriveInCodePage437",
     .steps = {{"u and o with umlauts, sharp s",
                {x_keys("udiaeresis odiaeresis ssharp")},
                {"\x81\x94\xE1"},
                3,
                0}},
     .not_in_terminal = TerminalHasNoLayout,
     .window_layout = "de"},
    {.name = "ALeftClickBetweenTwoKeysChangesNothing",
     .steps = {{"a", {text("a")}, {"a"}, 1, 0},
               {"click, b", {LeftClick, text("b")}, {"ab"}, 2, 0}},
     .not_in_terminal = "tmux gives a program no mouse events unless it "
                        "asks for them"},
    // A key press with neither a scan code nor a character is no key: it
    // cannot take the key after it, Enter included.
    {.name = "AKeyOfOnlyAKeyCodeBetweenTwoKeysLosesNoKey",
     .steps = {{"a", {text("a")}, {"a"}, 1, 0},
               {"key code only, b",
                {crafted(KeyCodeOnly), text("b")},
                {"ab"},
                2,
                0}},
     .not_in_terminal = TerminalHasNoQueue},
    {.name = "AKeyOfOnlyAKeyCodeRightBeforeEnterLosesNoKey",
     .steps = {{"x", {text("x")}, {"x"}, 1, 0},
               {"key code only", {crafted(KeyCodeOnly)}, {"x"}, 1, 0}},
     .not_in_terminal = TerminalHasNoQueue,
     .after_end = ScriptStep{"after Enter", {}, {"x", ""}, 0, 1}},
    // The window shows rows 0 to 24 of a taller buffer: once the cursor
    // passes its last row, the window follows it.
    {.name = "AStartOnTheWindowsLastRow",
     .steps = {{"ab", {text("ab")}, {"ab"}, 2, 0}},
     .not_in_terminal = "a terminal's screen is all of its window",
     .window_start_row = 24,
     .after_end = ScriptStep{"after Enter", {}, {"ab", ""}, 0, 1}},
    // On the buffer's last row the echo that wraps moves the buffer up,
    // and Enter moves it up once more.
    {.name = "AStartOnTheBuffersLastRow",
     .steps = {{"a row and one more",
                {text(std::string(80, 'a') + "x")},
                {std::string(80, 'a'), "x"},
                1,
                0,
                -1}},
     .not_in_terminal = "a terminal's screen is all of its window",
     .window_start_row = 149,
     .after_end =
         ScriptStep{
             "after Enter", {}, {std::string(80, 'a'), "x", ""}, 0, 0, -2}},
};

void PrintTo(const ConsoleScript& script, std::ostream* out) {
    *out << script.name;
}

std::string script_name(const testing::TestParamInfo<ConsoleScript>& info) {
    return info.param.name;
}

void send(TerminalSession& terminal, const Keystrokes& keys) {
    switch (keys.kind) {
        case Keystrokes::Kind::None:
            break;
        case Keystrokes::Kind::Text:
            terminal.send_text(keys.value);
            break;
        case Keystrokes::Kind::Keys:
            terminal.send_keys({keys.value});
            break;
        case Keystrokes::Kind::Bytes:
            terminal.send_bytes(keys.value);
            break;
    }
}

std::pair<int, int> expected_cursor(const ScriptStep& step,
                                    const ScreenOrigin& origin) {
    const int before = static_cast<int>(origin.before.size());
    return {step.column + (step.row == 0 ? before : 0), origin.row + step.row};
}

bool shows_step(const ScreenShot& shot, const ScriptStep& step,
                const ScreenOrigin& origin) {
    for (std::size_t i = 0; i < step.rows.size(); ++i) {
        const int at = origin.row + step.first_row + static_cast<int>(i);
        const std::string seen =
            at >= 0 && at < static_cast<int>(shot.rows.size())
                ? trimmed(shot.rows[static_cast<std::size_t>(at)])
                : "";
        const std::string expected =
            (at == origin.row ? origin.before : "") + step.rows[i];
        if (seen != trimmed(expected)) {
            return false;
        }
    }
    return std::pair<int, int>{shot.column, shot.row} ==
           expected_cursor(step, origin);
}

std::string screen_text(const ScreenShot& shot) {
    // A console's buffer is tall: its rows from the first to the last that
    // holds something, each with its number.
    std::size_t first = shot.rows.size();
    std::size_t last = 0;
    for (std::size_t at = 0; at < shot.rows.size(); ++at) {
        if (!trimmed(shot.rows[at]).empty()) {
            first = std::min(first, at);
            last = at;
        }
    }
    std::string text;
    for (std::size_t at = first; at <= last && at < shot.rows.size(); ++at) {
        text += std::to_string(at) + "|";
        for (const char ch : shot.rows[at]) {
            const auto byte = static_cast<unsigned char>(ch);
            if (byte >= 0x20 && byte < 0x7F) {
                text += ch;
            } else {
                static constexpr char Hex[] = "0123456789ABCDEF";
                text +=
                    std::string("<") + Hex[byte >> 4] + Hex[byte & 15] + ">";
            }
        }
        text += "\n";
    }
    return text.empty() ? "(blank)\n" : text;
}

testing::AssertionResult shows(TerminalSession& terminal,
                               const ScriptStep& step,
                               const ScreenOrigin& origin) {
    // Generous: Wine's terminal console takes pasted text in at a few
    // milliseconds a character, far slower on a loaded machine.
    const bool ready = terminal.wait_for(
        [&](const std::vector<std::string>& screen) {
            const auto [x, y] = terminal.cursor();
            return shows_step(ScreenShot{screen, x, y}, step, origin);
        },
        milliseconds(20000));
    if (ready) {
        return testing::AssertionSuccess();
    }
    const auto [x, y] = terminal.cursor();
    const std::pair<int, int> cursor = expected_cursor(step, origin);
    return testing::AssertionFailure()
           << "after " << step.what << ": cursor at " << x << "," << y
           << ", expected " << cursor.first << "," << cursor.second
           << "; screen:\n"
           << screen_text(terminal);
}

testing::AssertionResult play(TerminalSession& terminal,
                              const ConsoleScript& script,
                              const ScreenOrigin& origin,
                              const std::function<bool()>& running) {
    for (const ScriptStep& step : script.steps) {
        for (const Keystrokes& keys : step.typed) {
            send(terminal, keys);
        }
        testing::AssertionResult shown = shows(terminal, step, origin);
        if (!shown) {
            return shown;
        }
        if (!running()) {
            return testing::AssertionFailure()
                   << "the program ended after " << step.what;
        }
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult run_script(const ConsoleScript& script,
                                    const ScriptLaunch& launch) {
    const std::filesystem::path tty_file = launch.folder / "tty.txt";
    const std::filesystem::path exit_file = launch.folder / "exit";
    const std::string prompt = script.from_top_left ? "" : launch.prompt;
    std::string command =
        "cd " + quoted(launch.folder.string()) + "; tty >tty.txt; ";
    if (!launch.setup.empty()) {
        command += launch.setup + "; ";
    }
    if (script.ends_by_interrupt) {
        // Ctrl+C interrupts again. The shell that records the exit code is
        // in the program's process group and gets the signal too: a trap
        // with a command lets it outlive the signal, and the program, which
        // does not inherit such a trap, meets Ctrl+C as a user's would.
        command += "stty intr '^C'; trap : INT; ";
    }
    if (!prompt.empty()) {
        command += "printf %s " + quoted(prompt) + "; ";
    }
    command += launch.program;
    if (script.output_redirected) {
        command += " >out.txt";
    }
    command += "; echo $? >exit";
    TerminalSession terminal(command, script.width, script.height);
    const auto screen = [&terminal] { return screen_text(terminal); };
    if (!wait_until([&] { return reads_keys(tty_file); },
                    milliseconds(30000))) {
        return testing::AssertionFailure()
               << "the console never read keys; screen:\n"
               << screen();
    }
    testing::AssertionResult played =
        play(terminal, script, ScreenOrigin{prompt, 0},
             [&] { return !std::filesystem::exists(exit_file); });
    if (!played) {
        return played;
    }
    send(terminal, script.end);
    if (!wait_until([&] { return line_in(exit_file).has_value(); },
                    milliseconds(10000))) {
        return testing::AssertionFailure()
               << "still running after the end key; screen:\n"
               << screen();
    }
    const std::string code = *line_in(exit_file);
    const std::string expected_code =
        script.ends_by_interrupt ? launch.interrupted_exit : "0";
    if (code != expected_code) {
        return testing::AssertionFailure() << "exit code " << code << ", not "
                                           << expected_code << "; screen:\n"
                                           << screen();
    }
    const std::optional<std::string> results = read_file(launch.results);
    if (results != ScriptResults) {
        return testing::AssertionFailure()
               << "results " << testing::PrintToString(results);
    }
    if (script.output_redirected) {
        const std::optional<std::string> out =
            read_file(launch.folder / "out.txt");
        if (out != "") {
            return testing::AssertionFailure()
                   << "standard output " << testing::PrintToString(out);
        }
    }
    return testing::AssertionSuccess();
}

}  // namespace test_support

#include "tests/support/console_scripts.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "tests/support/files.h"

namespace test_support {

namespace {

using std::chrono::milliseconds;

// The console has set the terminal up for single keys without echo: keys
// typed from then on reach the program, and what echoes is its own.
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

Keystrokes text(std::string value) {
    return {Keystrokes::Kind::Text, std::move(value)};
}
Keystrokes key(std::string name) {
    return {Keystrokes::Kind::Keys, std::move(name)};
}
// Home and End as a terminal sends them: tmux's own sequences for them
// reach Wine's console as no key.
const Keystrokes Home = {Keystrokes::Kind::Bytes, "1b 5b 48"};
const Keystrokes End = {Keystrokes::Kind::Bytes, "1b 5b 46"};

Keystrokes bytes(std::string hex) {
    return {Keystrokes::Kind::Bytes, std::move(hex)};
}
// Home and End as tmux itself sends them, which Wine's console cannot
// decode.
const Keystrokes TmuxHome = key("Home");
const Keystrokes TmuxEnd = key("End");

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
             {"Backspace, End", {key("BSpace"), End}, {"Xmn"}, 3, 0},
             {"Backspace", {key("BSpace")}, {"Xm"}, 2, 0},
             {"Left", {key("Left")}, {"Xm"}, 1, 0},
             {"Right", {key("Right")}, {"Xm"}, 2, 0},
             {"Ctrl+Y", {key("C-y")}, {""}, 0, 0},
             {"ok", {text("ok")}, {"ok"}, 2, 0},
         }},
    {.name = "EscClearsTheLine",
     .steps = {{"abc", {text("abc")}, {"abc"}, 3, 0},
               {"Esc", {key("Escape")}, {""}, 0, 0}},
     .not_under_wine = "Wine's console gives Esc no character: it arrives as "
                       "an extended key, which the line editor ignores"},
    {.name = "KeypadEnterEndsTheLine",
     .steps = {{"x", {text("x")}, {"x"}, 1, 0}},
     .end = key("KPEnter")},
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
               {"x after it", {text("x")}, {"?x"}, 2, 0}}},
    // Ctrl+C at the wait ends the run at once, the results already written.
    {.name = "CtrlCEndsTheRun",
     .steps = {{"abc", {text("abc")}, {"abc"}, 3, 0}},
     .end = key("C-c"),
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
};

void PrintTo(const ConsoleScript& script, std::ostream* out) {
    *out << script.name;
}

std::string script_name(const testing::TestParamInfo<ConsoleScript>& info) {
    return info.param.name;
}

void send(TerminalSession& terminal, const Keystrokes& keys) {
    switch (keys.kind) {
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

testing::AssertionResult shows(TerminalSession& terminal,
                               const ScriptStep& step,
                               const ScreenOrigin& origin) {
    const int before = static_cast<int>(origin.before.size());
    const std::pair<int, int> cursor = {
        step.column + (step.row == 0 ? before : 0), origin.row + step.row};
    const bool ready =
        terminal.wait_for([&](const std::vector<std::string>& screen) {
            for (std::size_t i = 0; i < step.rows.size(); ++i) {
                const std::size_t at = static_cast<std::size_t>(origin.row) + i;
                const std::string seen =
                    at < screen.size() ? trimmed(screen[at]) : "";
                const std::string expected =
                    (i == 0 ? origin.before : "") + step.rows[i];
                if (seen != trimmed(expected)) {
                    return false;
                }
            }
            return terminal.cursor() == cursor;
        });
    if (ready) {
        return testing::AssertionSuccess();
    }
    const auto [x, y] = terminal.cursor();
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

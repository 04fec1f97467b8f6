/*
 * Runs a Windows console program inside a Wine window on a private X display and lets a test type
 * at it and read its screen. Two helper processes carry the work: a runner, started by the
 * constructor, opens the titled window and reports through small files, and a reader, started by
 * open(), answers requests over pipes. Ordinary keys and clicks reach the window through xdotool,
 * while crafted keys and screen reads go to the reader. The X server has to be started first, and
 * open() must succeed before send() or read(), because it finds the window and attaches the
 * reader.
 */
#include "tests/wine/window_session.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "tests/support/files.h"
#include "tests/wine/wine_session.h"

namespace wine {

namespace {

using std::chrono::milliseconds;
using test_support::Child;
using test_support::ChildPlan;
using test_support::ChildResult;
using test_support::line_in;
using test_support::Stream;
using test_support::wait_until;
using test_support::WindowInput;

// Limits for, in order, one X client command, one wait during start-up, and one answer of the
// reader. They apply to single steps, so a case with many steps may take longer than any of them.
constexpr milliseconds ClientBound{10000};
constexpr milliseconds StartBound{30000};
constexpr milliseconds AnswerBound{15000};
// A case's Windows programs, at the most: the case ends them sooner.
constexpr milliseconds CaseBound{120000};

// The X keyboard's key codes (evdev) of the keys an Alt code is typed with.
// Given as codes, xdotool presses them as they are; given by name, it
// toggles Num Lock around each keypad digit to reach its symbol.
constexpr const char* LeftAlt = "64";
constexpr const char* RightAlt = "108";
const std::map<char, const char*> KeypadDigits = {
    {'0', "90"}, {'1', "87"}, {'2', "88"}, {'3', "89"}, {'4', "83"},
    {'5', "84"}, {'6', "85"}, {'7', "79"}, {'8', "80"}, {'9', "81"}};

// Together with the process id this keeps window titles distinct, both within this process and
// between test processes running at once. find_window() relies on that.
int next_window = 0;

// Splits at any run of white space. Blank text gives an empty list, so a caller that takes front()
// must know there is a word.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        result.push_back(word);
    }
    return result;
}

// Without prefix or padding: 27 becomes "1b".
std::string hex(unsigned value) {
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

// A row of the reader's answer: its bytes, from hexadecimal pairs.
std::string from_hex(const std::string& pairs) {
    std::string bytes;
    // Stops before an unpaired last digit, so "41420" gives "AB". An empty string gives an empty
    // row, and a pair that does not begin with a hexadecimal digit makes stoi throw.
    for (std::size_t at = 0; at + 1 < pairs.size(); at += 2) {
        bytes += static_cast<char>(std::stoi(pairs.substr(at, 2), nullptr, 16));
    }
    return bytes;
}

// Expects a head line such as "cursor 5 2 window 0 0 79 24 size 80 150", then lines such as "row 2
// 4142", then "end". The window's left and right edges are read just to get past them.
std::optional<WindowScreen> parse_screen(const std::string& answer) {
    std::istringstream lines(answer);
    std::string line;
    WindowScreen screen;
    int left = 0;
    int right = 0;
    std::getline(lines, line);
    std::istringstream head(line);
    std::string cursor_word;
    std::string window_word;
    std::string size_word;
    head >> cursor_word >> screen.shot.column >> screen.shot.row >>
        window_word >> left >> screen.window_top >> right >>
        screen.window_bottom >> size_word >> screen.width >> screen.height;
    // A failed extraction leaves the stream failed, so this one test covers all the numbers of the
    // head. The height must be positive because it sizes the row list and bounds the row numbers
    // below.
    if (!head || cursor_word != "cursor" || screen.height <= 0) {
        return std::nullopt;
    }
    // Rows that the answer leaves out stay empty, and the list still has one entry for each buffer
    // row.
    screen.shot.rows.assign(static_cast<std::size_t>(screen.height), "");
    while (std::getline(lines, line) && line != "end") {
        std::istringstream row_line(line);
        std::string row_word;
        int row = -1;
        std::string pairs;
        // A row without pairs leaves the string empty and the stream failed. That is a valid blank
        // row, so the word and the number are checked instead of the stream.
        row_line >> row_word >> row >> pairs;
        if (row_word != "row" || row < 0 || row >= screen.height) {
            return std::nullopt;
        }
        screen.shot.rows[static_cast<std::size_t>(row)] = from_hex(pairs);
    }
    return screen;
}

// Common to the runner and the reader. Standard error is piped so that errors() can quote it;
// open() turns the reader's input and output into pipes as well.
ChildPlan wine_plan(const std::vector<std::string>& arguments,
                    const std::filesystem::path& folder) {
    ChildPlan plan;
    plan.program = "wine";
    plan.arguments = arguments;
    plan.environment = session().environment();
    plan.folder = folder.string();
    plan.session = test_support::Session::Own;
    plan.output = Stream::Null;
    plan.error = Stream::Pipe;
    plan.timeout = CaseBound;
    return plan;
}

}  // namespace

// The path is made absolute first, since the drive letter needs a full path after it: /tmp/a/exit
// becomes Z:\tmp\a\exit. The file need not exist yet.
std::string windows_path(const std::filesystem::path& path) {
    std::string name = "Z:" + std::filesystem::absolute(path).string();
    for (char& ch : name) {
        if (ch == '/') {
            ch = '\\';
        }
    }
    return name;
}

XServer& x_server() {
    static XServer instance;
    return instance;
}

bool XServer::start(std::string* failure) {
    ChildPlan plan;
    plan.body = [](test_support::SideChannels side) {
        // Not a moment longer than the tests.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Xvfb writes its chosen display number and a newline to this descriptor once it is ready,
        // which is what start() waits for.
        const std::string descriptor = std::to_string(side.report);
        execlp("Xvfb", "Xvfb", "-displayfd", descriptor.c_str(), "-screen", "0",
               "1024x768x24", "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
        // Reached only when execlp fails, for example because Xvfb is not installed.
        return 127;
    };
    plan.side_channels = true;
    plan.output = Stream::Null;
    plan.error = Stream::Null;
    plan.timeout = std::chrono::hours(2);
    server_ = std::make_unique<Child>(plan);
    std::string number;
    // Reads one byte at a time up to the newline, each with its own time limit. The bytes "99" and
    // a newline give the display ":99".
    for (char ch = 0; ch != '\n';) {
        if (!server_->read_report(&ch, 1, StartBound)) {
            *failure = "Xvfb did not say its display within 30 s (" +
                       test_support::describe(server_->finish()) + ")";
            return false;
        }
        if (ch >= '0' && ch <= '9') {
            number += ch;
        }
    }
    display_ = ":" + number;
    return true;
}

void XServer::stop() {
    server_.reset();
}

// The command must have at least a program name. The output is standard output followed by
// standard error, not interleaved, and it is stored on failure too, so callers can quote it.
bool XServer::run(const std::vector<std::string>& command,
                  std::string* output) const {
    ChildPlan plan;
    plan.program = command.front();
    plan.arguments.assign(command.begin() + 1, command.end());
    plan.environment = {"DISPLAY=" + display_};
    plan.timeout = ClientBound;
    const ChildResult result = test_support::run_child(plan);
    if (output != nullptr) {
        *output = result.output + result.error;
    }
    return result.exited && result.exit_code == 0;
}

// Sets the layout and then asks for it back. The newline in the searched text makes the match
// exact: "us" is not satisfied by "us,cz".
bool XServer::reset_keyboard(const std::string& layout,
                             std::string* failure) const {
    std::string said;
    if (!run({"setxkbmap", layout}) || !run({"setxkbmap", "-query"}, &said) ||
        said.find("layout:     " + layout + "\n") == std::string::npos) {
        *failure = "setxkbmap " + layout + " did not take: " + said;
        return false;
    }
    const auto num_lock_on = [this, &said] {
        return run({"xset", "q"}, &said) &&
               said.find("Num Lock:    on") != std::string::npos;
    };
    // The key toggles, so it is pressed only when Num Lock is found off, and the state is then
    // read again. Pressing it unconditionally would switch an active Num Lock off.
    if (!num_lock_on() &&
        (!run({"xdotool", "key", "Num_Lock"}) || !num_lock_on())) {
        *failure = "Num Lock stays off: " + said;
        return false;
    }
    return true;
}

// Starts the runner and returns without waiting for its window. The file paths and the title are
// settled first because they go into the runner's command line.
ConsoleWindow::ConsoleWindow(const WindowLaunch& launch,
                             const std::filesystem::path& folder)
    : folder_(folder),
      exit_(folder / "exit"),
      ready_(folder / "ready"),
      release_(folder / "release"),
      output_(folder / "out.txt"),
      title_("product-window-" + std::to_string(getpid()) + "-" +
             std::to_string(next_window++)) {
    std::vector<std::string> arguments = {CONSOLE_WINDOW_EXE,
                                          "run",
                                          title_,
                                          windows_path(exit_),
                                          windows_path(ready_),
                                          windows_path(release_),
                                          "--row",
                                          std::to_string(launch.start_row)};
    if (launch.size) {
        arguments.push_back("--size");
        arguments.push_back(std::to_string(launch.size->first) + "x" +
                            std::to_string(launch.size->second));
    }
    if (launch.output_redirected) {
        arguments.push_back("--output");
        arguments.push_back(windows_path(output_));
    }
    arguments.push_back(windows_path(launch.program));
    runner_ = std::make_unique<Child>(wine_plan(arguments, folder_));
}

// The order matters: the reader leaves the console first, then the release file appears, and only
// then is the runner waited for, as it holds the console until released.
ConsoleWindow::~ConsoleWindow() {
    if (reader_ != nullptr) {
        reader_->write_input("quit\n");
        reader_->finish();
    }
    test_support::write_file(release_, "");
    runner_->finish();
}

std::string ConsoleWindow::errors() const {
    std::string text = "runner: " + runner_->error();
    if (reader_ != nullptr) {
        text += "; reader: " + reader_->error();
    }
    return text;
}

bool ConsoleWindow::open(std::string* failure) {
    const auto runner_gone = [this] {
        return runner_->wait_for_exit(milliseconds(0));
    };
    // Also ends when the runner exits, so an early failure does not use up the whole limit. The
    // ready file is therefore looked at once more to tell the two outcomes apart.
    if (!wait_until(
            [&] { return line_in(ready_).has_value() || runner_gone(); },
            StartBound) ||
        !line_in(ready_)) {
        *failure = "the runner never started the program (" +
                   test_support::describe(runner_->finish()) + ")";
        return false;
    }
    std::istringstream(*line_in(ready_)) >> runner_id_ >> program_id_;
    std::string found;
    // A false from find_window() here just means another try, as the window may appear later than
    // the ready file.
    if (!wait_until(
            [&] {
                return (find_window(&found) && !found.empty()) || runner_gone();
            },
            StartBound) ||
        found.empty()) {
        *failure = "no window titled " + title_;
        return false;
    }
    window_ = words(found).front();
    // send() types without naming a window, so keys go wherever the X focus is. Waiting for the
    // focus keeps the first keys from being lost.
    if (!xdotool({"windowfocus", "--sync", window_}, failure)) {
        return false;
    }
    ChildPlan plan = wine_plan(
        {CONSOLE_WINDOW_EXE, "serve", std::to_string(runner_id_)}, folder_);
    plan.input = Stream::Pipe;
    plan.output = Stream::Pipe;
    reader_ = std::make_unique<Child>(plan);
    std::string answer;
    // The empty request sends nothing: the reader announces itself. Consuming that line here keeps
    // it out of the first real answer.
    return request("", "attached\n", &answer, failure);
}

// The anchors matter because one title can begin another: without them, a search for a title
// ending in "-1" would also find the one ending in "-10".
bool ConsoleWindow::find_window(std::string* found) const {
    found->clear();
    return x_server().run({"xdotool", "search", "--name", "^" + title_ + "$"},
                          found);
}

bool ConsoleWindow::xdotool(const std::vector<std::string>& arguments,
                            std::string* failure) const {
    std::vector<std::string> command = {"xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::string said;
    if (x_server().run(command, &said)) {
        return true;
    }
    *failure = "xdotool";
    for (const std::string& argument : arguments) {
        *failure += " " + argument;
    }
    *failure += " failed: " + said;
    return false;
}

// Answers are cut from the reader's accumulated output, with answered_ marking where the unread
// part begins. After "attached" and its newline it is 9; an "ok" line then ends at 12, where the
// next search starts. Requests must therefore go one at a time, each naming the text that closes
// its answer.
bool ConsoleWindow::request(const std::string& line,
                            const std::string& last_line, std::string* answer,
                            std::string* failure) {
    if (!line.empty()) {
        reader_->write_input(line + "\n");
    }
    const auto deadline = std::chrono::steady_clock::now() + AnswerBound;
    for (;;) {
        const std::size_t end = reader_->output().find(last_line, answered_);
        if (end != std::string::npos) {
            *answer = reader_->output().substr(
                answered_, end + last_line.size() - answered_);
            answered_ = end + last_line.size();
            return true;
        }
        if (reader_->wait_for_exit(milliseconds(0)) ||
            std::chrono::steady_clock::now() >= deadline) {
            *failure = "the reader did not answer '" + line +
                       "': " + reader_->output().substr(answered_) + " " +
                       errors();
            return false;
        }
        reader_->pump(milliseconds(10));
    }
}

bool ConsoleWindow::send(const WindowInput& input, std::string* failure) {
    switch (input.kind) {
        case WindowInput::Kind::None:
            *failure = "the script gives this key no form for a window";
            return false;
        case WindowInput::Kind::Text:
            // The double dash ends the options, so text beginning with a hyphen is typed and not
            // parsed.
            return xdotool({"type", "--", input.value}, failure);
        case WindowInput::Kind::Keys: {
            std::vector<std::string> arguments = {"key"};
            for (const std::string& name : words(input.value)) {
                arguments.push_back(name);
            }
            return xdotool(arguments, failure);
        }
        // Everything goes into one xdotool command so that Alt stays down across the digits. With
        // the left Alt, "225" becomes: keydown 64 key 88 88 84 keyup 64.
        case WindowInput::Kind::AltCode: {
            const char* alt = input.right_alt ? RightAlt : LeftAlt;
            std::vector<std::string> arguments = {"keydown", alt};
            // With no digits the "key" word is left out, and Alt is merely pressed and released.
            if (!input.value.empty()) {
                arguments.push_back("key");
                for (const char digit : input.value) {
                    arguments.push_back(KeypadDigits.at(digit));
                }
            }
            arguments.push_back("keyup");
            arguments.push_back(alt);
            return xdotool(arguments, failure);
        }
        case WindowInput::Kind::Click:
            return xdotool(
                {"mousemove", "--window", window_, "200", "100", "click", "1"},
                failure);
        // Goes to the reader instead of X, as four hexadecimal fields: virtual key, scan code,
        // character and control state. Values 27, 1, 27 and 0 are sent as "key 1b 1 1b 0".
        case WindowInput::Kind::Crafted: {
            const test_support::CraftedKey& key = input.crafted;
            std::string answer;
            return request("key " + hex(key.virtual_key) + " " +
                               hex(key.scan_code) + " " + hex(key.character) +
                               " " + hex(key.control_state),
                           "ok\n", &answer, failure);
        }
    }
    return false;
}

std::optional<WindowScreen> ConsoleWindow::read(std::string* failure) {
    std::string answer;
    // An ended program takes no more keys, so the request differs once the exit file has a line.
    if (!request(exit_code() ? "look" : "read", "end\n", &answer, failure)) {
        return std::nullopt;
    }
    std::optional<WindowScreen> screen = parse_screen(answer);
    if (!screen) {
        *failure = "the reader's answer makes no screen: " + answer;
    }
    return screen;
}

std::optional<std::uint32_t> ConsoleWindow::exit_code() const {
    const std::optional<std::string> code = line_in(exit_);
    if (!code) {
        return std::nullopt;
    }
    // Parsed as unsigned because Windows status codes can exceed a signed int: 3221225786, for a
    // Ctrl+C exit, is kept whole.
    return static_cast<std::uint32_t>(std::stoul(*code));
}

}  // namespace wine

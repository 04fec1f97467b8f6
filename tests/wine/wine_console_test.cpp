// The product's console under Wine: the final wait's echo and editing keys
// in a tmux session whose own command is the program, so that its screen
// starts at the top row, where Wine puts the cursor; and the run without any
// terminal. (Wine gives Esc no character and keypad Enter as Ctrl+J: neither
// is tried here.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/terminal_session.h"
#include "tests/wine/wine_session.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

const std::string Data = "1 1\r\n2 3\r\n4 5\r\n";
const std::string Results = "6\r\n20\r\n";

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char ch : text) {
        out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    }
    return out + "'";
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in),
            std::istreambuf_iterator<char>()};
}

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

std::string trimmed(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Drive G: holds G:\Program\cinitele.dat alone; the case's own files (exit
// code, redirected streams) lie in a folder outside it.
class WineConsoleRun : public testing::Test {
  protected:
    void SetUp() override {
        const fs::path drive = wine::session().drive();
        for (const auto& entry : fs::directory_iterator(drive)) {
            fs::remove_all(entry.path());
        }
        fs::create_directory(drive / "Program");
        std::ofstream(drive / "Program" / "cinitele.dat", std::ios::binary)
            << Data;
        wine::session().map_drive(true);
        std::string pattern = fs::temp_directory_path() / "wine_console.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    static fs::path results() {
        return fs::path(wine::session().drive()) / "Program" / "vysledky.dat";
    }

    // `wine PRODUCT` with the session's variables, for sh.
    static std::string wine_command() {
        std::string command = "env";
        for (const std::string& variable : wine::session().environment()) {
            command += " " + quoted(variable);
        }
        return command + " timeout --foreground 30 wine " + quoted(PRODUCT_EXE);
    }

    fs::path folder_;
};

class WineConsole : public WineConsoleRun {
  protected:
    void SetUp() override {
        if (!tmux_available()) {
            GTEST_SKIP() << "tmux is not installed";
        }
        WineConsoleRun::SetUp();
    }

    void TearDown() override {
        terminal_.reset();
        WineConsoleRun::TearDown();
    }

    // The product as the session's command; its exit code goes to a file.
    // Ctrl+Z and Ctrl+C stay plain keys. Wine's console sets the terminal up
    // (no line discipline, no echo of its own) when the program first waits
    // for input, so keys typed from then on reach the program, and what
    // echoes is the program's.
    void start(const std::string& redirections = "", int width = 80,
               int height = 24) {
        const std::string command =
            "cd " + quoted(folder_.string()) +
            "; tty >tty.txt; stty susp undef intr undef quit undef; " +
            wine_command() + " " + redirections + "; echo $? >exit";
        terminal_ = std::make_unique<TerminalSession>(command, width, height);
        ASSERT_TRUE(
            wait_until([&] { return waits_for_keys(); }, milliseconds(30000)))
            << screen_text();
    }

    bool waits_for_keys() const {
        std::string name = read_file(folder_ / "tty.txt");
        if (name.empty() || name.back() != '\n') {
            return false;
        }
        name.pop_back();
        const int terminal = open(name.c_str(), O_RDONLY | O_NOCTTY);
        termios modes = {};
        const bool known = terminal >= 0 && tcgetattr(terminal, &modes) == 0;
        if (terminal >= 0) {
            close(terminal);
        }
        return known && (modes.c_lflag & (ICANON | ECHO)) == 0;
    }

    bool still_running() const { return !fs::exists(folder_ / "exit"); }

    // The exit code once the program has ended, or -1.
    int exit_code() const {
        const fs::path path = folder_ / "exit";
        if (!wait_until(
                [&] {
                    const std::string text = read_file(path);
                    return !text.empty() && text.back() == '\n';
                },
                milliseconds(10000))) {
            return -1;
        }
        return std::atoi(read_file(path).c_str());
    }

    // Waits for the top rows to read `rows` (trailing blanks aside) and the
    // cursor to stand at `column`, `row`.
    testing::AssertionResult shows(const std::vector<std::string>& rows,
                                   int column, int row) {
        const bool ready =
            terminal_->wait_for([&](const std::vector<std::string>& screen) {
                for (std::size_t i = 0; i < rows.size(); ++i) {
                    const std::string seen =
                        i < screen.size() ? trimmed(screen[i]) : "";
                    if (seen != trimmed(rows[i])) {
                        return false;
                    }
                }
                return terminal_->cursor() == std::make_pair(column, row);
            });
        if (ready) {
            return testing::AssertionSuccess();
        }
        const auto [x, y] = terminal_->cursor();
        return testing::AssertionFailure()
               << "cursor at " << x << "," << y << ", screen:\n"
               << screen_text();
    }

    std::string screen_text() const {
        std::string text;
        if (terminal_ != nullptr) {
            for (const std::string& row : terminal_->screen()) {
                text += "|" + row + "\n";
            }
        }
        return text;
    }

    std::unique_ptr<TerminalSession> terminal_;
};

TEST_F(WineConsole, TypedCharactersEchoAtTheCursorAndEnterEndsTheRun) {
    ASSERT_NO_FATAL_FAILURE(start());
    terminal_->send_text("abc");
    EXPECT_TRUE(shows({"abc"}, 3, 0));
    EXPECT_TRUE(still_running());
    terminal_->send_keys({"Enter"});
    EXPECT_EQ(exit_code(), 0);
    EXPECT_EQ(read_file(results()), Results);
}

// Home and End as a terminal sends them (tmux's own sequences reach Wine's
// console as no key).
TEST_F(WineConsole, EditingKeys) {
    ASSERT_NO_FATAL_FAILURE(start());
    terminal_->send_text("kmn");
    EXPECT_TRUE(shows({"kmn"}, 3, 0));
    terminal_->send_bytes("1b 5b 48");  // Home
    EXPECT_TRUE(shows({"kmn"}, 0, 0));
    terminal_->send_text("X");  // typing overwrites
    EXPECT_TRUE(shows({"Xmn"}, 1, 0));
    terminal_->send_keys({"BSpace"});   // inside the line: nothing
    terminal_->send_bytes("1b 5b 46");  // End
    EXPECT_TRUE(shows({"Xmn"}, 3, 0));
    terminal_->send_keys({"BSpace"});
    EXPECT_TRUE(shows({"Xm"}, 2, 0));
    terminal_->send_keys({"Left"});
    EXPECT_TRUE(shows({"Xm"}, 1, 0));
    terminal_->send_keys({"Right"});
    EXPECT_TRUE(shows({"Xm"}, 2, 0));
    terminal_->send_keys({"C-y"});
    EXPECT_TRUE(shows({""}, 0, 0));
    terminal_->send_text("ok");
    EXPECT_TRUE(shows({"ok"}, 2, 0));
    EXPECT_TRUE(still_running());
    terminal_->send_keys({"Enter"});
    EXPECT_EQ(exit_code(), 0);
    EXPECT_EQ(read_file(results()), Results);
}

// The echo wraps at the right edge; past the bottom row the screen moves up
// by one row (a scroll whose destination lies above the buffer).
TEST_F(WineConsole, ALongLineWrapsAndScrollsTheScreenUp) {
    ASSERT_NO_FATAL_FAILURE(start("", 10, 3));
    terminal_->send_text("abcdefghijklmnopqrst");
    EXPECT_TRUE(shows({"abcdefghij", "klmnopqrst", ""}, 0, 2));
    terminal_->send_text("uvwxyz0123");
    EXPECT_TRUE(shows({"klmnopqrst", "uvwxyz0123", ""}, 0, 2));
    terminal_->send_text("45");
    EXPECT_TRUE(shows({"klmnopqrst", "uvwxyz0123", "45"}, 2, 2));
    terminal_->send_keys({"Enter"});
    EXPECT_EQ(exit_code(), 0);
}

// Standard error stays on the terminal: Wine's console draws on the terminal
// only when standard output or standard error is one.
TEST_F(WineConsole, RedirectedOutputStillEchoesOnTheTerminal) {
    ASSERT_NO_FATAL_FAILURE(start(">out.txt"));
    terminal_->send_text("hi");
    EXPECT_TRUE(shows({"hi"}, 2, 0));
    terminal_->send_keys({"Enter"});
    EXPECT_EQ(exit_code(), 0);
    EXPECT_EQ(read_file(folder_ / "out.txt"), "");
    EXPECT_EQ(read_file(results()), Results);
}

// No standard stream is a terminal and there is no controlling terminal:
// Wine gives the process no console, and the run ends before the batch.
TEST_F(WineConsoleRun, WithoutATerminalTheRunEndsWithExitCode1) {
    const std::string command = "cd " + quoted(folder_.string()) + "; exec " +
                                wine_command() +
                                " </dev/null >out.txt 2>err.txt";
    int code = -1;
    wine::run_command({"setsid", "-w", "sh", "-c", command}, {},
                      milliseconds(60000), &code);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(read_file(folder_ / "err.txt"),
              "No way to get the console handle\r\n");
    EXPECT_EQ(read_file(folder_ / "out.txt"), "");
    EXPECT_FALSE(fs::exists(results()));
}

}  // namespace

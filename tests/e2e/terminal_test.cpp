// The final wait of the program in a real terminal: echo, editing keys and
// Enter, through tmux.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "tests/e2e/terminal_session.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in),
            std::istreambuf_iterator<char>()};
}

constexpr const char* Prompt = "prompt> ";

class Terminal : public testing::Test {
  protected:
    void SetUp() override {
        if (!tmux_available()) {
            GTEST_SKIP() << "tmux is not installed";
        }
        char pattern[] = "/tmp/product_terminal_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "prefix" / "dosdevices");
        fs::create_directories(root_ / "drive" / "Program");
        fs::create_directory_symlink(root_ / "drive",
                                     root_ / "prefix" / "dosdevices" / "g:");
        std::ofstream(root_ / "drive" / "Program" / "cinitele.dat")
            << "1 1\r\n2 3\r\n4 5\r\n";
    }

    void TearDown() override {
        session_.reset();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // The program after a shell prompt, its exit code then kept in a file.
    void start(const std::string& redirections = "") {
        const std::string command =
            "printf '" + std::string(Prompt) + "'; WINEPREFIX='" +
            (root_ / "prefix").string() + "' '" PRODUCT_BATCH "' " +
            redirections + "; echo $? > '" + (root_ / "exit").string() + "'";
        session_ = std::make_unique<TerminalSession>(command);
        ASSERT_TRUE(session_->wait_for_text(trimmed(Prompt)));
        // The program is waiting once the data is processed.
        ASSERT_TRUE(wait_until([&] { return fs::exists(results()); }));
    }

    fs::path results() const {
        return root_ / "drive" / "Program" / "vysledky.dat";
    }

    static bool wait_until(const std::function<bool()>& ready) {
        for (int i = 0; i < 100; ++i) {
            if (ready()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The exit code once the program has ended, or -1.
    int exit_code() {
        if (!wait_until([&] {
                const std::string text = read_file(root_ / "exit");
                return !text.empty() && text.back() == '\n';
            })) {
            return -1;
        }
        return std::atoi(read_file(root_ / "exit").c_str());
    }

    bool still_running() { return !fs::exists(root_ / "exit"); }

    std::string top_row() {
        const auto rows = session_->screen();
        return rows.empty() ? "" : rows[0];
    }

    static std::string trimmed(std::string text) {
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }

    // Waits for the top row to read `text` (trailing blanks aside).
    bool top_row_is(const std::string& text) {
        return session_->wait_for([&](const std::vector<std::string>& rows) {
            return !rows.empty() && trimmed(rows[0]) == trimmed(text);
        });
    }

    bool cursor_at(int column) {
        return session_->wait_for([&](const std::vector<std::string>&) {
            return session_->cursor().first == column;
        });
    }

    fs::path root_;
    std::unique_ptr<TerminalSession> session_;
};

TEST_F(Terminal, TypedCharactersEchoWhereTheShellsCursorStood) {
    start();
    session_->send_text("abc");
    EXPECT_TRUE(top_row_is(std::string(Prompt) + "abc")) << top_row();
    EXPECT_EQ(session_->cursor().first, 11);
    EXPECT_TRUE(still_running());
    session_->send_keys({"Enter"});
    EXPECT_EQ(exit_code(), 0);
    EXPECT_EQ(read_file(results()), "6\r\n20\r\n");
}

TEST_F(Terminal, EditingKeys) {
    const std::string prompt = Prompt;
    start();
    session_->send_text("kmn");
    session_->send_bytes("1b 5b 48");  // Home, as a terminal sends it
    session_->send_text("X");
    EXPECT_TRUE(top_row_is(prompt + "Xmn")) << top_row();
    EXPECT_TRUE(cursor_at(9));
    session_->send_keys({"BSpace"});   // inside the line: nothing
    session_->send_bytes("1b 5b 46");  // End
    EXPECT_TRUE(cursor_at(11));
    EXPECT_TRUE(top_row_is(prompt + "Xmn")) << top_row();
    session_->send_keys({"BSpace"});
    EXPECT_TRUE(top_row_is(prompt + "Xm")) << top_row();
    EXPECT_TRUE(cursor_at(10));
    session_->send_keys({"Left"});
    EXPECT_TRUE(cursor_at(9));
    session_->send_keys({"Right"});
    EXPECT_TRUE(cursor_at(10));
    session_->send_keys({"C-y"});
    EXPECT_TRUE(top_row_is(prompt)) << top_row();
    EXPECT_TRUE(cursor_at(8));
    session_->send_text("ok");
    EXPECT_TRUE(top_row_is(prompt + "ok")) << top_row();
    session_->send_keys({"Enter"});
    EXPECT_EQ(exit_code(), 0);
}

TEST_F(Terminal, EscClearsTheLine) {
    start();
    session_->send_text("abc");
    ASSERT_TRUE(top_row_is(std::string(Prompt) + "abc"));
    session_->send_keys({"Escape"});
    EXPECT_TRUE(top_row_is(std::string(Prompt))) << top_row();
    EXPECT_TRUE(still_running());
    session_->send_keys({"Enter"});
    EXPECT_EQ(exit_code(), 0);
}

TEST_F(Terminal, KeypadEnterEndsTheLine) {
    start();
    session_->send_text("x");
    ASSERT_TRUE(top_row_is(std::string(Prompt) + "x"));
    session_->send_keys({"KPEnter"});
    EXPECT_EQ(exit_code(), 0);
}

TEST_F(Terminal, RedirectedOutputStillEchoesOnTheTerminal) {
    start("> '" + (root_ / "out.txt").string() + "'");
    session_->send_text("hi");
    EXPECT_TRUE(top_row_is(std::string(Prompt) + "hi")) << top_row();
    session_->send_keys({"Enter"});
    EXPECT_EQ(exit_code(), 0);
    EXPECT_EQ(read_file(root_ / "out.txt"), "");
}

TEST(NoTerminal, EndsWithExitCode1AndAMessage) {
    char pattern[] = "/tmp/product_noterm_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    fs::create_directories(root / "prefix" / "dosdevices");
    const std::string command =
        "WINEPREFIX='" + (root / "prefix").string() +
        "' setsid -w '" PRODUCT_BATCH "' </dev/null >'" +
        (root / "out").string() + "' 2>'" + (root / "err").string() + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file(root / "err"), "No way to get the console handle\r\n");
    EXPECT_EQ(read_file(root / "out"), "");
    fs::remove_all(root);
}

}  // namespace

// The tests' one way to run another process: a program (or a function of
// this test program, in a forked copy of it) with arguments and environment
// overrides; standard streams on /dev/null, pipes, a pseudo-terminal or this
// process's own; optionally in a session of its own whose controlling
// terminal is that pseudo-terminal, answering cursor-position queries as a
// terminal would. Every run has a deadline, after which its whole process
// group is killed.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace test_support {

// Where one of the child's standard streams goes. `Terminal` needs a
// session with a terminal; `Inherited` is this process's own descriptor of
// that number (a job that shares its parent's terminal).
enum class Stream { Null, Pipe, Terminal, Inherited };

enum class Session {
    Inherited,    // this session; a process group of the child's own
    Own,          // a new session without a controlling terminal
    OwnTerminal,  // a new session whose controlling terminal is a new pty
};

// The two extra descriptors of a child that runs a function: it writes
// `report`, which the test reads with Child::read_report; `go` reads the
// bytes of Child::send_go and ends at Child::let_go.
struct SideChannels {
    int report = -1;
    int go = -1;

    // In the child: `size` bytes to the test; false when they cannot all go.
    bool send(const void* data, std::size_t size) const;
    // In the child: a value of a plain type, as its bytes.
    template <typename Value>
    bool send(const Value& value) const {
        static_assert(std::is_trivially_copyable_v<Value>);
        return send(&value, sizeof value);
    }
    // In the child: waits until the test sends a byte or lets go.
    void wait_for_go() const;
    // In the child: whether the test has sent a byte or let go, without
    // waiting. A signal that interrupts the look is no go.
    bool go_yet() const;
};

struct ChildPlan {
    // Found on PATH unless it holds a slash; arguments follow it.
    std::string program;
    std::vector<std::string> arguments;
    // Instead of a program: run in the forked child, whose exit code is its
    // result. It gets the side channels (-1 without `side_channels`).
    std::function<int(SideChannels)> body;
    bool side_channels = false;

    // NAME=VALUE entries over this process's environment; later ones win.
    std::vector<std::string> environment;
    std::string folder;  // the child's current folder, else this one's

    Stream input = Stream::Null;
    std::string input_text;  // with a pipe: written first
    Stream output = Stream::Pipe;
    Stream error = Stream::Pipe;

    Session session = Session::Inherited;
    unsigned short columns = 80;
    unsigned short rows = 24;
    // Raw modes with Ctrl+C, Ctrl+\ and Ctrl+Z as plain keys.
    bool raw_terminal = false;
    // Sent for each cursor position query (ESC [ 6 n) the child writes on
    // the terminal; empty: a terminal that never answers.
    std::string cursor_answer = "\x1b[1;1R";

    std::optional<unsigned long> stack_limit;  // bytes, else inherited
    std::chrono::milliseconds timeout{10000};  // from the start
};

struct ChildResult {
    bool started = false;
    bool exited = false;
    int exit_code = -1;  // when it exited
    int signal = 0;      // the signal that ended it, if one did
    bool timed_out = false;
    std::string output;    // standard output, when a pipe
    std::string error;     // standard error, when a pipe
    std::string terminal;  // everything written on the terminal
    std::chrono::milliseconds duration{0};  // from start to its end
    std::chrono::microseconds cpu_time{0};  // user and system
};

// "exit 3", "signal 5 (Trace/breakpoint trap)", "timed out", "not started".
std::string describe(const ChildResult& result);

// A running child, for tests that talk to it while it runs. The destructor
// kills the process group of a child that is still running.
class Child {
  public:
    explicit Child(const ChildPlan& plan);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0 || result_.started; }
    pid_t pid() const { return pid_; }

    // To standard input (a pipe or the terminal); false when it cannot.
    bool write_input(std::string_view bytes);
    // To the terminal, as typed keys.
    bool type(std::string_view bytes);
    // The terminal answers the cursor position queries from now on with
    // `answer` (empty: not at all).
    void set_cursor_answer(std::string answer);
    // The terminal takes a new size, and its foreground job gets SIGWINCH.
    bool resize(unsigned short columns, unsigned short rows);
    // Ends standard input: the pipe is closed. (A terminal stays.)
    void close_input();
    // The terminal hangs up, as when its window closes: its master side is
    // closed. What the child writes there from then on is not kept.
    void hang_up();

    // Reads what the child writes, until `text` appears in that stream or
    // `timeout` (at most up to the deadline) has passed.
    bool wait_for_output(std::string_view text,
                         std::chrono::milliseconds timeout);
    bool wait_for_terminal(std::string_view text,
                           std::chrono::milliseconds timeout);
    // Serves the child's streams once, waiting up to `wait` for data.
    void pump(std::chrono::milliseconds wait);

    // Exactly `size` bytes of the side channel, serving the streams
    // meanwhile; false at the timeout or the channel's end.
    bool read_report(void* data, std::size_t size,
                     std::chrono::milliseconds timeout);
    bool send_go(std::string_view bytes);
    void let_go();  // closes the go channel

    // True once the child has ended, waiting up to `timeout` for it.
    bool wait_for_exit(std::chrono::milliseconds timeout);
    // True once a signal has stopped the child, waiting up to `timeout`;
    // false also when it ends instead (its result is kept then).
    bool wait_for_stop(std::chrono::milliseconds timeout);
    // The deadline has passed.
    bool expired() const;
    void signal(int number) const;

    // The terminal's modes now, and as they were before the child started.
    std::optional<termios> terminal_modes() const;
    const termios& original_terminal_modes() const { return original_; }
    // How many bytes typed at the terminal nothing has read yet.
    std::optional<int> terminal_input_waiting() const;

    const std::string& output() const { return result_.output; }
    const std::string& error() const { return result_.error; }
    const std::string& terminal() const { return result_.terminal; }

    // Closes standard input and the go channel, waits for the end until the
    // deadline, and kills the process group then. The terminal stays open
    // (terminal_modes) until the object goes.
    ChildResult finish();

  private:
    enum class Awaited { Nothing, Ended, Stopped };
    Awaited await(std::chrono::milliseconds timeout, int options);
    bool wait_for(std::string_view text, const std::string& stream,
                  const int& descriptor, std::chrono::milliseconds timeout);
    void serve(int wait_ms);
    void serve_terminal();
    void flush_input();
    void reap(int status, const ::rusage& usage);
    void drain();
    void kill_group();
    void close_all();

    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point deadline_;
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    int master_ = -1;
    int held_slave_ = -1;  // keeps the terminal up and shows its modes
    int report_ = -1;
    int go_ = -1;
    std::string pending_input_;
    bool close_requested_ = false;
    std::string cursor_answer_;
    std::string report_bytes_;
    termios original_ = {};
    ChildResult result_;
};

// Starts the child and finishes it: for runs that need no conversation.
ChildResult run_child(const ChildPlan& plan);

// An environment variable of this process set (nullopt: removed) until the
// object goes, then put back as it was: for code under test in this process
// that reads it (the POSIX backend reads WINEPREFIX and HOME), and for the
// children started meanwhile.
class ScopedVariable {
  public:
    ScopedVariable(std::string name, const std::optional<std::string>& value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    std::string name_;
    std::optional<std::string> before_;
};

// Whether an executable of that name is on PATH.
bool on_path(const std::string& name);

// The first line a command prints, without its line end; nullopt when it
// cannot run or ends with a non-zero status.
std::optional<std::string> first_output_line(
    const std::vector<std::string>& command,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));

}  // namespace test_support

/*
 * Starts a child process from a plan, connects its standard streams to pipes, a pseudo-terminal or
 * /dev/null, and collects what it writes until it ends or its time is up. The constructor prepares
 * everything, forks and leaves the child running; the waiting methods then loop over serve, which
 * polls the open descriptors, stores output, feeds pending input and answers cursor queries.
 * finish ends the input, waits or kills, drains the last output and returns the result. pid_ is
 * positive just while the child has not been reaped, and a descriptor of -1 means closed; the
 * other methods rely on both.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Exit codes for a child that could not get as far as its program. A program that itself exits
// with 127 or 126 looks the same to the caller.
constexpr int ExecFailed = 127;
constexpr int FolderMissing = 126;
// The number right after the standard three. arrange_descriptors numbers by position, so the
// report pipe lands on 3 and the go pipe on 4.
constexpr int FirstSideChannel = 3;
// The terminal request for the cursor's position. It is four bytes long, which serve_terminal's
// overlap of three depends on.
constexpr const char* CursorQuery = "\x1b[6n";

std::string variable_name(const std::string& entry) {
    // Without an '=' find gives npos, and the whole entry is taken as the name.
    return entry.substr(0, entry.find('='));
}

// This process's environment with the overrides in place; of two overrides
// of one variable the later counts. Built before the fork, so that the child
// only has to exec.
std::vector<std::string> with_overrides(
    const std::vector<std::string>& overrides) {
    // `from` lets one search serve both loops: 0 asks whether an inherited variable is overridden
    // at all, i + 1 whether a later override replaces this one. With A=1 and A=2, the first finds
    // A again and is dropped, and the second is kept.
    const auto overridden_after = [&overrides](const std::string& name,
                                               std::size_t from) {
        for (std::size_t i = from; i < overrides.size(); ++i) {
            if (variable_name(overrides[i]) == name) {
                return true;
            }
        }
        return false;
    };
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!overridden_after(variable_name(*entry), 0)) {
            merged.emplace_back(*entry);
        }
    }
    for (std::size_t i = 0; i < overrides.size(); ++i) {
        if (!overridden_after(variable_name(overrides[i]), i + 1)) {
            merged.push_back(overrides[i]);
        }
    }
    return merged;
}

// A null-terminated vector for exec; the texts must outlive it.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    // The pointers lead into the strings' own buffers, so neither the vector nor its strings may
    // change while the result is in use.
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

int remaining_ms(Clock::time_point deadline) {
    // Clamped at 0 because poll takes a negative timeout as "wait for ever". Less than a
    // millisecond left also gives 0.
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Sets the caller's variable to -1, so closing twice does nothing and cannot hit a number that the
// kernel has since given to something else.
void close_descriptor(int& descriptor) {
    if (descriptor >= 0) {
        close(descriptor);
        descriptor = -1;
    }
}

// A write to a pipe whose reader has gone must fail, not end the tests.
// Children get the default back before they run.
void ignore_broken_pipes() {
    static const bool ignored = [] {
        signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ignored;
}

// Appends what one read gives; false at the end of the stream (or an error
// other than an interruption).
bool read_into(int descriptor, std::string& into) {
    char buffer[65536];
    const ssize_t count = read(descriptor, buffer, sizeof buffer);
    if (count > 0) {
        into.append(buffer, static_cast<std::size_t>(count));
        return true;
    }
    // A count of 0 is the end of the stream. An interruption or an empty non-blocking descriptor
    // returns true with nothing added, so the caller keeps the descriptor open.
    return count < 0 && (errno == EINTR || errno == EAGAIN);
}

// Goes on after short writes until all bytes are out. On false a first part may already have been
// written.
bool write_all(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = write(descriptor, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

void make_raw(int terminal) {
    termios modes = {};
    if (tcgetattr(terminal, &modes) == 0) {
        cfmakeraw(&modes);
        // cfmakeraw already turns signal characters off. Disabling the characters themselves keeps
        // Ctrl-C and the like plain input even if the child switches signals back on.
        modes.c_cc[VINTR] = _POSIX_VDISABLE;
        modes.c_cc[VQUIT] = _POSIX_VDISABLE;
        modes.c_cc[VSUSP] = _POSIX_VDISABLE;
        tcsetattr(terminal, TCSANOW, &modes);
    }
}

// In the child: `from[i]` becomes descriptor i, and every other descriptor
// is closed. The sources move out of the way first, since one of them may
// have a number that another one is to get.
void arrange_descriptors(const std::vector<int>& from) {
    // With sources {5, 0}, copying 5 onto 0 at once would destroy the source meant for 1. Copies
    // from 64 up lie clear of the few target numbers.
    std::vector<int> moved;
    moved.reserve(from.size());
    for (int descriptor : from) {
        moved.push_back(descriptor >= 0 ? fcntl(descriptor, F_DUPFD_CLOEXEC, 64)
                                        : -1);
    }
    for (std::size_t target = 0; target < moved.size(); ++target) {
        if (moved[target] >= 0) {
            // dup2 leaves close-on-exec off on the new descriptor, so the target survives exec
            // although its source was marked.
            dup2(moved[target], static_cast<int>(target));
        } else {
            close(static_cast<int>(target));
        }
    }
    // Also closes the copies made above. Close-on-exec would not be enough, since a child that
    // runs a body does not exec.
    close_range(static_cast<unsigned>(moved.size()), ~0U, 0);
}

// In the child, before its program or body runs.
[[noreturn]] void become_child(const ChildPlan& plan, int slave,
                               const std::vector<int>& descriptors,
                               std::vector<char*>& arguments,
                               std::vector<char*>& variables) {
    // The signal mask passes through fork and exec, so signals blocked in the test process would
    // otherwise stay blocked in the child.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // An ignored signal stays ignored across exec; without this the child would inherit the
    // parent's SIG_IGN.
    signal(SIGPIPE, SIG_DFL);
    // In each case the child ends up leading a process group whose id is its pid, which is what
    // kill_group aims at.
    switch (plan.session) {
        case Session::Inherited:
            setpgid(0, 0);
            break;
        case Session::Own:
            setsid();
            break;
        case Session::OwnTerminal:
            setsid();
            // Needs a session leader without a controlling terminal, hence after setsid, and an
            // open slave, hence before arrange_descriptors closes that number.
            ioctl(slave, TIOCSCTTY, 0);
            break;
    }
    arrange_descriptors(descriptors);
    // A child that crashes leaves no core file behind, and with the hard limit at 0 too an
    // unprivileged one cannot raise it again.
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (plan.stack_limit) {
        rlimit limit = {};
        getrlimit(RLIMIT_STACK, &limit);
        // The soft limit may not exceed the hard one. A request at or above a finite hard limit
        // leaves the soft limit as it was: with a hard limit of 8 MiB, asking for 16 MiB changes
        // nothing.
        if (limit.rlim_max == RLIM_INFINITY ||
            *plan.stack_limit < limit.rlim_max) {
            limit.rlim_cur = *plan.stack_limit;
        }
        setrlimit(RLIMIT_STACK, &limit);
    }
    // Comes before exec, so a relative program path that contains a slash is looked up from
    // plan.folder.
    if (!plan.folder.empty() && chdir(plan.folder.c_str()) != 0) {
        _exit(FolderMissing);
    }
    // A body takes precedence over a program. It runs in the forked copy of the test process, so
    // its variables are put in place by hand.
    if (plan.body) {
        environ = variables.data();
        SideChannels side;
        if (plan.side_channels) {
            side = {FirstSideChannel, FirstSideChannel + 1};
        }
        // _exit skips the exit handlers and stdio buffers copied from the test process, which
        // would otherwise run or be written a second time.
        _exit(plan.body(side));
    }
    // The search for a name without a slash uses the PATH of this process; an override in
    // `variables` reaches the program but does not steer the search. The call returns only on
    // failure.
    execvpe(arguments[0], arguments.data(), variables.data());
    _exit(ExecFailed);
}

}  // namespace

std::string describe(const ChildResult& result) {
    if (!result.started) {
        return "not started";
    }
    // Asked before the exit code, because a child may still exit by itself between the timeout and
    // the kill, and its result then carries both.
    if (result.timed_out) {
        return "timed out";
    }
    if (result.exited) {
        return "exit " + std::to_string(result.exit_code);
    }
    if (result.signal != 0) {
        return "signal " + std::to_string(result.signal) + " (" +
               strsignal(result.signal) + ")";
    }
    return "still running";
}

// The time limit runs from here, not from the first wait. A plan that cannot be carried out throws
// nothing: the constructor returns before result_.started is set, and finish then hands that
// result back at once.
Child::Child(const ChildPlan& plan)
    : start_(Clock::now()),
      deadline_(start_ + plan.timeout),
      cursor_answer_(plan.cursor_answer) {
    ignore_broken_pipes();
    const bool terminal = plan.session == Session::OwnTerminal;
    for (Stream stream : {plan.input, plan.output, plan.error}) {
        if (stream == Stream::Terminal && !terminal) {
            return;  // no terminal to connect it to
        }
    }
    if (plan.program.empty() && !plan.body) {
        return;
    }
    std::vector<std::string> argument_texts{plan.program};
    argument_texts.insert(argument_texts.end(), plan.arguments.begin(),
                          plan.arguments.end());
    std::vector<std::string> variable_texts = with_overrides(plan.environment);
    // These point into the two text vectors above, which must stay unchanged until the fork has
    // copied them.
    std::vector<char*> arguments = pointers_to(argument_texts);
    std::vector<char*> variables = pointers_to(variable_texts);

    // The child's ends, closed here once it has them.
    int slave = -1;
    int null_device = -1;
    int child_input = -1;
    int child_output = -1;
    int child_error = -1;
    int child_report = -1;
    int child_go = -1;
    // The slave is left out, since the parent keeps it as held_slave_ after a successful start.
    const auto close_child_ends = [&] {
        for (int* end : {&null_device, &child_input, &child_output,
                         &child_error, &child_report, &child_go}) {
            close_descriptor(*end);
        }
    };
    // ends[0] is the read end and ends[1] the write end. O_CLOEXEC keeps other programs started
    // meanwhile from holding a copy, which would stop the pipe from reaching its end.
    const auto make_pipe = [](int& parent_end, int& child_end,
                              bool child_reads) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return false;
        }
        parent_end = child_reads ? ends[1] : ends[0];
        child_end = child_reads ? ends[0] : ends[1];
        return true;
    };
    // Once a step fails, the later pipes are skipped. Ends that were not opened are still -1, so
    // one cleanup fits every stage.
    bool ready = true;
    if (terminal) {
        winsize size = {};
        size.ws_col = plan.columns;
        size.ws_row = plan.rows;
        ready = openpty(&master_, &slave, nullptr, nullptr, &size) == 0;
        if (ready) {
            fcntl(master_, F_SETFD, FD_CLOEXEC);
            fcntl(slave, F_SETFD, FD_CLOEXEC);
            // Read before make_raw, so original_ holds the modes that the terminal came with.
            tcgetattr(slave, &original_);
            if (plan.raw_terminal) {
                make_raw(slave);
            }
        }
    }
    // Opened for reading and writing because the one descriptor may serve as input and as output.
    null_device = open("/dev/null", O_RDWR | O_CLOEXEC);
    ready = ready && null_device >= 0;
    if (ready && plan.input == Stream::Pipe) {
        ready = make_pipe(input_, child_input, true);
    }
    if (ready && plan.output == Stream::Pipe) {
        ready = make_pipe(output_, child_output, false);
    }
    if (ready && plan.error == Stream::Pipe) {
        ready = make_pipe(error_, child_error, false);
    }
    if (ready && plan.side_channels) {
        ready = make_pipe(report_, child_report, false) &&
                make_pipe(go_, child_go, true);
    }
    if (!ready) {
        close_child_ends();
        close_descriptor(slave);
        close_all();
        return;
    }
    const auto source = [&](Stream stream, int pipe_end, int own) {
        switch (stream) {
            case Stream::Null:
                return null_device;
            case Stream::Pipe:
                return pipe_end;
            case Stream::Terminal:
                return slave;
            case Stream::Inherited:
                return own;
        }
        return null_device;
    };
    // The position in this list is the number that the child gets: 0, 1, 2, then the side
    // channels.
    std::vector<int> descriptors = {
        source(plan.input, child_input, STDIN_FILENO),
        source(plan.output, child_output, STDOUT_FILENO),
        source(plan.error, child_error, STDERR_FILENO)};
    if (plan.side_channels) {
        descriptors.push_back(child_report);
        descriptors.push_back(child_go);
    }

    const pid_t child = fork();
    if (child == 0) {
        become_child(plan, slave, descriptors, arguments, variables);
    }
    // As long as the parent held a write end, reading the child's output would not come to an end
    // after the child is gone.
    close_child_ends();
    // Holding the slave lets terminal_modes and terminal_input_waiting ask about it after the
    // child has ended. It also keeps the master readable, where Linux would report an error once
    // the last slave is closed.
    held_slave_ = slave;
    if (child < 0) {
        close_all();
        return;
    }
    pid_ = child;
    result_.started = true;
    if (plan.session == Session::Inherited) {
        // Also here, so that the group exists before anything kills it.
        setpgid(child, child);
    }
    if (input_ >= 0) {
        // Input larger than the pipe's buffer would otherwise block the parent while the child
        // itself waits for its output to be read.
        fcntl(input_, F_SETFL, fcntl(input_, F_GETFL) | O_NONBLOCK);
    }
    if (!plan.input_text.empty()) {
        write_input(plan.input_text);
    }
}

Child::~Child() {
    // True only if the child was not reaped yet. After the kill it is waited for, so no zombie
    // remains.
    if (pid_ > 0) {
        kill_group();
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    close_all();
}

bool Child::write_input(std::string_view bytes) {
    // Without an input pipe the bytes are typed at the terminal, if there is one.
    if (input_ < 0) {
        return master_ >= 0 && write_all(master_, bytes);
    }
    // The pipe does not block: what does not fit now goes in as the child
    // reads, served with its output so that neither side waits for the
    // other.
    pending_input_.append(bytes);
    flush_input();
    // True means that the pipe is still open, not that the bytes have arrived; some may still be
    // pending.
    return input_ >= 0;
}

// Goes to the terminal even when standard input is a pipe.
bool Child::type(std::string_view bytes) {
    return master_ >= 0 && write_all(master_, bytes);
}

void Child::set_cursor_answer(std::string answer) {
    cursor_answer_ = std::move(answer);
}

bool Child::resize(unsigned short columns, unsigned short rows) {
    winsize size = {};
    size.ws_col = columns;
    size.ws_row = rows;
    // Setting the size on the master changes it for the child's side too, and the kernel sends
    // SIGWINCH to the terminal's foreground group when it differs.
    return master_ >= 0 && ioctl(master_, TIOCSWINSZ, &size) == 0;
}

void Child::close_input() {
    // Only a request: flush_input closes the pipe once the pending bytes are out, so the child
    // sees the end of input after all of them.
    close_requested_ = true;
    flush_input();
}

void Child::hang_up() {
    // The kernel then sends SIGHUP to the session leader whose controlling terminal it was.
    close_descriptor(master_);
}

void Child::flush_input() {
    while (input_ >= 0 && !pending_input_.empty()) {
        const ssize_t count =
            write(input_, pending_input_.data(), pending_input_.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // The pipe is full. The rest stays pending, and serve calls again when the pipe has room.
        if (count < 0 && errno == EAGAIN) {
            return;
        }
        // The reader is gone, so the rest can no longer be delivered and is dropped.
        if (count <= 0) {
            pending_input_.clear();
            close_descriptor(input_);
            return;
        }
        pending_input_.erase(0, static_cast<std::size_t>(count));
    }
    if (close_requested_ && pending_input_.empty()) {
        close_descriptor(input_);
    }
}

bool Child::wait_for_output(std::string_view text, milliseconds timeout) {
    return wait_for(text, result_.output, output_, timeout);
}

bool Child::wait_for_terminal(std::string_view text, milliseconds timeout) {
    return wait_for(text, result_.terminal, master_, timeout);
}

bool Child::wait_for(std::string_view text, const std::string& stream,
                     const int& descriptor, milliseconds timeout) {
    // `stream` and `descriptor` are references to members that serve changes, so each round sees
    // new text and a closed descriptor. The search covers everything since the start, so text that
    // came earlier succeeds at once.
    const Clock::time_point until = std::min(deadline_, Clock::now() + timeout);
    for (;;) {
        // Looked for before the descriptor is tested, so text that arrived just before the stream
        // closed still counts.
        if (stream.find(text) != std::string::npos) {
            return true;
        }
        if (descriptor < 0 || Clock::now() >= until) {
            return false;
        }
        serve(std::min(10, remaining_ms(until)));
    }
}

void Child::pump(milliseconds wait) {
    // One round: it returns at the first activity, which may be well before `wait` is over.
    serve(static_cast<int>(wait.count()));
}

void Child::serve(int wait_ms) {
    // Five slots fit the five watches below; a further stream needs larger arrays.
    pollfd watched[5];
    int* owners[5];
    std::string* into[5];
    nfds_t count = 0;
    const auto watch = [&](int& descriptor, short events, std::string* text) {
        if (descriptor >= 0) {
            watched[count] = {descriptor, events, 0};
            owners[count] = &descriptor;
            into[count] = text;
            ++count;
        }
    };
    watch(output_, POLLIN, &result_.output);
    watch(error_, POLLIN, &result_.error);
    watch(master_, POLLIN, &result_.terminal);
    watch(report_, POLLIN, &report_bytes_);
    // An empty pipe is writable nearly all the time, so watching it with nothing to send would
    // make poll return at once and the callers spin.
    if (!pending_input_.empty()) {
        watch(input_, POLLOUT, nullptr);
    }
    if (count == 0) {
        // Still waits with nothing to watch, so that await does not spin while a child with no
        // streams runs.
        if (wait_ms > 0) {
            poll(nullptr, 0, wait_ms);
        }
        return;
    }
    if (poll(watched, count, wait_ms) <= 0) {
        return;
    }
    for (nfds_t i = 0; i < count; ++i) {
        // A hang-up or error counts as activity too; the read that follows then finds the end and
        // closes the descriptor.
        if (watched[i].revents == 0) {
            continue;
        }
        if (into[i] == nullptr) {
            flush_input();
        } else if (owners[i] == &master_) {
            serve_terminal();
        } else if (!read_into(*owners[i], *into[i])) {
            close_descriptor(*owners[i]);
        }
    }
}

// Keeps what the child drew and answers its cursor position queries, also
// one split over two reads.
void Child::serve_terminal() {
    const std::size_t seen = result_.terminal.size();
    if (!read_into(master_, result_.terminal)) {
        close_descriptor(master_);
        return;
    }
    std::size_t queries = 0;
    // Steps back three bytes, one less than a query. With 10 bytes seen the search starts at 7: a
    // query completed by this read is found, while one that ended at byte 9 began at 6 and is not
    // answered twice.
    const std::size_t from = seen >= 3 ? seen - 3 : 0;
    for (std::size_t at = result_.terminal.find(CursorQuery, from);
         at != std::string::npos;
         at = result_.terminal.find(CursorQuery, at + 1)) {
        ++queries;
    }
    for (; queries > 0; --queries) {
        // An empty answer leaves the queries unanswered, like a terminal that does not reply.
        if (!cursor_answer_.empty()) {
            write_all(master_, cursor_answer_);
        }
    }
}

bool Child::read_report(void* data, std::size_t size, milliseconds timeout) {
    const Clock::time_point until = std::min(deadline_, Clock::now() + timeout);
    // Waits for `size` bytes however the writes were split. On a timeout the bytes that came stay
    // stored for the next call.
    while (report_bytes_.size() < size) {
        if (report_ < 0 || Clock::now() >= until) {
            return false;
        }
        serve(std::min(5, remaining_ms(until)));
    }
    std::memcpy(data, report_bytes_.data(), size);
    report_bytes_.erase(0, size);
    return true;
}

bool Child::send_go(std::string_view bytes) {
    return go_ >= 0 && write_all(go_, bytes);
}

void Child::let_go() {
    // Closing wakes a child in wait_for_go as a byte would, since its read then finds the end.
    close_descriptor(go_);
}

bool Child::wait_for_exit(milliseconds timeout) {
    return await(timeout, 0) != Awaited::Nothing;
}

bool Child::wait_for_stop(milliseconds timeout) {
    // A child that ended instead of stopping gives false, and is reaped all the same.
    return await(timeout, WUNTRACED) == Awaited::Stopped;
}

// Serves the streams until the child ends or, with WUNTRACED, stops; an
// end is reaped here.
Child::Awaited Child::await(milliseconds timeout, int options) {
    const Clock::time_point until = std::min(deadline_, Clock::now() + timeout);
    for (;;) {
        if (pid_ <= 0) {
            return Awaited::Ended;
        }
        int status = 0;
        struct rusage usage = {};
        // Asks without blocking, because a child stuck on a full output pipe could not end unless
        // its streams are served between the checks. The time is tested after this, so a timeout
        // of 0 still checks once.
        const pid_t done = wait4(pid_, &status, WNOHANG | options, &usage);
        if (done == pid_ && WIFSTOPPED(status)) {
            return Awaited::Stopped;
        }
        if (done == pid_) {
            reap(status, usage);
            return Awaited::Ended;
        }
        // The child can no longer be waited for; it counts as ended, with no exit code or signal
        // recorded.
        if (done < 0 && errno != EINTR) {
            pid_ = -1;
            return Awaited::Ended;
        }
        if (Clock::now() >= until) {
            return Awaited::Nothing;
        }
        serve(std::min(10, remaining_ms(until)));
    }
}

bool Child::expired() const {
    return Clock::now() >= deadline_;
}

void Child::signal(int number) const {
    // Once reaped, pid_ is -1, and kill(-1) would signal every process that this one may signal.
    if (pid_ > 0) {
        kill(pid_, number);
    }
}

std::optional<termios> Child::terminal_modes() const {
    termios modes = {};
    if (held_slave_ < 0 || tcgetattr(held_slave_, &modes) != 0) {
        return std::nullopt;
    }
    return modes;
}

std::optional<int> Child::terminal_input_waiting() const {
    int count = 0;
    if (held_slave_ < 0 || ioctl(held_slave_, FIONREAD, &count) != 0) {
        return std::nullopt;
    }
    return count;
}

void Child::reap(int status, const ::rusage& usage) {
    // Cleared first, since the kernel may give the number to another process from now on.
    pid_ = -1;
    result_.duration =
        std::chrono::duration_cast<milliseconds>(Clock::now() - start_);
    // User and system time together: 1.25 s and 0.5 s give 1750000 microseconds.
    result_.cpu_time = std::chrono::microseconds(
        (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000L +
        usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    if (WIFEXITED(status)) {
        result_.exited = true;
        result_.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result_.signal = WTERMSIG(status);
    }
}

// What the child wrote just before it ended: the pipes to their end (a
// process it left behind may hold them, so not for long), the terminal
// until it has been quiet for a moment.
void Child::drain() {
    const Clock::time_point until =
        std::min(deadline_, Clock::now() + milliseconds(1000));
    Clock::time_point quiet_since = Clock::now();
    std::size_t before = 0;
    for (;;) {
        const std::size_t now_have = result_.output.size() +
                                     result_.error.size() +
                                     result_.terminal.size();
        if (now_have != before) {
            before = now_have;
            quiet_since = Clock::now();
        }
        // held_slave_ keeps an open master_ from reaching its end, so with a terminal it is the 50
        // ms of quiet that ends the loop, or the limit of one second if output keeps coming.
        const bool open = output_ >= 0 || error_ >= 0 || master_ >= 0;
        const bool quiet = Clock::now() - quiet_since >= milliseconds(50);
        if (!open || quiet || Clock::now() >= until) {
            return;
        }
        serve(10);
    }
}

void Child::kill_group() {
    if (pid_ > 0) {
        // Reaches the processes that the child started in its group. The second kill covers a
        // child that has not yet made its group.
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
    }
}

void Child::close_all() {
    for (int* descriptor :
         {&input_, &output_, &error_, &master_, &held_slave_, &report_, &go_}) {
        close_descriptor(*descriptor);
    }
}

ChildResult Child::finish() {
    if (!result_.started) {
        return result_;
    }
    // A child that waits for the end of its input or for the go would otherwise sit there until
    // the deadline.
    close_input();
    let_go();
    while (pid_ > 0) {
        if (wait_for_exit(milliseconds(remaining_ms(deadline_)))) {
            break;
        }
        // wait_for_exit ran up to the deadline, so the child is killed. The wait below may block,
        // as SIGKILL cannot be caught or ignored.
        result_.timed_out = true;
        kill_group();
        int status = 0;
        struct rusage usage = {};
        while (wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        reap(status, usage);
        result_.signal = 0;  // ours, not the child's
    }
    // After a timeout the deadline is past, and drain would have no time left.
    if (!result_.timed_out) {
        drain();
    }
    // The terminal stays until the object goes: its modes tell how the
    // child left it.
    for (int* descriptor : {&input_, &output_, &error_, &report_, &go_}) {
        close_descriptor(*descriptor);
    }
    return result_;
}

ChildResult run_child(const ChildPlan& plan) {
    Child child(plan);
    return child.finish();
}

bool SideChannels::send(const void* data, std::size_t size) const {
    // The bytes go out raw without a length, so read_report must be asked for the same size.
    return write_all(report,
                     std::string_view(static_cast<const char*>(data), size));
}

void SideChannels::wait_for_go() const {
    char byte = 0;
    // Takes one byte for each wait. The end of the pipe also returns, so a parent that lets go or
    // dies does not leave the child waiting.
    while (read(go, &byte, 1) < 0 && errno == EINTR) {
    }
}

bool SideChannels::go_yet() const {
    pollfd ready = {go, POLLIN, 0};
    // Consumes nothing, and is true as well once the parent has closed its end.
    return poll(&ready, 1, 0) > 0;
}

namespace {

void set_variable(const std::string& name,
                  const std::optional<std::string>& value) {
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

}  // namespace

ScopedVariable::ScopedVariable(std::string name,
                               const std::optional<std::string>& value)
    : name_(std::move(name)) {
    // The old value is copied before the change, because setenv may invalidate getenv's pointer.
    // If there was none, before_ stays empty and the destructor removes the variable. Scopes on
    // the same variable must end in reverse order.
    if (const char* before = std::getenv(name_.c_str())) {
        before_ = before;
    }
    set_variable(name_, value);
}

ScopedVariable::~ScopedVariable() {
    set_variable(name_, before_);
}

bool on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "";
    std::size_t start = 0;
    // `<=` lets an empty last entry be tried: for "/bin:" the second round starts at 5, the text's
    // size, and looks in ".", which is what an empty entry means. An unset PATH is searched the
    // same way.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        const std::string folder = folders.substr(start, end - start);
        const std::string candidate =
            (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::optional<std::string> first_output_line(
    const std::vector<std::string>& command, milliseconds timeout) {
    ChildPlan plan;
    // `command` must hold at least the program's name.
    plan.program = command.front();
    plan.arguments.assign(command.begin() + 1, command.end());
    plan.error = Stream::Null;
    plan.timeout = timeout;
    const ChildResult result = run_child(plan);
    if (!result.exited || result.exit_code != 0) {
        return std::nullopt;
    }
    // Without a line feed the whole output is the line. A successful command that printed nothing
    // gives an empty text, not nullopt.
    return result.output.substr(0, result.output.find('\n'));
}

}  // namespace test_support

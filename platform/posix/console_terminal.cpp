// The console's terminals: raw mode while the console is in use, and the
// terminal as it was on every way out, signals included.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/console_internal.h"

namespace {

// A terminal the console changed, through a descriptor of its own so that
// closing a handle does not lose the way back.
struct RawTerminal {
    int descriptor;
    dev_t device;
    termios saved;
    termios raw;
    volatile sig_atomic_t wanted;   // until the process ends
    volatile sig_atomic_t applied;  // now
};

constexpr int MaxTerminals = 4;
constexpr int MaxKnown = 8;

constinit RawTerminal Terminals[MaxTerminals] = {};
constinit volatile sig_atomic_t TerminalCount = 0;
constinit bool HandlersInstalled = false;
// How often the terminals were put back: their colours are the default ones
// since.
constinit volatile sig_atomic_t Restores = 0;

// Descriptors known to name a terminal in raw mode: the idle poll asks for
// no more than a lookup.
constinit int KnownDescriptors[MaxKnown] = {};
constinit int KnownCount = 0;

constexpr char KeypadApplication[] = "\x1b=";
constexpr char Restore[] = "\x1b[0m\x1b>";

// Signals whose default action ends the process (SIGPIPE among them only
// when nothing ignores it).
constexpr int EndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,  SIGTERM, SIGPIPE,
                                 SIGALRM, SIGUSR1, SIGUSR2,  SIGXCPU, SIGXFSZ,
                                 SIGABRT, SIGPROF, SIGVTALRM};

void write_quietly(int descriptor, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = write(descriptor, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

void put_back_terminals(bool for_good) {
    const int saved_errno = errno;
    for (int i = TerminalCount - 1; i >= 0; --i) {
        RawTerminal& terminal = Terminals[i];
        if (for_good) {
            terminal.wanted = 0;
        }
        if (terminal.applied != 0) {
            terminal.applied = 0;
            Restores = Restores + 1;
            write_quietly(terminal.descriptor, Restore, sizeof Restore - 1);
            tcsetattr(terminal.descriptor, TCSANOW, &terminal.saved);
        }
    }
    errno = saved_errno;
}

void apply_raw(RawTerminal& terminal) {
    terminal.applied = 1;
    tcsetattr(terminal.descriptor, TCSANOW, &terminal.raw);
    write_quietly(terminal.descriptor, KeypadApplication,
                  sizeof KeypadApplication - 1);
}

void reapply_terminals() {
    const int saved_errno = errno;
    for (int i = 0; i < TerminalCount; ++i) {
        if (Terminals[i].wanted != 0 && Terminals[i].applied == 0) {
            apply_raw(Terminals[i]);
        }
    }
    errno = saved_errno;
}

void set_handler(int signal, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

// The terminal first, then the signal's own default action.
void on_ending_signal(int signal) {
    put_back_terminals(true);
    set_handler(signal, SIG_DFL);
    raise(signal);
}

// A stop leaves the terminal as the shell expects it; going on takes raw
// mode back.
void on_stop_signal(int signal) {
    put_back_terminals(false);
    set_handler(signal, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, signal);
    const int saved_errno = errno;
    raise(signal);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    // Here again after SIGCONT.
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    errno = saved_errno;
    set_handler(signal, on_stop_signal);
    reapply_terminals();
}

void on_continue_signal(int) {
    reapply_terminals();
}

void take_over_signal(int signal, void (*handler)(int)) {
    struct sigaction current = {};
    if (sigaction(signal, nullptr, &current) == 0 &&
        (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL) {
        set_handler(signal, handler);
    }
}

void at_exit() {
    put_back_terminals(true);
}

void install_handlers() {
    HandlersInstalled = true;
    for (int signal : EndingSignals) {
        take_over_signal(signal, on_ending_signal);
    }
    take_over_signal(SIGTSTP, on_stop_signal);
    take_over_signal(SIGCONT, on_continue_signal);
    // A child of a test, or a library, may still leave through exit().
    std::atexit(at_exit);
}

// No echo, no line editing, no flow control; Ctrl+Z and Ctrl+\ come as keys
// while Ctrl+C still interrupts. Output is processed as before.
termios raw_mode_of(const termios& saved) {
    termios raw = saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXANY | ICRNL | INLCR | IGNCR |
                                          ISTRIP | INPCK | PARMRK);
    raw.c_lflag &=
        ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | IEXTEN);
    raw.c_lflag |= ISIG;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    raw.c_cc[VQUIT] = _POSIX_VDISABLE;
    return raw;
}

bool is_known(int descriptor) {
    for (int i = 0; i < KnownCount; ++i) {
        if (KnownDescriptors[i] == descriptor) {
            return true;
        }
    }
    return false;
}

void enter_raw_mode(int descriptor, const termios& saved) {
    struct stat status = {};
    if (fstat(descriptor, &status) != 0) {
        return;
    }
    for (int i = 0; i < TerminalCount; ++i) {
        if (Terminals[i].device == status.st_rdev) {
            return;
        }
    }
    if (TerminalCount == MaxTerminals) {
        return;
    }
    const int own = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (own < 0) {
        return;
    }
    if (!HandlersInstalled) {
        install_handlers();
    }
    RawTerminal& terminal = Terminals[TerminalCount];
    terminal.descriptor = own;
    terminal.device = status.st_rdev;
    terminal.saved = saved;
    terminal.raw = raw_mode_of(saved);
    terminal.wanted = 1;
    terminal.applied = 0;
    // Only a complete entry is seen by a signal handler.
    TerminalCount = TerminalCount + 1;
    apply_raw(terminal);
}

int open_retrying(const char* path, int flags) {
    int descriptor;
    do {
        descriptor = open(path, flags);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

}  // namespace

bool console_use_terminal(int descriptor) {
    if (descriptor < 0) {
        return false;
    }
    if (is_known(descriptor)) {
        return true;
    }
    termios saved = {};
    if (tcgetattr(descriptor, &saved) != 0) {
        return false;
    }
    enter_raw_mode(descriptor, saved);
    if (KnownCount < MaxKnown) {
        KnownDescriptors[KnownCount++] = descriptor;
    }
    return true;
}

void console_forget_descriptor(int descriptor) {
    for (int i = 0; i < KnownCount; ++i) {
        if (KnownDescriptors[i] == descriptor) {
            KnownDescriptors[i] = KnownDescriptors[--KnownCount];
            return;
        }
    }
}

void console_restore_terminal() {
    put_back_terminals(true);
}

std::uint32_t console_restore_count() {
    return static_cast<std::uint32_t>(Restores);
}

OsHandle console_open_output() {
    int descriptor = -1;
    if (isatty(STDOUT_FILENO) != 0) {
        descriptor = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    } else {
        descriptor = open_retrying("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (descriptor >= 0 && descriptor < 3) {
            const int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
            close(descriptor);
            descriptor = moved;
        }
    }
    if (descriptor < 0) {
        // No terminal at all: Windows has no console handle to give either.
        set_last_error(ErrorInvalidHandle);
        return InvalidHandleValue;
    }
    return static_cast<OsHandle>(descriptor);
}

bool console_write_all(int descriptor, const char* bytes, std::uint32_t count) {
    while (count > 0) {
        const ssize_t written = write(descriptor, bytes, count);
        if (written > 0) {
            bytes += written;
            count -= static_cast<std::uint32_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno == EAGAIN) {
            pollfd ready = {descriptor, POLLOUT, 0};
            if (poll(&ready, 1, 1000) > 0) {
                continue;
            }
        }
        set_last_error(written < 0 ? windows_error_from_errno(errno)
                                   : ErrorWriteFault);
        return false;
    }
    return true;
}

std::uint64_t console_now_ms() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
}

// The console's one terminal: found at first use, in raw mode while
// standard input is it, and put back as it was on every way out, signals
// included.
#include "platform/posix/console/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/descriptors.h"
#include "platform/posix/system_calls.h"

namespace {

// Its own descriptor, so that closing a handle never loses the way back;
// what a signal handler reads is complete before `Found` is set.
struct Terminal {
    int descriptor;
    dev_t device;
    bool readable;
    bool keyboard;  // standard input is the terminal
    termios saved;
    termios raw;
    volatile sig_atomic_t raw_wanted;  // until the process ends
    volatile sig_atomic_t modes_changed;
    volatile sig_atomic_t keypad_set;
    volatile sig_atomic_t hung_up;
};

constinit Terminal TheTerminal = {};
constinit volatile sig_atomic_t Found = 0;
constinit bool Searched = false;
constinit volatile sig_atomic_t ScreenChanges = 0;

constexpr char KeypadApplication[] = "\x1b=";
constexpr char KeypadNumeric[] = "\x1b>";

// Signals whose default action ends the process (SIGPIPE among them only
// when nothing ignores it).
constexpr int EndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,  SIGTERM, SIGPIPE,
                                 SIGALRM, SIGUSR1, SIGUSR2,  SIGXCPU, SIGXFSZ,
                                 SIGABRT, SIGPROF, SIGVTALRM};

// Before the terminal is found its marks are all 0: nothing to put back.
void put_back(bool for_good) {
    Terminal& terminal = TheTerminal;
    if (for_good) {
        terminal.raw_wanted = 0;
    }
    if (terminal.hung_up != 0) {
        return;
    }
    const int saved_errno = errno;
    if (terminal.keypad_set != 0) {
        terminal.keypad_set = 0;
        write_all(terminal.descriptor, KeypadNumeric, sizeof KeypadNumeric - 1);
    }
    if (terminal.modes_changed != 0) {
        terminal.modes_changed = 0;
        Kernel.tcsetattr(terminal.descriptor, TCSANOW, &terminal.saved);
    }
    errno = saved_errno;
}

void apply_raw() {
    Terminal& terminal = TheTerminal;
    if (terminal.raw_wanted == 0 || terminal.hung_up != 0 ||
        terminal.modes_changed != 0) {
        return;
    }
    const int saved_errno = errno;
    terminal.modes_changed = 1;
    Kernel.tcsetattr(terminal.descriptor, TCSANOW, &terminal.raw);
    terminal.keypad_set = 1;
    write_all(terminal.descriptor, KeypadApplication,
              sizeof KeypadApplication - 1);
    errno = saved_errno;
}

void set_handler(int signal, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    Kernel.sigaction(signal, &action, nullptr);
}

// The terminal first, then the signal's own default action.
void on_ending_signal(int signal) {
    put_back(true);
    set_handler(signal, SIG_DFL);
    Kernel.raise(signal);
}

// A stop leaves the terminal as the shell expects it; SIGCONT's handler
// takes it again.
void on_stop_signal(int signal) {
    put_back(false);
    set_handler(signal, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, signal);
    const int saved_errno = errno;
    Kernel.raise(signal);
    Kernel.sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    // Here again after SIGCONT.
    Kernel.sigprocmask(SIG_BLOCK, &stop, nullptr);
    errno = saved_errno;
    set_handler(signal, on_stop_signal);
}

// Whether this process's group may change the terminal's modes and read
// from it without being stopped for it. A terminal that is not the
// controlling one has no foreground group to be in.
bool in_foreground(int descriptor) {
    const pid_t foreground = Kernel.tcgetpgrp(descriptor);
    return foreground < 0 || foreground == Kernel.getpgrp();
}

// Whatever stopped the process (SIGTSTP, or SIGSTOP, which no handler
// sees), the shell had the terminal meanwhile: its own modes are on it, and
// its lines have moved the screen. Raw mode comes back once the process is
// the foreground job again; from the background, a change of modes would
// take the terminal from the shell, and `fg` continues the job once more.
void on_continue_signal(int) {
    Terminal& terminal = TheTerminal;
    ScreenChanges = ScreenChanges + 1;
    if (terminal.raw_wanted != 0) {
        const int saved_errno = errno;
        terminal.modes_changed = 0;
        if (in_foreground(terminal.descriptor)) {
            apply_raw();
        }
        errno = saved_errno;
    }
}

void on_resize_signal(int) {
    ScreenChanges = ScreenChanges + 1;
}

// True when the signal is this console's now.
bool take_over_signal(int signal, void (*handler)(int)) {
    struct sigaction current = {};
    const bool free_to_take =
        Kernel.sigaction(signal, nullptr, &current) == 0 &&
        (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
    if (free_to_take) {
        set_handler(signal, handler);
    }
    return free_to_take;
}

void install_handlers() {
    for (int signal : EndingSignals) {
        take_over_signal(signal, on_ending_signal);
    }
    // Without SIGCONT's handler nothing would take the terminal back after
    // a stop.
    if (take_over_signal(SIGCONT, on_continue_signal)) {
        take_over_signal(SIGTSTP, on_stop_signal);
    }
    take_over_signal(SIGWINCH, on_resize_signal);
    // A child of a test, or a library, may still leave through exit().
    std::atexit(console_restore_terminal);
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

// /dev/tty stands for the controlling terminal, whose own number the
// kernel tells for as long as it is there.
const dev_t ControllingTerminal = makedev(5, 0);

// Value-initialised: no character device.
struct Device {
    bool character;  // a character device at all
    bool hung_up;    // the controlling terminal, which hung up
    dev_t number;    // 0 when unknown
};

Device device_of(int descriptor) {
    struct stat status = {};
    // No descriptor (-1) fails the call too.
    if (Kernel.fstat(descriptor, &status) != 0 || !S_ISCHR(status.st_mode)) {
        return {};
    }
    if (status.st_rdev != ControllingTerminal) {
        return {true, false, status.st_rdev};
    }
    unsigned int real = 0;
    if (Kernel.ioctl(descriptor, TIOCGDEV, &real) != 0) {
        return {true, errno == EIO, 0};
    }
    return {true, false, static_cast<dev_t>(real)};
}

// The terminal on standard output, else the controlling terminal.
int open_own_descriptor() {
    if (Kernel.isatty(STDOUT_FILENO) != 0) {
        return Kernel.fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    }
    return move_above_standard(
        open_retrying("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
}

bool find_terminal() {
    if (Searched) {
        return Found != 0;
    }
    Searched = true;
    const int own = open_own_descriptor();
    Terminal& terminal = TheTerminal;
    const Device device = device_of(own);
    // No descriptor is no device (0); closing none does nothing.
    if (device.number == 0 || Kernel.tcgetattr(own, &terminal.saved) != 0) {
        Kernel.close(own);
        return false;
    }
    terminal.descriptor = own;
    terminal.device = device.number;
    terminal.readable = (Kernel.fcntl(own, F_GETFL, 0) & O_ACCMODE) != O_WRONLY;
    terminal.keyboard = device_of(STDIN_FILENO).number == terminal.device;
    terminal.raw = raw_mode_of(terminal.saved);
    terminal.raw_wanted = terminal.keyboard ? 1 : 0;
    Found = 1;
    install_handlers();
    apply_raw();
    return true;
}

// Whether `descriptor` is open on the terminal. A descriptor on /dev/tty
// tells no more once the terminal hung up: it is taken for the terminal.
bool names_terminal(int descriptor) {
    const Device device = device_of(descriptor);
    if (!device.character || !find_terminal()) {
        return false;
    }
    if (device.hung_up) {
        terminal_hang_up();
        return true;
    }
    return device.number == TheTerminal.device;
}

TerminalHandle handle_of(OsHandle handle, bool for_input) {
    const int descriptor = descriptor_of(handle);
    if (!names_terminal(descriptor) || (for_input && !TheTerminal.keyboard)) {
        return {descriptor, ErrorInvalidHandle};
    }
    if (TheTerminal.hung_up != 0) {
        return {descriptor, ErrorBrokenPipe};
    }
    return {descriptor, 0};
}

}  // namespace

TerminalHandle terminal_output(OsHandle handle) {
    return handle_of(handle, false);
}

TerminalHandle terminal_input(OsHandle handle) {
    return handle_of(handle, true);
}

bool terminal_is_keyboard() {
    return find_terminal() && TheTerminal.keyboard;
}

void terminal_hang_up() {
    TheTerminal.hung_up = 1;
}

bool terminal_write(int descriptor, const char* bytes, std::uint32_t count) {
    if (write_all(descriptor, bytes, count)) {
        return true;
    }
    if (errno == EIO) {
        terminal_hang_up();
        set_last_error(ErrorBrokenPipe);
    } else {
        set_last_error(errno == 0 ? ErrorWriteFault
                                  : windows_error_from_errno(errno));
    }
    return false;
}

bool terminal_begin_request(int* reader) {
    Terminal& terminal = TheTerminal;
    if (Found == 0 || terminal.hung_up != 0 ||
        (!terminal.readable && !terminal.keyboard) ||
        !in_foreground(terminal.descriptor)) {
        return false;
    }
    *reader = terminal.readable ? terminal.descriptor : STDIN_FILENO;
    // While standard input is the terminal, raw mode is on already: a job
    // in the background has stopped to get it, as any job that reads the
    // keyboard does, and `fg` gave it back after any later stop.
    if (terminal.raw_wanted != 0) {
        return true;
    }
    terminal.modes_changed = 1;
    Kernel.tcsetattr(terminal.descriptor, TCSANOW, &terminal.raw);
    return true;
}

void terminal_end_request() {
    Terminal& terminal = TheTerminal;
    if (Found != 0 && terminal.raw_wanted == 0 && terminal.modes_changed != 0) {
        terminal.modes_changed = 0;
        Kernel.tcsetattr(terminal.descriptor, TCSANOW, &terminal.saved);
    }
}

std::uint32_t terminal_screen_changes() {
    return static_cast<std::uint32_t>(ScreenChanges);
}

OsHandle console_open_output() {
    if (!find_terminal()) {
        // No terminal at all: Windows has no console handle to give either.
        set_last_error(ErrorInvalidHandle);
        return InvalidHandleValue;
    }
    const int descriptor =
        Kernel.fcntl(TheTerminal.descriptor, F_DUPFD_CLOEXEC, 3);
    if (descriptor < 0) {
        set_last_error(windows_error_from_errno(errno));
        return InvalidHandleValue;
    }
    return static_cast<OsHandle>(descriptor);
}

void console_restore_terminal() {
    put_back(true);
}

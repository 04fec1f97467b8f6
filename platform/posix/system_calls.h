// The kernel's calls as the backend makes them: one table of plain function
// pointers, which start as the real calls. The backend reaches the kernel
// only through it, so that a test can put an entry of its own in the place of
// one (fail it with an errno, once or from then on; move fewer bytes) in its
// own process. The entries are read from signal handlers too, and a caller
// calls them as it would the call itself: -1 with errno on failure.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>

#include <cstddef>

struct SystemCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int descriptor);
    ssize_t (*read)(int descriptor, void* buffer, std::size_t size);
    ssize_t (*write)(int descriptor, const void* bytes, std::size_t count);
    int (*fcntl)(int descriptor, int command, int argument);
    int (*fstat)(int descriptor, struct stat* status);
    int (*stat)(const char* path, struct stat* status);
    int (*lstat)(const char* path, struct stat* status);
    int (*flock)(int descriptor, int operation);
    int (*ftruncate)(int descriptor, off_t length);
    int (*truncate)(const char* path, off_t length);
    ssize_t (*getdents64)(int descriptor, void* buffer, std::size_t size);
    int (*poll)(pollfd* descriptors, nfds_t count, int milliseconds);
    // The terminal's.
    int (*ioctl)(int descriptor, unsigned long request, void* argument);
    int (*isatty)(int descriptor);
    int (*tcgetattr)(int descriptor, termios* modes);
    int (*tcsetattr)(int descriptor, int when, const termios* modes);
    pid_t (*tcgetpgrp)(int descriptor);
    pid_t (*getpgrp)();
    int (*sigaction)(int signal, const struct sigaction* action,
                     struct sigaction* previous);
    int (*sigprocmask)(int how, const sigset_t* set, sigset_t* previous);
    int (*raise)(int signal);
    int (*clock_gettime)(clockid_t clock, timespec* now);
    int (*nanosleep)(const timespec* pause, timespec* left);
};

// The table the backend calls through.
extern SystemCalls Kernel;
// The real calls, as the table starts.
extern const SystemCalls RealCalls;

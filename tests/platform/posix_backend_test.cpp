#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

OsHandle open_file(const std::string& name, std::uint32_t access,
                   std::uint32_t creation,
                   std::uint32_t share = FileShareRead) {
    return os_create_file(name.c_str(), access, share, nullptr, creation,
                          FileAttributeNormal);
}

std::string read_all(OsHandle handle) {
    std::string text;
    char buffer[256];
    std::uint32_t count = 0;
    while (os_read_file(handle, buffer, sizeof buffer, &count) && count > 0) {
        text.append(buffer, count);
    }
    return text;
}

// The contents of the file a name opens, or the error of the open.
struct OpenResult {
    OsError error;
    std::string text;
};

OpenResult open_and_read(const std::string& name) {
    const OsHandle handle = open_file(name, GenericRead, OpenExisting);
    if (handle == InvalidHandleValue) {
        return {os_get_last_error(), ""};
    }
    OpenResult result{0, read_all(handle)};
    EXPECT_TRUE(os_close_handle(handle));
    return result;
}

// A folder "drive" that a Wine prefix of the test's own maps to drive g:.
class PosixFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/posix_backend_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        drive_ = root_ / "drive";
        fs::create_directories(root_ / "prefix" / "dosdevices");
        fs::create_directories(drive_ / "Data" / "Sub");
        fs::create_directory_symlink(drive_,
                                     root_ / "prefix" / "dosdevices" / "g:");
        write_text(drive_ / "Data" / "Sub" / "File.txt", "sub file");
        if (const char* prefix = std::getenv("WINEPREFIX")) {
            saved_prefix_ = prefix;
        }
        setenv("WINEPREFIX", (root_ / "prefix").c_str(), 1);
    }

    void TearDown() override {
        if (saved_prefix_) {
            setenv("WINEPREFIX", saved_prefix_->c_str(), 1);
        } else {
            unsetenv("WINEPREFIX");
        }
        fs::remove_all(root_);
    }

    fs::path root_;
    fs::path drive_;
    std::optional<std::string> saved_prefix_;
};

// Open errors, sharing, '/' in names and truncation are the file contract
// of every backend (platform_contract_test.cpp); what is this backend's own
// stays here.
TEST_F(PosixFiles, ResolvesNamesAsWineDoes) {
    write_text(drive_ / "Data" / "a.txt", "lower");
    write_text(drive_ / "Data" / "A.txt", "upper");
    // Names that only begin like "." and "..".
    write_text(drive_ / "Data" / ".x", "dot x");
    write_text(drive_ / "Data" / "..x", "dot dot x");
    // The first and last drive letters.
    for (const char* letter : {"a:", "z:"}) {
        fs::create_directory_symlink(drive_,
                                     root_ / "prefix" / "dosdevices" / letter);
    }
    struct Case {
        const char* name;
        OsError error;
        const char* text;
    };
    const Case cases[] = {
        {"g:\\Data\\Sub\\File.txt", 0, "sub file"},
        {"G:\\DATA\\sub\\file.TXT", 0, "sub file"},
        {"g:\\\\Data\\Sub\\\\File.txt", 0, "sub file"},
        {"g:\\Data\\..\\Data\\.\\Sub\\File.txt", 0, "sub file"},
        {"g:\\..\\..\\Data\\Sub\\File.txt", 0, "sub file"},
        {"g:\\Data\\a.txt", 0, "lower"},
        {"g:\\Data\\A.txt", 0, "upper"},
        {"g:\\Data\\.x", 0, "dot x"},
        {"g:\\Data\\..x", 0, "dot dot x"},
        {"a:\\Data\\Sub\\File.txt", 0, "sub file"},
        {"Z:\\Data\\Sub\\File.txt", 0, "sub file"},
    };
    for (const Case& c : cases) {
        const OpenResult result = open_and_read(c.name);
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_EQ(result.text, c.text) << c.name;
    }
}

TEST_F(PosixFiles, ResolvesNamesWithoutDrive) {
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(drive_.c_str()), 0);
    const OpenResult relative = open_and_read("data\\SUB\\file.txt");
    const OpenResult missing = open_and_read("data\\nothing\\file.txt");
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(relative.error, 0u);
    EXPECT_EQ(relative.text, "sub file");
    EXPECT_EQ(missing.error, ErrorPathNotFound);

    std::string rooted = (drive_ / "DATA" / "Sub" / "file.txt").string();
    EXPECT_EQ(open_and_read(rooted).text, "sub file");
    for (char& c : rooted) {
        c = c == '/' ? '\\' : c;
    }
    EXPECT_EQ(open_and_read(rooted).text, "sub file");
}

TEST_F(PosixFiles, DriveComesFromHomeWithoutPrefix) {
    fs::create_directories(root_ / ".wine" / "dosdevices");
    fs::create_directory_symlink(drive_, root_ / ".wine" / "dosdevices" / "h:");
    const char* home = std::getenv("HOME");
    const std::string saved_home = home != nullptr ? home : "";
    unsetenv("WINEPREFIX");
    setenv("HOME", root_.c_str(), 1);
    const OpenResult result = open_and_read("H:\\Data\\Sub\\File.txt");
    setenv("HOME", saved_home.c_str(), 1);
    EXPECT_EQ(result.error, 0u);
    EXPECT_EQ(result.text, "sub file");
}

TEST_F(PosixFiles, TooLongNamesAreRefused) {
    const std::string long_component = "g:\\" + std::string(256, 'n');
    const std::string long_name =
        "g:\\Data\\" + std::string(100, 'a') + "\\" + std::string(160, 'b');
    EXPECT_EQ(open_and_read(long_component).error, 206u);
    EXPECT_EQ(open_and_read(long_name).error, 206u);
    // The longest that are still looked for: a component of 255 characters,
    // a name of 259.
    EXPECT_EQ(open_and_read("g:\\" + std::string(255, 'n')).error, 2u);
    const std::string longest = "g:\\Data\\" + std::string(251, 'c');
    ASSERT_EQ(longest.size(), 259u);
    EXPECT_EQ(open_and_read(longest).error, 2u);
    EXPECT_EQ(open_and_read(longest + "c").error, 206u);
}

TEST_F(PosixFiles, OpenedFilesNeverTakeAStandardDescriptor) {
    for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        const int saved = dup(standard);
        ASSERT_GE(saved, 0);
        close(standard);
        const OsHandle handle =
            open_file("g:\\Data\\Sub\\File.txt", GenericRead, OpenExisting);
        // The descriptor the open got first is free again.
        const bool left_free = fcntl(standard, F_GETFD) == -1;
        dup2(saved, standard);
        close(saved);
        EXPECT_TRUE(left_free) << standard;
        ASSERT_NE(handle, InvalidHandleValue);
        EXPECT_GE(handle, 3u) << standard;
        EXPECT_EQ(read_all(handle), "sub file");
        EXPECT_TRUE(os_close_handle(handle));
    }
}

TEST_F(PosixFiles, ReadsAndWritesRoundTrip) {
    const OsHandle out =
        open_file("g:\\Data\\Out.txt", GenericWrite, CreateAlways);
    ASSERT_NE(out, InvalidHandleValue);
    std::uint32_t count = 99;
    EXPECT_TRUE(os_write_file(out, "hello", 5, &count));
    EXPECT_EQ(count, 5u);
    EXPECT_TRUE(os_write_file(out, "", 0, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(os_close_handle(out));
    EXPECT_FALSE(os_close_handle(out));
    EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);

    const OsHandle in =
        open_file("g:\\Data\\Out.txt", GenericRead, OpenExisting);
    ASSERT_NE(in, InvalidHandleValue);
    char buffer[16];
    EXPECT_TRUE(os_read_file(in, buffer, sizeof buffer, &count));
    EXPECT_EQ(std::string(buffer, count), "hello");
    EXPECT_TRUE(os_read_file(in, buffer, sizeof buffer, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(os_close_handle(in));
}

TEST(PosixHandles, InvalidHandlesFailWithError6) {
    const int unused = dup(STDIN_FILENO);
    ASSERT_GE(unused, 0);
    close(unused);
    for (const OsHandle handle :
         {InvalidHandleValue, static_cast<OsHandle>(unused)}) {
        char buffer[4] = {};
        std::uint32_t count = 7;
        EXPECT_FALSE(os_read_file(handle, buffer, sizeof buffer, &count));
        EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
        EXPECT_EQ(count, 0u);
        EXPECT_FALSE(os_write_file(handle, buffer, sizeof buffer, &count));
        EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
        EXPECT_EQ(os_get_file_type(handle), FileTypeUnknown);
        EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
        EXPECT_FALSE(os_close_handle(handle));
        EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
    }
}

TEST(PosixHandles, StandardHandlesAreTheFirstDescriptors) {
    EXPECT_EQ(os_get_std_handle(StdInputHandle), 0u);
    EXPECT_EQ(os_get_std_handle(StdOutputHandle), 1u);
    EXPECT_EQ(os_get_std_handle(StdErrorHandle), 2u);
    EXPECT_EQ(os_get_std_handle(0xFFFFFFF3u), InvalidHandleValue);
    EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
}

TEST_F(PosixFiles, FileTypes) {
    int pipe_ends[2];
    int sockets[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    const OsHandle file =
        open_file("g:\\Data\\Sub\\File.txt", GenericRead, OpenExisting);
    const OsHandle null_device =
        open_file("/dev/null", GenericWrite, OpenExisting);
    ASSERT_NE(null_device, InvalidHandleValue);
    EXPECT_EQ(os_get_file_type(file), FileTypeDisk);
    EXPECT_EQ(os_get_file_type(null_device), FileTypeChar);
    EXPECT_EQ(os_get_file_type(static_cast<OsHandle>(pipe_ends[0])),
              FileTypePipe);
    EXPECT_EQ(os_get_file_type(static_cast<OsHandle>(pipe_ends[1])),
              FileTypePipe);
    EXPECT_EQ(os_get_file_type(static_cast<OsHandle>(sockets[0])),
              FileTypePipe);
    for (int descriptor :
         {pipe_ends[0], pipe_ends[1], sockets[0], sockets[1],
          static_cast<int>(file), static_cast<int>(null_device)}) {
        close(descriptor);
    }
}

TEST(PosixPipes, FullPipeGivesAShortWriteThenNoData) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    const std::vector<char> block(1 << 20, 'x');
    const auto size = static_cast<std::uint32_t>(block.size());
    std::uint32_t count = 0;
    EXPECT_TRUE(os_write_file(static_cast<OsHandle>(ends[1]), block.data(),
                              size, &count));
    EXPECT_GT(count, 0u);
    EXPECT_LT(count, size);
    EXPECT_FALSE(os_write_file(static_cast<OsHandle>(ends[1]), block.data(),
                               size, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(os_get_last_error(), ErrorNoData);
    close(ends[0]);
    close(ends[1]);
}

std::int32_t unused_filter(FaultPointers*) {
    return FaultContinueSearch;
}

TEST(PosixPipesDeathTest, ClosedReaderGivesNoDataOnceFilterIsSet) {
    // Without SIGPIPE ignored the child dies of the signal.
    EXPECT_EXIT(
        {
            os_set_unhandled_exception_filter(unused_filter);
            int ends[2];
            if (pipe(ends) != 0) {
                _exit(3);
            }
            close(ends[0]);
            std::uint32_t count = 7;
            const bool written =
                os_write_file(static_cast<OsHandle>(ends[1]), "x", 1, &count);
            _exit(!written && count == 0 && os_get_last_error() == ErrorNoData
                      ? 0
                      : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

constinit volatile sig_atomic_t AlarmsTaken = 0;

void on_alarm(int) {
    AlarmsTaken = AlarmsTaken + 1;
}

TEST(PosixPipes, ReadIsRetriedAfterASignal) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        usleep(300 * 1000);
        _exit(write(ends[1], "late", 4) == 4 ? 0 : 1);
    }
    struct sigaction action = {};
    struct sigaction saved = {};
    action.sa_handler = on_alarm;  // no SA_RESTART: read() sees EINTR
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0);
    AlarmsTaken = 0;
    itimerval timer = {};
    timer.it_value.tv_usec = 50'000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

    char buffer[8];
    std::uint32_t count = 0;
    const bool read_ok = os_read_file(static_cast<OsHandle>(ends[0]), buffer,
                                      sizeof buffer, &count);
    sigaction(SIGALRM, &saved, nullptr);
    EXPECT_EQ(AlarmsTaken, 1);
    EXPECT_TRUE(read_ok);
    EXPECT_EQ(std::string(buffer, count), "late");
    waitpid(child, nullptr, 0);
    close(ends[0]);
    close(ends[1]);
}

TEST(PosixErrors, ErrnoBecomesAWindowsError) {
    const struct {
        int error;
        OsError windows_error;
    } cases[] = {
        {ENOENT, 2},   {ENOTDIR, 3},        {EMFILE, 4},   {ENFILE, 4},
        {EACCES, 5},   {EPERM, 5},          {EISDIR, 5},   {EBADF, 6},
        {ENOMEM, 8},   {EROFS, 19},         {ENXIO, 21},   {ENODEV, 21},
        {EIO, 31},     {EEXIST, 80},        {EINVAL, 87},  {ENOSPC, 112},
        {EDQUOT, 112}, {ENAMETOOLONG, 206}, {EPIPE, 232},  {EAGAIN, 232},
        {ELOOP, 1921}, {EXDEV, 31},         {ETXTBSY, 32}, {EFBIG, 223},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows_error_from_errno(c.error), c.windows_error)
            << std::strerror(c.error);
    }
}

TEST(PosixSystem, OptionalEntriesAreAbsent) {
    OsVersionInfo info = {};
    info.size = sizeof info;
    EXPECT_FALSE(os_get_version(&info));
    EXPECT_EQ(os_get_last_error(), 50u);
    EXPECT_EQ(os_load_library("kernel32.dll"), 0u);
    EXPECT_EQ(os_get_last_error(), ErrorModNotFound);
    EXPECT_EQ(os_get_proc_address(1, "GetVersionExA"), nullptr);
    EXPECT_EQ(os_get_last_error(), ErrorProcNotFound);
    EXPECT_FALSE(os_free_library(1));
    EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
}

[[gnu::noinline]] int located_function(int value) {
    asm volatile("" : "+r"(value));
    return value + 1;
}

TEST(PosixProcessor, CodeLocationIsTheImageOffsetThatAddr2lineNames) {
    const auto address = reinterpret_cast<std::uintptr_t>(&located_function);
    const std::uint32_t location = os_code_location(address);
    EXPECT_NE(location, 0u);
    EXPECT_EQ(os_code_location(address + 16), location + 16);

    char program[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", program, sizeof program - 1), 0);
    std::ostringstream command;
    command << "addr2line -f -C -e '" << program << "' 0x" << std::hex
            << location;
    FILE* output = popen(command.str().c_str(), "r");
    ASSERT_NE(output, nullptr);
    std::string answer;
    char line[512];
    while (std::fgets(line, sizeof line, output) != nullptr) {
        answer += line;
    }
    pclose(output);
    EXPECT_NE(answer.find("located_function"), std::string::npos) << answer;
    EXPECT_NE(answer.find("posix_backend_test.cpp"), std::string::npos)
        << answer;
}

struct FpuState {
    std::uint16_t control_word;
    std::uint32_t mxcsr;
};

FpuState read_fpu_state() {
    FpuState state;
    asm volatile("fnstcw %0\n\tstmxcsr %1"
                 : "=m"(state.control_word), "=m"(state.mxcsr));
    return state;
}

void write_fpu_state(FpuState state) {
    asm volatile("fldcw %0\n\tldmxcsr %1"
                 :
                 : "m"(state.control_word), "m"(state.mxcsr));
}

TEST(PosixProcessor, ResetFpuGivesSseTheSameMasks) {
    const struct {
        std::uint16_t control_word;
        std::uint32_t mxcsr;
    } cases[] = {
        {0x1332, 0x1900},  // invalid, zero divide, overflow unmasked
        {0x037F, 0x1F80},  // all masked
        {0x0B7F, 0x5F80},  // all masked, rounding up
    };
    const FpuState saved = read_fpu_state();
    FpuState results[std::size(cases)];
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Leave a status flag set: the reset must clear it.
        write_fpu_state({0x037F, 0x1F81});
        os_reset_fpu(cases[i].control_word);
        results[i] = read_fpu_state();
    }
    write_fpu_state(saved);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Bit 6 of the control word is reserved and reads as one.
        EXPECT_EQ(results[i].control_word, cases[i].control_word | 0x40);
        EXPECT_EQ(results[i].mxcsr, cases[i].mxcsr)
            << std::hex << cases[i].control_word;
    }
}

TEST(PosixProcessor, StackSegmentIsAUserSelector) {
    EXPECT_EQ(os_stack_segment() & 3, 3) << "not ring 3";
}

// The fault path, in death-test children. The filter records the fault and
// sends the thread to resumed_routine, which checks that it was entered as
// if called from the faulting instruction and exits with the low byte of the
// exception code.
constinit std::uint32_t CapturedCode = 0;
constinit std::uintptr_t CapturedFrame = 0;
constinit std::uintptr_t CapturedInstruction = 0;
constinit bool SegmentMatches = false;
constinit int FiltersRun = 0;

constexpr int BadLink = 0xEE;
constexpr int BadAlignment = 0xED;
constexpr int BadSegment = 0xEC;
constexpr int FaultedAgain = 0xEB;

[[gnu::noinline]] [[noreturn]] void resumed_routine() {
    // An x87 operation: an exception left pending would fault here again.
    volatile long double x87 = 2;
    x87 = x87 * x87;
    auto* const* frame = static_cast<void* const*>(__builtin_frame_address(0));
    if (frame[0] != reinterpret_cast<void*>(CapturedFrame) ||
        frame[1] != reinterpret_cast<void*>(CapturedInstruction)) {
        _exit(BadLink);
    }
    if (reinterpret_cast<std::uintptr_t>(frame) % 16 != 0) {
        _exit(BadAlignment);
    }
    _exit(SegmentMatches ? static_cast<int>(CapturedCode & 0xFF) : BadSegment);
}

std::int32_t redirecting_filter(FaultPointers* pointers) {
    if (++FiltersRun > 1) {
        _exit(FaultedAgain);
    }
    CapturedCode = fault_exception_code(pointers);
    CapturedFrame = fault_frame(pointers);
    CapturedInstruction = fault_instruction(pointers);
    SegmentMatches = fault_stack_segment(pointers) == os_stack_segment();
    set_fault_instruction(pointers,
                          reinterpret_cast<std::uintptr_t>(&resumed_routine));
    return FaultContinueExecution;
}

std::int32_t passing_filter(FaultPointers*) {
    return FaultContinueSearch;
}

std::int32_t exiting_filter(FaultPointers*) {
    _exit(0x55);
}

// Each fault comes from inline code that the sanitizers do not intercept.
[[gnu::noinline]] void divide_integer_by_zero() {
    volatile unsigned divisor = 0;
    unsigned quotient = 1;
    asm volatile("xorl %%edx, %%edx\n\tdivl %1"
                 : "+a"(quotient)
                 : "r"(divisor)
                 : "edx", "cc");
}

[[gnu::noinline]] void write_through_null() {
    int* volatile target = nullptr;
    asm volatile("movl $1, (%0)" : : "r"(target) : "memory");
}

[[gnu::noinline]] void divide_double_by_zero() {
    os_reset_fpu(0x1332);
    volatile double zero = 0.0;
    volatile double quotient = 1.0 / zero;
    (void)quotient;
}

[[gnu::noinline]] void overflow_double() {
    os_reset_fpu(0x1332);
    volatile double large = 1e308;
    volatile double product = large * large;
    (void)product;
}

[[gnu::noinline]] void divide_zero_by_zero() {
    os_reset_fpu(0x1332);
    volatile double zero = 0.0;
    volatile double quotient = zero / zero;
    (void)quotient;
}

[[gnu::noinline]] void divide_x87_by_zero() {
    os_reset_fpu(0x1332);
    volatile long double zero = 0.0L;
    volatile long double quotient = 1.0L / zero;
    (void)quotient;
}

constinit volatile int StopDepth = -1;

[[gnu::noinline]] int recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth == StopDepth) {
        return 0;
    }
    return recurse(depth + 1) + frame[0];
}

[[gnu::noinline]] void overflow_stack() {
    rlimit limit = {1 << 20, RLIM_INFINITY};
    setrlimit(RLIMIT_STACK, &limit);
    recurse(0);
}

[[gnu::noinline]] void halt() {
    asm volatile("hlt");
}

[[gnu::noinline]] void undefined_instruction() {
    asm volatile("ud2");
}

[[gnu::noinline]] void breakpoint() {
    asm volatile("int3");
}

void fault_in_child(FaultFilter filter, void (*fault)()) {
    rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    os_set_unhandled_exception_filter(filter);
    fault();
    _exit(0);
}

TEST(PosixFaultsDeathTest, FaultsReachTheFilterAsWindowsExceptions) {
    const struct {
        const char* name;
        void (*fault)();
        std::uint32_t code;
    } cases[] = {
        {"integer division by zero", divide_integer_by_zero, 0xC0000094},
        {"write through null", write_through_null, 0xC0000005},
        {"double division by zero", divide_double_by_zero, 0xC000008E},
        {"double overflow", overflow_double, 0xC0000091},
        {"invalid double operation", divide_zero_by_zero, 0xC0000090},
        {"x87 division by zero", divide_x87_by_zero, 0xC000008E},
        {"stack overflow", overflow_stack, 0xC00000FD},
        {"privileged instruction", halt, 0xC0000096},
        {"undefined instruction", undefined_instruction, 0xC000001D},
        {"breakpoint", breakpoint, 0x80000003},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(fault_in_child(redirecting_filter, c.fault),
                    ::testing::ExitedWithCode(c.code & 0xFF), "")
            << c.name;
    }
}

TEST(PosixFaultsDeathTest, UnhandledFaultsEndTheProcessBySignal) {
    EXPECT_EXIT(fault_in_child(passing_filter, breakpoint),
                ::testing::KilledBySignal(SIGTRAP), "");
    EXPECT_EXIT(fault_in_child(passing_filter, write_through_null),
                ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EXIT(fault_in_child(passing_filter, divide_integer_by_zero),
                ::testing::KilledBySignal(SIGFPE), "");
}

TEST(PosixFaultsDeathTest, RemovedFilterIsNotCalled) {
    EXPECT_EXIT(
        {
            os_set_unhandled_exception_filter(exiting_filter);
            fault_in_child(nullptr, breakpoint);
        },
        ::testing::KilledBySignal(SIGTRAP), "");
}

}  // namespace

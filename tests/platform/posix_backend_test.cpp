#include <cpuid.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/posix_internal.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/symbols.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test_support::ChildPlan;
using test_support::ChildResult;
using test_support::describe;
using test_support::SideChannels;

// How long the test waits for one report of a child.
constexpr milliseconds ReportWait{10000};

// Runs `steps` in a child (a forked copy of this test), whose exit code is
// what they return; a fault they leave unhandled ends it by its signal.
ChildResult in_child(const std::function<int()>& steps) {
    ChildPlan plan;
    plan.body = [&steps](SideChannels) { return steps(); };
    return test_support::run_child(plan);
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

std::size_t open_descriptors() {
    return test_support::names_in("/proc/self/fd").size();
}

// Drive G: in a Wine prefix of the test's own, with G:\Data\Sub\File.txt.
class PosixFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(drive() / "Data" / "Sub");
        ASSERT_TRUE(test_support::write_file(
            drive() / "Data" / "Sub" / "File.txt", "sub file"));
    }

    const fs::path& drive() const { return place_.drive(); }

    test_support::DrivePrefix place_{"posix-backend"};
    test_support::ScopedVariable prefix_{"WINEPREFIX",
                                         place_.prefix().string()};
};

// Open errors, sharing, '/' in names and truncation are the file contract
// of every backend (platform_contract_test.cpp); what is this backend's own
// stays here.
TEST_F(PosixFiles, ResolvesNamesAsWineDoes) {
    ASSERT_TRUE(test_support::write_file(drive() / "Data" / "a.txt", "lower"));
    ASSERT_TRUE(test_support::write_file(drive() / "Data" / "A.txt", "upper"));
    // Names that only begin like "." and "..", and one of one character.
    ASSERT_TRUE(test_support::write_file(drive() / "Data" / ".x", "dot x"));
    ASSERT_TRUE(test_support::write_file(drive() / "Data" / "1", "one"));
    ASSERT_TRUE(
        test_support::write_file(drive() / "Data" / "..x", "dot dot x"));
    // The first and last drive letters.
    for (const char* letter : {"a:", "z:"}) {
        fs::create_directory_symlink(drive(),
                                     place_.prefix() / "dosdevices" / letter);
    }
    // Links in the place of folders: to nothing, and to themselves.
    fs::create_directory_symlink(drive() / "Gone",
                                 drive() / "Data" / "Dangling");
    fs::create_directory_symlink(drive() / "Data" / "Loop",
                                 drive() / "Data" / "Loop");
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
        {"g:\\Data\\.\\..\\Data\\Sub\\File.txt", 0, "sub file"},
        {"g:\\Data\\1", 0, "one"},
        // Two characters that end in a dot are no "..": no such folder.
        {"g:\\Data\\N.\\Data\\Sub\\File.txt", ErrorPathNotFound, ""},
        {"g:\\Data\\a.txt", 0, "lower"},
        {"g:\\Data\\A.txt", 0, "upper"},
        {"g:\\Data\\.x", 0, "dot x"},
        {"g:\\Data\\..x", 0, "dot dot x"},
        {"a:\\Data\\Sub\\File.txt", 0, "sub file"},
        {"Z:\\Data\\Sub\\File.txt", 0, "sub file"},
        // No separator after the drive: from its root, where a process
        // that never changed folder there is.
        {"g:Data\\Sub\\File.txt", 0, "sub file"},
        {"g:\\Data\\Dangling\\x.txt", ErrorPathNotFound, ""},
        {"g:\\Data\\Loop\\x.txt", ErrorCantResolveFilename, ""},
        // A file followed by a separator is taken for a folder.
        {"g:\\Data\\Sub\\File.txt\\", ErrorPathNotFound, ""},
    };
    for (const Case& c : cases) {
        const OpenResult result = open_and_read(c.name);
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_EQ(result.text, c.text) << c.name;
    }
}

// Names that differ in one place, the first or another, each found in
// another case.
TEST_F(PosixFiles, OtherCaseFindsTheOneFileOfThatName) {
    std::vector<std::string> names;
    for (const char first : {'a', 'b'}) {
        for (char digit = '0'; digit <= '9'; ++digit) {
            names.push_back(std::string{first, digit} + ".txt");
            ASSERT_TRUE(test_support::write_file(
                drive() / "Data" / names.back(), names.back()));
        }
    }
    const std::size_t open_before = open_descriptors();
    for (const std::string& name : names) {
        std::string upper = name;
        for (char& c : upper) {
            c = static_cast<char>(std::toupper(c));
        }
        EXPECT_EQ(open_and_read("g:\\Data\\" + upper).text, name);
    }
    // The folder's listings were closed again.
    EXPECT_EQ(open_descriptors(), open_before);
}

// Several entries that match but for case: the first that the folder lists
// is the one, as Wine finds it.
TEST_F(PosixFiles, OtherCaseOfSeveralNamesFindsTheFirstListed) {
    const fs::path folder = drive() / "Data" / "Twins";
    fs::create_directories(folder);
    for (const char* name : {"x.txt", "X.txt", "x.TXT"}) {
        ASSERT_TRUE(test_support::write_file(folder / name, name));
    }
    const std::string first =
        fs::directory_iterator(folder)->path().filename().string();
    EXPECT_EQ(open_and_read("g:\\Data\\Twins\\X.TXT").text, first);
}

TEST_F(PosixFiles, ResolvesNamesWithoutDrive) {
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(drive().c_str()), 0);
    // A colon after a character that is no letter makes no drive: the
    // characters on either side of the letters.
    ASSERT_TRUE(test_support::write_file(drive() / "@:x", "at"));
    ASSERT_TRUE(test_support::write_file(drive() / "{:x", "brace"));
    const OpenResult relative = open_and_read("data\\SUB\\file.txt");
    const OpenResult missing = open_and_read("data\\nothing\\file.txt");
    const OpenResult at = open_and_read("@:x");
    const OpenResult brace = open_and_read("{:x");
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(relative.error, 0u);
    EXPECT_EQ(relative.text, "sub file");
    EXPECT_EQ(missing.error, ErrorPathNotFound);
    EXPECT_EQ(at.text, "at");
    EXPECT_EQ(brace.text, "brace");

    std::string rooted = (drive() / "DATA" / "Sub" / "file.txt").string();
    EXPECT_EQ(open_and_read(rooted).text, "sub file");
    for (char& c : rooted) {
        c = c == '/' ? '\\' : c;
    }
    EXPECT_EQ(open_and_read(rooted).text, "sub file");
    // The first folder under the root found in another case too.
    const std::size_t first_end = rooted.find('\\', 1);
    for (std::size_t i = 1; i < first_end; ++i) {
        rooted[i] = static_cast<char>(std::toupper(rooted[i]));
    }
    EXPECT_EQ(open_and_read(rooted).text, "sub file") << rooted;
    // The root itself is a folder.
    for (const char* root : {"\\", "/"}) {
        EXPECT_EQ(open_and_read(root).error, ErrorAccessDenied) << root;
    }
}

// Drive H: is only in $HOME/.wine; an empty variable counts as none.
TEST_F(PosixFiles, DriveComesFromHomeWithoutPrefix) {
    const fs::path devices = place_.root() / ".wine" / "dosdevices";
    fs::create_directories(devices);
    fs::create_directory_symlink(drive(), devices / "h:");
    const std::optional<std::string> home = place_.root().string();
    const std::optional<std::string> own_prefix = place_.prefix().string();
    const struct {
        std::optional<std::string> prefix;
        std::optional<std::string> home;
        OsError error;
    } cases[] = {
        {std::nullopt, home, 0},
        {"", home, 0},
        {own_prefix, home, ErrorPathNotFound},
        {std::nullopt, std::nullopt, ErrorPathNotFound},
        {std::nullopt, "", ErrorPathNotFound},
    };
    for (const auto& c : cases) {
        const test_support::ScopedVariable prefix("WINEPREFIX", c.prefix);
        const test_support::ScopedVariable home_folder("HOME", c.home);
        const OpenResult result = open_and_read("H:\\Data\\Sub\\File.txt");
        EXPECT_EQ(result.error, c.error)
            << c.prefix.value_or("(none)") << " " << c.home.value_or("(none)");
        EXPECT_EQ(result.text, c.error == 0 ? "sub file" : "");
    }
}

// A prefix or home of one character, a folder in the current one.
TEST_F(PosixFiles, DriveComesFromAPrefixOrHomeOfOneCharacter) {
    for (const fs::path& devices :
         {place_.root() / "w" / "dosdevices",
          place_.root() / "h" / ".wine" / "dosdevices"}) {
        fs::create_directories(devices);
        fs::create_directory_symlink(drive(), devices / "h:");
    }
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(place_.root().c_str()), 0);
    OpenResult results[2];
    {
        const test_support::ScopedVariable prefix("WINEPREFIX", "w");
        const test_support::ScopedVariable home("HOME", std::nullopt);
        results[0] = open_and_read("H:\\Data\\Sub\\File.txt");
    }
    {
        const test_support::ScopedVariable prefix("WINEPREFIX", std::nullopt);
        const test_support::ScopedVariable home("HOME", "h");
        results[1] = open_and_read("H:\\Data\\Sub\\File.txt");
    }
    ASSERT_EQ(chdir(saved), 0);
    for (const OpenResult& result : results) {
        EXPECT_EQ(result.error, 0u);
        EXPECT_EQ(result.text, "sub file");
    }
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

// A prefix so long that the Linux path would not fit in PATH_MAX: the name
// is too long (206), however short it is itself.
TEST_F(PosixFiles, NamesBelowALongPrefixFitInPathMax) {
    const std::size_t devices = std::string("/dosdevices/g:").size();
    // No such prefix: the drive's path just fits and is not found, or is
    // one too long, or far too long.
    for (const std::size_t length :
         {PATH_MAX - 1, PATH_MAX + 0, 3 * PATH_MAX}) {
        const test_support::ScopedVariable prefix(
            "WINEPREFIX", "/" + std::string(length - devices - 1, 'p'));
        EXPECT_EQ(open_and_read("g:\\x.txt").error,
                  length < PATH_MAX ? ErrorPathNotFound : 206u)
            << length;
    }
    // A prefix that is there, in folders of 100 characters.
    fs::path deep = place_.root();
    while (deep.string().size() + devices < 3900) {
        deep /= std::string(100, 'd');
    }
    fs::create_directories(deep / "dosdevices");
    fs::create_directory_symlink(drive(), deep / "dosdevices" / "g:");
    const test_support::ScopedVariable prefix("WINEPREFIX", deep.string());
    EXPECT_EQ(open_and_read("g:\\Data\\Sub\\File.txt").text, "sub file");
    // "/Data/Sub/" and the file's name after the drive's path.
    const std::size_t room = PATH_MAX - 1 - (deep.string().size() + devices) -
                             std::string("/Data/Sub/").size();
    EXPECT_EQ(open_and_read("g:\\Data\\Sub\\" + std::string(room, 'f')).error,
              ErrorFileNotFound);
    EXPECT_EQ(
        open_and_read("g:\\Data\\Sub\\" + std::string(room + 1, 'f')).error,
        206u);
}

TEST_F(PosixFiles, OpenedFilesNeverTakeAStandardDescriptor) {
    // The standard descriptors closed while the file opens.
    const std::vector<std::vector<int>> closed_sets = {
        {STDIN_FILENO},
        {STDOUT_FILENO},
        {STDERR_FILENO},
        {STDIN_FILENO, STDERR_FILENO},
        {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO},
    };
    for (const std::vector<int>& closed : closed_sets) {
        std::vector<int> saved;
        std::string label;
        for (const int standard : closed) {
            saved.push_back(fcntl(standard, F_DUPFD_CLOEXEC, 10));
            ASSERT_GE(saved.back(), 0);
            close(standard);
            label += std::to_string(standard) + " ";
        }
        // As spelled and in another case, where folders are listed too.
        std::vector<OsHandle> handles;
        bool left_free = true;
        for (const char* name :
             {"g:\\Data\\Sub\\File.txt", "g:\\data\\sub\\file.txt"}) {
            // An error left over from an earlier interrupted call changes
            // nothing.
            errno = EINTR;
            handles.push_back(open_file(name, GenericRead, OpenExisting));
            // The descriptors the open got first are free again.
            for (const int standard : closed) {
                left_free = left_free && fcntl(standard, F_GETFD) == -1;
            }
        }
        for (std::size_t i = 0; i < closed.size(); ++i) {
            dup2(saved[i], closed[i]);
            close(saved[i]);
        }
        EXPECT_TRUE(left_free) << label;
        for (const OsHandle handle : handles) {
            ASSERT_NE(handle, InvalidHandleValue) << label;
            EXPECT_GE(handle, 3u) << label;
            EXPECT_EQ(read_all(handle), "sub file");
            EXPECT_TRUE(os_close_handle(handle));
        }
    }
}

// A process at its descriptor limit: the last free descriptor takes a file,
// and the next open fails with error 4.
TEST_F(PosixFiles, LastFreeDescriptorTakesAFile) {
    const ChildResult result = in_child([] {
        // The child has the standard three open and none above them.
        const rlimit limit = {4, 4};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return 2;
        }
        const OsHandle first =
            open_file("g:\\Data\\Sub\\File.txt", GenericRead, OpenExisting);
        if (first == InvalidHandleValue || read_all(first) != "sub file") {
            return 3;
        }
        // Also where a folder of the name must be looked for in another
        // case.
        for (const char* name :
             {"g:\\Data\\Sub\\File.txt", "g:\\data\\SUB\\file.txt"}) {
            if (open_file(name, GenericRead, OpenExisting) !=
                    InvalidHandleValue ||
                os_get_last_error() != ErrorTooManyOpenFiles) {
                return 4;
            }
        }
        return 0;
    });
    EXPECT_EQ(describe(result), "exit 0");
}

// A new file is the caller's to write, also where the umask leaves it
// without the owner's write bit.
TEST_F(PosixFiles, NewFileUnderAStrictUmaskTakesWrites) {
    const mode_t before = umask(0277);
    const OsHandle out =
        open_file("g:\\Data\\Strict.txt", GenericWrite, CreateAlways);
    umask(before);
    ASSERT_NE(out, InvalidHandleValue) << os_get_last_error();
    std::uint32_t count = 0;
    EXPECT_TRUE(os_write_file(out, "mine", 4, &count));
    EXPECT_EQ(count, 4u);
    EXPECT_TRUE(os_close_handle(out));
    EXPECT_EQ(test_support::read_file(drive() / "Data" / "Strict.txt"), "mine");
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

// Leaves a last error other than 6, so that each call must set its own.
void set_other_error() {
    os_create_file(nullptr, GenericRead, FileShareNone, nullptr, OpenExisting,
                   FileAttributeNormal);
    ASSERT_EQ(os_get_last_error(), ErrorInvalidParameter);
}

TEST(PosixHandles, InvalidHandlesFailWithError6) {
    const int unused = dup(STDIN_FILENO);
    ASSERT_GE(unused, 0);
    close(unused);
    for (const OsHandle handle :
         {InvalidHandleValue, static_cast<OsHandle>(unused)}) {
        char buffer[4] = {};
        std::uint32_t count = 7;
        const struct {
            const char* what;
            std::function<bool()> fails;
        } calls[] = {
            {"read",
             [&] {
                 count = 7;
                 return !os_read_file(handle, buffer, sizeof buffer, &count) &&
                        count == 0;
             }},
            {"write",
             [&] {
                 count = 7;
                 return !os_write_file(handle, buffer, sizeof buffer, &count) &&
                        count == 0;
             }},
            {"file type",
             [&] { return os_get_file_type(handle) == FileTypeUnknown; }},
            {"close", [&] { return !os_close_handle(handle); }},
        };
        for (const auto& call : calls) {
            ASSERT_NO_FATAL_FAILURE(set_other_error());
            EXPECT_TRUE(call.fails()) << call.what << " " << handle;
            EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle)
                << call.what << " " << handle;
        }
    }
}

// Standard input, a pipe open only for reading, takes no writes, as on
// Windows, and closes as any handle does.
TEST(PosixHandles, StandardInputRefusesWritesWith5AndCloses) {
    ChildPlan plan;
    // Standard input is the reading end of a pipe.
    plan.input = test_support::Stream::Pipe;
    plan.body = [](SideChannels) {
        const OsHandle input = os_get_std_handle(StdInputHandle);
        if (os_get_file_type(input) != FileTypePipe) {
            return 4;
        }
        std::uint32_t count = 7;
        if (os_write_file(input, "x", 1, &count) || count != 0 ||
            os_get_last_error() != ErrorAccessDenied) {
            return 1;
        }
        if (!os_close_handle(input)) {
            return 2;
        }
        char byte = 0;
        return !os_read_file(input, &byte, 1, &count) &&
                       os_get_last_error() == ErrorInvalidHandle
                   ? 0
                   : 3;
    };
    EXPECT_EQ(describe(test_support::run_child(plan)), "exit 0");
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

TEST(PosixPipes, ClosedReaderGivesNoDataOnceFilterIsSet) {
    // Without SIGPIPE ignored the child dies of the signal.
    const ChildResult result = in_child([] {
        os_set_unhandled_exception_filter(unused_filter);
        int ends[2];
        if (pipe(ends) != 0) {
            return 3;
        }
        close(ends[0]);
        std::uint32_t count = 7;
        const bool written =
            os_write_file(static_cast<OsHandle>(ends[1]), "x", 1, &count);
        return !written && count == 0 && os_get_last_error() == ErrorNoData ? 0
                                                                            : 1;
    });
    EXPECT_EQ(describe(result), "exit 0");
}

// The read of the child: through an alarm, which tells the test that it
// came, to the bytes the test sends then.
struct RetriedRead {
    bool read_ok;
    std::uint32_t count;
    char text[8];
    int alarms;
    bool ended;  // a read after the writer has gone succeeds with nothing
};

constinit volatile sig_atomic_t AlarmsTaken = 0;
constinit int AlarmReport = -1;

void on_alarm(int) {
    AlarmsTaken = AlarmsTaken + 1;
    const char alarm = 'a';
    // Best effort: a handler can do nothing about a write that fails.
    const ssize_t written = write(AlarmReport, &alarm, 1);
    (void)written;
}

// One alarm in 50 ms, whose handler lets a waiting call fail with EINTR.
bool arm_an_alarm(SideChannels side) {
    AlarmReport = side.report;
    struct sigaction action = {};
    action.sa_handler = on_alarm;  // no SA_RESTART
    sigemptyset(&action.sa_mask);
    itimerval timer = {};
    timer.it_value.tv_usec = 50'000;
    return sigaction(SIGALRM, &action, nullptr) == 0 &&
           setitimer(ITIMER_REAL, &timer, nullptr) == 0;
}

// The read that the alarm comes in, and one more: the end.
int read_and_report(OsHandle handle, SideChannels side) {
    RetriedRead result = {};
    result.read_ok =
        handle != InvalidHandleValue &&
        os_read_file(handle, result.text, sizeof result.text, &result.count);
    result.alarms = AlarmsTaken;
    std::uint32_t more = 1;
    char rest[8];
    result.ended = handle != InvalidHandleValue &&
                   os_read_file(handle, rest, sizeof rest, &more) && more == 0;
    return side.send(&result, sizeof result) ? 0 : 1;
}

int read_through_an_alarm(SideChannels side) {
    if (!arm_an_alarm(side)) {
        return 2;
    }
    return read_and_report(static_cast<OsHandle>(side.go), side);
}

void expect_late_then_end(const RetriedRead& result) {
    EXPECT_EQ(result.alarms, 1);
    EXPECT_TRUE(result.read_ok);
    EXPECT_EQ(std::string(result.text, std::min<std::uint32_t>(
                                           result.count, sizeof result.text)),
              "late");
    EXPECT_TRUE(result.ended);
}

TEST(PosixPipes, ReadIsRetriedAfterASignal) {
    ChildPlan plan;
    plan.body = read_through_an_alarm;
    plan.side_channels = true;
    test_support::Child child(plan);
    char alarm = 0;
    ASSERT_TRUE(child.read_report(&alarm, 1, ReportWait))
        << describe(child.finish());
    ASSERT_TRUE(child.send_go("late"));
    child.let_go();
    RetriedRead result = {};
    ASSERT_TRUE(child.read_report(&result, sizeof result, ReportWait))
        << describe(child.finish());
    EXPECT_EQ(describe(child.finish()), "exit 0");
    expect_late_then_end(result);
}

// The open of a named pipe waits for a writer: through an alarm, which
// tells the test that it came, to the bytes the test writes then.
int open_through_an_alarm(SideChannels side) {
    if (!arm_an_alarm(side)) {
        return 2;
    }
    return read_and_report(
        open_file("g:\\Data\\Pipe", GenericRead, OpenExisting, FileShareNone),
        side);
}

TEST_F(PosixFiles, OpenIsRetriedAfterASignal) {
    const fs::path pipe_path = drive() / "Data" / "Pipe";
    ASSERT_EQ(mkfifo(pipe_path.c_str(), 0600), 0);
    ChildPlan plan;
    plan.body = open_through_an_alarm;
    plan.side_channels = true;
    test_support::Child child(plan);
    char alarm = 0;
    ASSERT_TRUE(child.read_report(&alarm, 1, ReportWait))
        << describe(child.finish());
    // The child's open, tried again, is the reader that this open needs.
    const auto give_up = std::chrono::steady_clock::now() + ReportWait;
    int writer;
    while ((writer = open(pipe_path.c_str(),
                          O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
           errno == ENXIO && std::chrono::steady_clock::now() < give_up) {
        usleep(1000);
    }
    ASSERT_GE(writer, 0) << std::strerror(errno);
    EXPECT_EQ(write(writer, "late", 4), 4);
    close(writer);
    RetriedRead result = {};
    ASSERT_TRUE(child.read_report(&result, sizeof result, ReportWait))
        << describe(child.finish());
    EXPECT_EQ(describe(child.finish()), "exit 0");
    expect_late_then_end(result);
}

// --- Whole writes: what the console sends its terminal ---------------------
// write_all over a pipe of one page, which Linux fills and empties in the
// steps that a terminal's buffer takes too: short writes, no room, signals.
// Each row runs in a child, which bounds a write that never ends.
struct WholeWriteRow {
    const char* id;
    std::size_t waiting;  // bytes in the pipe before the write
    std::size_t size;     // bytes given to the write
    bool blocks;          // else the pipe's write end does not block
    bool interrupted;     // by alarms every few ms, without SA_RESTART
    bool read_soon;       // a reader empties the pipe after a pause; else none
                          // until the write is over
    bool gone;            // the descriptor is closed before the write
    int error;            // errno of a write that fails; 0: all bytes arrive
};

const WholeWriteRow WholeWriteRows[] = {
    // The first write moves a page and leaves one byte.
    {"LastByteAfterAShortWrite", 0, 4097, false, false, true, false, 0},
    // The first write moves one byte, into the page that waits.
    {"FirstWriteMovesOneByte", 4095, 4097, false, false, true, false, 0},
    {"WaitsForRoomPageByPage", 0, 100000, false, false, true, false, 0},
    {"GoesOnThroughSignals", 0, 100000, true, true, true, false, 0},
    {"WaitsForRoomThroughSignals", 0, 100000, false, true, true, false, 0},
    {"NoRoomForASecondFails", 4096, 10, false, false, false, false, EAGAIN},
    {"ClosedDescriptorFails", 0, 10, false, false, true, true, EBADF},
};

void PrintTo(const WholeWriteRow& row, std::ostream* out) {
    *out << row.id;
}

void on_write_alarm(int) {}

std::string read_to_end(int descriptor) {
    std::string text;
    char buffer[65536];
    ssize_t count;
    while ((count = read(descriptor, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

// 0 when the write did what the row says; else which check failed.
int write_whole(const WholeWriteRow& row) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0 ||
        fcntl(ends[1], F_SETPIPE_SZ, 4096) != 4096) {
        return 2;
    }
    const std::string waiting(row.waiting, '.');
    if (write(ends[1], waiting.data(), waiting.size()) !=
        static_cast<ssize_t>(waiting.size())) {
        return 2;
    }
    if (!row.blocks) {
        fcntl(ends[1], F_SETFL, O_NONBLOCK);
    }
    // The reader takes no alarm: they are for the write.
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);
    std::string arrived;
    std::thread reader;
    if (row.read_soon) {
        reader = std::thread([&] {
            usleep(100'000);
            arrived = read_to_end(ends[0]);
        });
    }
    pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr);
    itimerval timer = {};
    if (row.interrupted) {
        struct sigaction action = {};
        action.sa_handler = on_write_alarm;
        sigemptyset(&action.sa_mask);
        timer.it_value.tv_usec = 2000;
        timer.it_interval.tv_usec = 2000;
        sigaction(SIGALRM, &action, nullptr);
        setitimer(ITIMER_REAL, &timer, nullptr);
    }
    std::string bytes(row.size, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>('a' + i * 7 % 26);
    }
    if (row.gone) {
        close(ends[1]);
    }
    const bool whole = write_all(ends[1], bytes.data(), bytes.size());
    const int error = errno;
    timer = {};
    setitimer(ITIMER_REAL, &timer, nullptr);
    if (!row.gone) {
        close(ends[1]);
    }
    if (reader.joinable()) {
        reader.join();
    } else {
        arrived = read_to_end(ends[0]);
    }
    if (whole != (row.error == 0)) {
        return 3;
    }
    if (row.error == 0 ? arrived != waiting + bytes : error != row.error) {
        return 4;
    }
    return 0;
}

class WholeWriteTable : public testing::TestWithParam<WholeWriteRow> {};

TEST_P(WholeWriteTable, AllBytesGoOrTheErrorStays) {
    const WholeWriteRow row = GetParam();
    EXPECT_EQ(describe(in_child([row] { return write_whole(row); })), "exit 0");
}

INSTANTIATE_TEST_SUITE_P(PosixDescriptors, WholeWriteTable,
                         testing::ValuesIn(WholeWriteRows),
                         [](const testing::TestParamInfo<WholeWriteRow>& row) {
                             return std::string(row.param.id);
                         });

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
    const test_support::Symbols self = {"addr2line", program};
    EXPECT_TRUE(test_support::in_function(self, location, "located_function"));
    EXPECT_TRUE(test_support::in_source_file(
        self, location, "tests/platform/posix_backend_test.cpp"));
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
        {0x077F, 0x3F80},  // all masked, rounding down
        {0x0F7F, 0x7F80},  // all masked, rounding toward zero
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
constexpr int FlagsLeft = 0xEA;

[[gnu::noinline]] [[noreturn]] void resumed_routine() {
    std::uint32_t mxcsr = 0;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    // A floating-point fault is dealt with: its flags are not left raised.
    if (CapturedCode >= 0xC000008E && CapturedCode <= 0xC0000093 &&
        (mxcsr & 0x3F) != 0) {
        _exit(FlagsLeft);
    }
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

[[gnu::noinline]] void underflow_double() {
    os_reset_fpu(0x1322);
    volatile double tiny = 1e-300;
    volatile double product = tiny * tiny;
    (void)product;
}

[[gnu::noinline]] void round_double() {
    os_reset_fpu(0x1312);
    volatile double one = 1.0;
    volatile double third = one / 3.0;
    (void)third;
}

[[gnu::noinline]] void divide_x87_zero_by_zero() {
    os_reset_fpu(0x1332);
    volatile long double zero = 0.0L;
    volatile long double quotient = zero / zero;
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

// The stack pointer on a stack of the fault's own, above a region that no
// access may touch; the fault lands `Distance` bytes below it.
template <std::uintptr_t Distance>
[[gnu::noinline]] void fault_below_stack_pointer() {
    constexpr std::size_t Untouchable = std::size_t{128} * 1024;
    constexpr std::size_t Stack = std::size_t{16} * 1024;
    auto* region =
        static_cast<char*>(mmap(nullptr, Untouchable + Stack, PROT_NONE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(region + Untouchable, Stack, PROT_READ | PROT_WRITE);
    char* top = region + Untouchable + Stack;
    const std::intptr_t offset = -static_cast<std::intptr_t>(Distance);
    asm volatile(
        "movq %%rsp, %%rbx\n\t"
        "movq %0, %%rsp\n\t"
        "movl $1, (%%rsp,%1)\n\t"
        "movq %%rbx, %%rsp"
        :
        : "r"(top), "r"(offset)
        : "rbx", "memory");
}

// A store above the stack pointer, as a large frame's first store is.
template <std::uintptr_t Distance>
[[gnu::noinline]] void fault_above_stack_pointer() {
    constexpr std::size_t Untouchable = std::size_t{128} * 1024;
    auto* region = static_cast<char*>(mmap(nullptr, Untouchable, PROT_NONE,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    asm volatile(
        "movq %%rsp, %%rbx\n\t"
        "movq %0, %%rsp\n\t"
        "movl $1, (%%rsp,%1)\n\t"
        "movq %%rbx, %%rsp"
        :
        : "r"(region), "r"(Distance)
        : "rbx", "memory");
}

// A read of a page of a mapped file beyond the file's end.
[[gnu::noinline]] void read_past_mapped_file() {
    const int file = memfd_create("mapped", 0);
    ftruncate(file, 4096);
    auto* page = static_cast<volatile char*>(
        mmap(nullptr, 4096, PROT_READ, MAP_SHARED, file, 0));
    ftruncate(file, 0);
    (void)page[0];
}

[[gnu::noinline]] void halt() {
    asm volatile("hlt");
}

[[gnu::noinline]] void step() {
    asm volatile(
        "pushfq\n\t"
        "orq $0x100, (%%rsp)\n\t"
        "popfq\n\t"
        "nop"
        :
        :
        : "cc");
}

[[gnu::noinline]] void undefined_instruction() {
    asm volatile("ud2");
}

[[gnu::noinline]] void breakpoint() {
    asm volatile("int3");
}

// The fault under `filter`, in a child.
ChildResult fault_in_child(FaultFilter filter, void (*fault)()) {
    return in_child([filter, fault] {
        os_set_unhandled_exception_filter(filter);
        fault();
        return 0;
    });
}

TEST(PosixFaults, FaultsReachTheFilterAsWindowsExceptions) {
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
        {"double underflow", underflow_double, 0xC0000093},
        {"inexact double", round_double, 0xC000008F},
        {"x87 division by zero", divide_x87_by_zero, 0xC000008E},
        {"invalid x87 operation", divide_x87_zero_by_zero, 0xC0000090},
        {"stack overflow", overflow_stack, 0xC00000FD},
        // How far from the stack pointer a fault still hit the stack's end.
        {"just within 64 KiB below the stack pointer",
         fault_below_stack_pointer<64 * 1024 - 1>, 0xC00000FD},
        {"64 KiB below the stack pointer", fault_below_stack_pointer<64 * 1024>,
         0xC0000005},
        {"just within 64 KiB above the stack pointer",
         fault_above_stack_pointer<64 * 1024 - 1>, 0xC00000FD},
        {"read past a mapped file's end", read_past_mapped_file, 0xC0000006},
        {"privileged instruction", halt, 0xC0000096},
        {"undefined instruction", undefined_instruction, 0xC000001D},
        {"breakpoint", breakpoint, 0x80000003},
        {"single step", step, 0x80000004},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(fault_in_child(redirecting_filter, c.fault)),
                  "exit " + std::to_string(c.code & 0xFF))
            << c.name;
    }
}

// Machine code run from a page of its own, each piece ending in ret.
ChildResult run_code_in_child(const std::vector<unsigned char>& code) {
    return in_child([&code] {
        os_set_unhandled_exception_filter(redirecting_filter);
        auto* page = static_cast<unsigned char*>(
            mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        std::memcpy(page, code.data(), code.size());
        page[code.size()] = 0xC3;
        mprotect(page, 4096, PROT_READ | PROT_EXEC);
        reinterpret_cast<void (*)()>(page)();
        return 0;
    });
}

std::vector<unsigned char> bytes(std::initializer_list<unsigned char> list,
                                 std::size_t repeat = 1) {
    std::vector<unsigned char> code;
    for (std::size_t i = 0; i < repeat; ++i) {
        code.insert(code.end(), list);
    }
    return code;
}

std::vector<unsigned char> operator+(std::vector<unsigned char> first,
                                     const std::vector<unsigned char>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// movabs rax, 0x8000000000000000: an address that is not canonical, whose
// access is a general protection fault, as a privileged instruction's is.
const std::vector<unsigned char> WildRax =
    bytes({0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0x80});

// Whether mov to CR0 with a lock prefix is the alternative encoding of mov
// to CR8 (a privileged instruction), rather than an undefined one.
bool has_alternative_cr8() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) != 0 &&
           (ecx & (1u << 4)) != 0;
}

// Linux reports a privileged instruction as any other general protection
// fault; the backend tells them apart by the instruction, its prefixes
// passed over.
TEST(PosixFaults, PrivilegedInstructionsAreToldFromOtherProtectionFaults) {
    constexpr std::uint32_t Privileged = 0xC0000096;
    constexpr std::uint32_t Violation = 0xC0000005;
    const auto halt = bytes({0xF4});
    const struct {
        const char* name;
        std::vector<unsigned char> code;
        std::uint32_t expected;
    } cases[] = {
        {"hlt", halt, Privileged},
        {"cli", bytes({0xFA}), Privileged},
        {"sti", bytes({0xFB}), Privileged},
        {"in al, imm8", bytes({0xE4, 0x00}), Privileged},
        {"out imm8, eax", bytes({0xE7, 0x00}), Privileged},
        {"in al, dx", bytes({0xEC}), Privileged},
        {"out dx, eax", bytes({0xEF}), Privileged},
        {"insb", bytes({0x6C}), Privileged},
        {"outsd", bytes({0x6F}), Privileged},
        {"clts", bytes({0x0F, 0x06}), Privileged},
        {"invd", bytes({0x0F, 0x08}), Privileged},
        {"wbinvd", bytes({0x0F, 0x09}), Privileged},
        {"mov eax, cr0", bytes({0x0F, 0x20, 0xC0}), Privileged},
        {"mov eax, dr0", bytes({0x0F, 0x21, 0xC0}), Privileged},
        {"mov cr0, eax", bytes({0x0F, 0x22, 0xC0}), Privileged},
        {"mov dr0, eax", bytes({0x0F, 0x23, 0xC0}), Privileged},
        {"wrmsr", bytes({0x0F, 0x30}), Privileged},
        {"rdmsr", bytes({0x0F, 0x32}), Privileged},
        {"operand size hlt", bytes({0x66}) + halt, Privileged},
        {"address size hlt", bytes({0x67}) + halt, Privileged},
        {"repne hlt", bytes({0xF2}) + halt, Privileged},
        {"rep hlt", bytes({0xF3}) + halt, Privileged},
        {"cs hlt", bytes({0x2E}) + halt, Privileged},
        {"ss hlt", bytes({0x36}) + halt, Privileged},
        {"ds hlt", bytes({0x3E}) + halt, Privileged},
        {"es hlt", bytes({0x26}) + halt, Privileged},
        {"fs hlt", bytes({0x64}) + halt, Privileged},
        {"gs hlt", bytes({0x65}) + halt, Privileged},
        {"rex hlt", bytes({0x41}) + halt, Privileged},
        {"lock mov cr0, eax", bytes({0xF0, 0x0F, 0x22, 0xC0}),
         has_alternative_cr8() ? Privileged : 0xC000001D},
        // An instruction of the longest length, 15 bytes.
        {"hlt after 14 prefixes", bytes({0x66}, 14) + halt, Privileged},
        // One byte longer: the length limit faults before a lock prefix's
        // misuse does.
        {"hlt after 15 prefixes", bytes({0x66}, 14) + bytes({0xF0}) + halt,
         Violation},
        {"mov eax, [wild]", WildRax + bytes({0x8B, 0x00}), Violation},
        {"imul eax, [wild], 1", WildRax + bytes({0x6B, 0x00, 0x01}), Violation},
        {"movaps xmm0, [wild]", WildRax + bytes({0x0F, 0x28, 0x00}), Violation},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(run_code_in_child(c.code)),
                  "exit " + std::to_string(c.expected & 0xFF))
            << c.name;
    }
}

// The page that mending_filter makes writable.
constinit void* MendedPage = nullptr;

std::int32_t mending_filter(FaultPointers*) {
    mprotect(MendedPage, 4096, PROT_READ | PROT_WRITE);
    return FaultContinueExecution;
}

TEST(PosixFaults, AFilterThatMendsTheFaultHasTheInstructionRunAgain) {
    const ChildResult result = in_child([] {
        MendedPage =
            mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        os_set_unhandled_exception_filter(mending_filter);
        std::uintptr_t moved = 0;
        // The stack pointer as it was, after the store as before it.
        asm volatile(
            "movq %%rsp, %0\n\t"
            "movl $7, (%1)\n\t"
            "subq %%rsp, %0"
            : "=&r"(moved)
            : "r"(MendedPage)
            : "memory", "cc");
        return moved == 0 ? *static_cast<volatile int*>(MendedPage) : 100;
    });
    EXPECT_EQ(describe(result), "exit 7");
}

constinit int TraceTraps = 0;

std::int32_t counting_filter(FaultPointers*) {
    ++TraceTraps;
    return FaultContinueExecution;
}

// As on Windows, the trace trap is taken and the thread goes on untraced,
// its other flags as they were.
TEST(PosixFaults, ATraceTrapContinuedInPlaceGoesOnUntraced) {
    const ChildResult result = in_child([] {
        os_set_unhandled_exception_filter(counting_filter);
        unsigned char carry = 0;
        asm volatile(
            "pushfq\n\t"
            "orq $0x100, (%%rsp)\n\t"
            "popfq\n\t"
            "stc\n\t"
            "setc %0"
            : "=r"(carry)
            :
            : "cc");
        return TraceTraps == 1 ? carry : 100;
    });
    EXPECT_EQ(describe(result), "exit 1");
}

// The faulting routine's stack pointer, and what it keeps below it.
constinit std::uintptr_t FaultingStackPointer = 0;
constexpr std::uintptr_t RedZone = 128;
constexpr unsigned char RedZoneMark = 0xA5;

[[noreturn]] void red_zone_checker() {
    const auto* below =
        reinterpret_cast<const unsigned char*>(FaultingStackPointer - RedZone);
    for (std::uintptr_t i = 0; i < RedZone; ++i) {
        if (below[i] != RedZoneMark) {
            _exit(1);
        }
    }
    _exit(0);
}

std::int32_t red_zone_filter(FaultPointers* pointers) {
    set_fault_instruction(pointers,
                          reinterpret_cast<std::uintptr_t>(&red_zone_checker));
    return FaultContinueExecution;
}

// A leaf routine keeps its locals in the 128 bytes below the stack pointer:
// the routine the filter resumes in leaves them as they were.
TEST(PosixFaults, ResumedRoutineLeavesTheRedZoneAlone) {
    const ChildResult result = in_child([] {
        os_set_unhandled_exception_filter(red_zone_filter);
        asm volatile(
            "movq %%rsp, %0\n\t"
            "leaq -128(%%rsp), %%rdi\n\t"
            "movl $128, %%ecx\n\t"
            "movb %1, %%al\n\t"
            "rep stosb\n\t"
            "xorl %%eax, %%eax\n\t"
            "movl $1, (%%rax)"
            : "=m"(FaultingStackPointer)
            : "i"(RedZoneMark)
            : "rax", "rcx", "rdi", "memory", "cc");
        return 2;
    });
    EXPECT_EQ(describe(result), "exit 0");
}

TEST(PosixFaults, UnhandledFaultsEndTheProcessBySignal) {
    const struct {
        void (*fault)();
        int signal;
    } cases[] = {
        {breakpoint, SIGTRAP},
        {write_through_null, SIGSEGV},
        {divide_integer_by_zero, SIGFPE},
    };
    for (const auto& c : cases) {
        const ChildResult result = fault_in_child(passing_filter, c.fault);
        EXPECT_EQ(result.signal, c.signal) << describe(result);
    }
}

TEST(PosixFaults, RemovedFilterIsNotCalled) {
    const ChildResult result = in_child([] {
        os_set_unhandled_exception_filter(exiting_filter);
        os_set_unhandled_exception_filter(nullptr);
        breakpoint();
        return 0;
    });
    EXPECT_EQ(result.signal, SIGTRAP) << describe(result);
}

}  // namespace

// The POSIX backend's files, descriptors and names, in the test's own
// process: on real files in a scratch drive, and with faults planted in the
// backend's calls for the paths that a real file seldom takes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/system_calls.h"
#include "tests/support/call_faults.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/row_names.h"

namespace {

namespace fs = std::filesystem;
using test_support::CallFaults;
using test_support::CallStep;
using test_support::fail;
using test_support::fail_after;
using test_support::FromThenOn;
using test_support::give;
using test_support::limit;
using test_support::pass;
using test_support::shorten;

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
    // Without either, no drive is there: not even a name that the root
    // folder has is found.
    const test_support::ScopedVariable prefix("WINEPREFIX", std::nullopt);
    const test_support::ScopedVariable home_folder("HOME", std::nullopt);
    EXPECT_EQ(open_and_read("H:\\proc\\self\\status").error, ErrorPathNotFound);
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
        EXPECT_EQ(open_and_read("g:\\").error,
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

// A new file may be read and written by everyone the umask lets, as any
// program's new file.
TEST_F(PosixFiles, NewFileTakesTheModeTheUmaskLeaves) {
    const struct {
        mode_t umask;
        mode_t mode;
    } cases[] = {{022, 0644}, {0, 0666}, {077, 0600}};
    for (const auto& c : cases) {
        const mode_t before = umask(c.umask);
        const OsHandle out =
            open_file("g:\\Data\\New.txt", GenericWrite, CreateAlways);
        umask(before);
        ASSERT_NE(out, InvalidHandleValue) << os_get_last_error();
        EXPECT_TRUE(os_close_handle(out));
        struct stat status = {};
        ASSERT_EQ(stat((drive() / "Data" / "New.txt").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, c.mode) << std::oct << c.umask;
        fs::remove(drive() / "Data" / "New.txt");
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

// Leaves a last error other than 6, so that each call must set its own.
void set_other_error() {
    set_last_error(ErrorInvalidParameter);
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

// Standard input, here a pipe open only for reading, takes no writes, as on
// Windows, and closes as any handle does.
TEST(PosixHandles, StandardInputRefusesWritesWith5AndCloses) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(write(ends[1], "k", 1), 1);
    const int saved = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(saved, 0);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
    const OsHandle input = os_get_std_handle(StdInputHandle);
    const std::uint32_t type = os_get_file_type(input);
    char byte = 0;
    std::uint32_t count = 0;
    const bool read = os_read_file(input, &byte, 1, &count);
    std::uint32_t written = 7;
    const bool wrote = os_write_file(input, "x", 1, &written);
    const OsError write_error = os_get_last_error();
    const bool closed = os_close_handle(input);
    // Were descriptor 0 still the pipe, this read would find its end.
    close(ends[1]);
    const bool read_after = os_read_file(input, &byte, 1, &count);
    const OsError read_error = os_get_last_error();
    dup2(saved, STDIN_FILENO);
    close(saved);
    EXPECT_EQ(type, FileTypePipe);
    EXPECT_TRUE(read);
    EXPECT_EQ(byte, 'k');
    EXPECT_FALSE(wrote);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(write_error, ErrorAccessDenied);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(read_after);
    EXPECT_EQ(read_error, ErrorInvalidHandle);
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

// --- Error paths, in process, over the call table --------------------------
// Each row plants its faults in the backend's calls (tests/support/
// call_faults.h) and meets them on real files: an interrupted call, a
// descriptor limit, a short transfer, a failure with the kernel's errno.

// Bytes that differ from their neighbours, so that a lost or repeated run
// shows.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + i * 7 % 26);
    }
    return bytes;
}

// --- Whole writes: what the console sends its terminal ---------------------
// write_all into a file, whose writes and waits for room take the row's
// steps: the short writes, the lack of room and the signals of a terminal's
// buffer.
constexpr int AllArrive = -1;

struct WholeWriteRow {
    const char* id;
    std::size_t size;              // bytes given to the write
    std::vector<CallStep> writes;  // then the real ones
    std::vector<CallStep> waits;   // of poll, for room
    int error;                     // errno of a write that fails, or
                                   // AllArrive
    std::size_t arrived;           // bytes that reach the file
};

const WholeWriteRow WholeWriteRows[] = {
    {"LastByteAfterAShortWrite", 4097, {shorten(4096)}, {}, AllArrive, 4097},
    {"FirstWriteMovesOneByte", 4097, {shorten(1)}, {}, AllArrive, 4097},
    {"WaitsForRoomPageByPage",
     100000,
     {fail(EAGAIN), shorten(4096), fail(EAGAIN, 2), shorten(4096),
      fail(EAGAIN)},
     {},
     AllArrive,
     100000},
    {"GoesOnThroughSignals",
     100000,
     {fail(EINTR), shorten(4096), fail(EINTR, 3), shorten(4096)},
     {},
     AllArrive,
     100000},
    {"WaitsForRoomThroughSignals",
     100000,
     {fail(EAGAIN), shorten(4096), fail(EAGAIN)},
     {fail(EINTR), fail(EINTR)},
     AllArrive,
     100000},
    {"NoRoomForASecondFails",
     10,
     {fail(EAGAIN, FromThenOn)},
     {give(0)},
     EAGAIN,
     0},
    {"NoRoomAfterAShortWriteFails",
     10,
     {shorten(3), fail(EAGAIN, FromThenOn)},
     {give(0)},
     EAGAIN,
     3},
    {"ClosedDescriptorFails", 10, {fail(EBADF)}, {}, EBADF, 0},
    {"HangUpAfterAShortWriteFails", 10, {shorten(4), fail(EIO)}, {}, EIO, 4},
    // A write of some bytes that takes none: no errno tells why, also
    // where an earlier call left one.
    {"NothingTakenFailsWithoutAnErrno", 10, {give(0)}, {}, 0, 0},
    {"NothingTakenAfterASignalFailsWithoutAnErrno",
     10,
     {fail(EINTR), give(0)},
     {},
     0,
     0},
    {"NothingTakenAfterAWaitFailsWithoutAnErrno",
     10,
     {fail(EAGAIN), give(0)},
     {},
     0,
     0},
    {"NothingTakenAfterSomeFailsWithoutAnErrno",
     10,
     {shorten(6), give(0)},
     {},
     0,
     6},
};

void PrintTo(const WholeWriteRow& row, std::ostream* out) {
    *out << row.id;
}

class WholeWriteTable : public testing::TestWithParam<WholeWriteRow> {};

TEST_P(WholeWriteTable, AllBytesGoOrTheErrorStays) {
    const WholeWriteRow& row = GetParam();
    const test_support::ScratchFolder folder("posix-write");
    const fs::path path = folder / "out";
    const int descriptor =
        open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(descriptor, 0);
    const std::string bytes = pattern(row.size);
    bool whole = false;
    int error = 0;
    {
        CallFaults faults;
        faults.plan<&SystemCalls::write>(row.writes)
            .plan<&SystemCalls::poll>(row.waits);
        errno = ENOENT;  // left over from an earlier call
        whole = write_all(descriptor, bytes.data(), bytes.size());
        error = errno;
    }
    close(descriptor);
    EXPECT_EQ(whole, row.error == AllArrive);
    if (row.error != AllArrive) {
        EXPECT_EQ(error, row.error) << std::strerror(error);
    }
    EXPECT_EQ(test_support::read_file(path), bytes.substr(0, row.arrived));
}

INSTANTIATE_TEST_SUITE_P(PosixDescriptors, WholeWriteTable,
                         testing::ValuesIn(WholeWriteRows),
                         test_support::RowId{});

// The same through a real pipe of one page, which a reader empties after a
// pause: the kernel's own short writes and lack of room.
TEST(PosixDescriptors, WholeWriteWaitsForAReaderToMakeRoom) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
    ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    const std::string bytes = pattern(100000);
    std::string arrived;
    std::thread reader([&] {
        usleep(100'000);
        char buffer[65536];
        ssize_t count;
        while ((count = read(ends[0], buffer, sizeof buffer)) > 0) {
            arrived.append(buffer, static_cast<std::size_t>(count));
        }
    });
    EXPECT_TRUE(write_all(ends[1], bytes.data(), bytes.size()));
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_EQ(arrived, bytes);
}

// --- Reads and writes ------------------------------------------------------
// os_read_file of G:\Data\Late.txt, which holds "late", or os_write_file of
// "hello" into G:\Data\Out.txt, with the row's steps for read or write and
// for the look at the descriptor that a refused transfer makes (fstat).
struct TransferRow {
    const char* id;
    bool writes;
    std::vector<CallStep> transfers;
    std::vector<CallStep> checks;
    std::uint32_t count;
    OsError error;  // 0: the transfer succeeds
};

const TransferRow TransferRows[] = {
    {"ReadIsRetriedAfterASignal", false, {fail(EINTR)}, {}, 4, 0},
    {"ReadIsRetriedAfterSignals", false, {fail(EINTR, 3)}, {}, 4, 0},
    {"ShortReadGoesBackAsItCame", false, {shorten(3)}, {}, 3, 0},
    // A read that gives nothing is the end, also after an earlier EINTR.
    {"ReadOfNothingIsTheEnd", false, {give(0)}, {}, 0, 0},
    {"FailedReadGivesItsError", false, {fail(EIO)}, {}, 0, 31},
    {"ReadRefusedByTheAccessGives5", false, {fail(EBADF)}, {}, 0, 5},
    {"ReadOnAClosedDescriptorGives6",
     false,
     {fail(EBADF)},
     {fail(EBADF)},
     0,
     6},
    {"WriteIsRetriedAfterASignal", true, {fail(EINTR)}, {}, 5, 0},
    {"WriteIsRetriedAfterSignals", true, {fail(EINTR, 3)}, {}, 5, 0},
    // WriteFile on a pipe or a full disk reports a short count as it came.
    {"ShortWriteGoesBackAsItCame", true, {shorten(3)}, {}, 3, 0},
    {"WriteOfNothingGoesBackAsNothing", true, {give(0)}, {}, 0, 0},
    {"FullDiskGives112", true, {fail(ENOSPC)}, {}, 0, 112},
    {"NoRoomGives232", true, {fail(EAGAIN)}, {}, 0, 232},
    {"WriteRefusedByTheAccessGives5", true, {fail(EBADF)}, {}, 0, 5},
    {"WriteOnAClosedDescriptorGives6",
     true,
     {fail(EBADF)},
     {fail(EBADF)},
     0,
     6},
};

void PrintTo(const TransferRow& row, std::ostream* out) {
    *out << row.id;
}

class TransferTable : public PosixFiles,
                      public testing::WithParamInterface<TransferRow> {};

TEST_P(TransferTable, GivesWhatTheCallGave) {
    const TransferRow& row = GetParam();
    ASSERT_TRUE(
        test_support::write_file(drive() / "Data" / "Late.txt", "late"));
    const OsHandle handle =
        row.writes ? open_file("g:\\Data\\Out.txt", GenericWrite, CreateAlways)
                   : open_file("g:\\Data\\Late.txt", GenericRead, OpenExisting);
    ASSERT_NE(handle, InvalidHandleValue);
    char buffer[8] = {};
    std::uint32_t count = 99;
    bool succeeded = false;
    {
        CallFaults faults;
        if (row.writes) {
            faults.plan<&SystemCalls::write>(row.transfers);
        } else {
            faults.plan<&SystemCalls::read>(row.transfers);
        }
        faults.plan<&SystemCalls::fstat>(row.checks);
        // An error left over from an earlier interrupted call changes
        // nothing.
        errno = EINTR;
        succeeded = row.writes ? os_write_file(handle, "hello", 5, &count)
                               : os_read_file(handle, buffer, 8, &count);
    }
    EXPECT_EQ(succeeded, row.error == 0);
    EXPECT_EQ(count, row.count);
    if (row.error != 0) {
        EXPECT_EQ(os_get_last_error(), row.error);
    }
    if (row.writes) {
        EXPECT_TRUE(os_close_handle(handle));
        EXPECT_EQ(test_support::read_file(drive() / "Data" / "Out.txt"),
                  std::string("hello").substr(0, count));
    } else {
        // What the read left comes next, then the end.
        errno = 0;
        EXPECT_EQ(std::string(buffer, std::min<std::uint32_t>(count, 8)) +
                      read_all(handle),
                  "late");
        EXPECT_TRUE(os_close_handle(handle));
    }
}

INSTANTIATE_TEST_SUITE_P(PosixFiles, TransferTable,
                         testing::ValuesIn(TransferRows),
                         test_support::RowId{});

// --- Opens -----------------------------------------------------------------
// os_create_file of a name below G:\Data, whose calls take the row's steps.
// A failed open leaves no descriptor open and the files as they were.
struct OpenFaultRow {
    const char* id;
    const char* name;
    std::uint32_t access;
    std::uint32_t share;
    std::uint32_t creation;
    void (*plant)(CallFaults& faults);
    OsError error;  // 0: the open succeeds
    bool holds;     // an open that succeeds keeps out another unshared one
};

template <auto Entry>
void plant(CallFaults& faults, std::initializer_list<CallStep> steps) {
    faults.plan<Entry>(steps);
}

const OpenFaultRow OpenFaultRows[] = {
    // The open of a named pipe waits for a writer, and a signal ends the
    // wait.
    {"OpenIsRetriedAfterASignal", "Sub\\File.txt", GenericRead, FileShareRead,
     OpenExisting,
     [](CallFaults& f) { plant<&SystemCalls::open>(f, {fail(EINTR)}); }, 0,
     false},
    {"OpenIsRetriedAfterSignals", "Sub\\File.txt", GenericRead, FileShareNone,
     OpenExisting,
     [](CallFaults& f) { plant<&SystemCalls::open>(f, {fail(EINTR, 3)}); }, 0,
     true},
    {"FailedOpenGivesItsError", "Sub\\File.txt", GenericRead, FileShareRead,
     OpenExisting,
     [](CallFaults& f) { plant<&SystemCalls::open>(f, {fail(EACCES)}); },
     ErrorAccessDenied, false},
    {"NoDescriptorLeftGives4", "Sub\\File.txt", GenericWrite, FileShareNone,
     CreateAlways,
     [](CallFaults& f) { plant<&SystemCalls::open>(f, {fail(EMFILE)}); },
     ErrorTooManyOpenFiles, false},
    // In another case: the folders' listings.
    {"ListingIsOpenedAgainAfterASignal", "sub\\file.txt", GenericRead,
     FileShareRead, OpenExisting,
     [](CallFaults& f) { plant<&SystemCalls::open>(f, {fail(EINTR)}); }, 0,
     false},
    {"RefusedListingGivesItsError", "sub\\file.txt", GenericRead, FileShareRead,
     OpenExisting,
     [](CallFaults& f) { plant<&SystemCalls::open>(f, {fail(EACCES)}); },
     ErrorAccessDenied, false},
    // The listing's close reports an error of its own.
    {"FailedListingOfAFolderGivesItsError", "sub\\File.txt", GenericRead,
     FileShareRead, OpenExisting,
     [](CallFaults& f) {
         plant<&SystemCalls::getdents64>(f, {fail(EIO)});
         plant<&SystemCalls::close>(f, {fail_after(EBADF)});
     },
     ErrorGenFailure, false},
    // A listing that fails is no proof that the name is missing: the file
    // is not made anew beside the one there.
    {"FailedListingMakesNoSecondFile", "Sub\\FILE.TXT", GenericWrite,
     FileShareNone, CreateAlways,
     [](CallFaults& f) { plant<&SystemCalls::getdents64>(f, {fail(EIO)}); },
     ErrorGenFailure, false},
    {"UnreadableLinkGivesItsError", "Sub\\File.txt", GenericRead, FileShareRead,
     OpenExisting,
     [](CallFaults& f) { plant<&SystemCalls::lstat>(f, {fail(EACCES)}); },
     ErrorAccessDenied, false},
    {"UnreadableLastComponentGivesItsError", "Sub\\File.txt", GenericRead,
     FileShareRead, OpenExisting,
     [](CallFaults& f) {
         plant<&SystemCalls::lstat>(f, {pass(2), fail(EIO)});
     },
     ErrorGenFailure, false},
    // The drive's folder that cannot be looked at is no drive; a folder on
    // the way gives its error.
    {"UnreadableDriveIsMissing", "Sub\\File.txt", GenericRead, FileShareRead,
     OpenExisting,
     [](CallFaults& f) { plant<&SystemCalls::stat>(f, {fail(EIO)}); },
     ErrorPathNotFound, false},
    {"UnreadableFolderGivesItsError", "Sub\\File.txt", GenericRead,
     FileShareRead, OpenExisting,
     [](CallFaults& f) {
         plant<&SystemCalls::stat>(f, {pass(), fail(EIO)});
     },
     ErrorGenFailure, false},
    {"VanishedFolderIsMissing", "Sub\\File.txt", GenericRead, FileShareRead,
     OpenExisting,
     [](CallFaults& f) {
         plant<&SystemCalls::stat>(f, {pass(), fail(ENOENT)});
     },
     ErrorPathNotFound, false},
    {"UnreadableStatusGivesItsError", "Sub\\File.txt", GenericRead,
     FileShareRead, OpenExisting,
     [](CallFaults& f) { plant<&SystemCalls::fstat>(f, {fail(EIO)}); },
     ErrorGenFailure, false},
    {"UnsharedOpenHoldsTheFile", "Sub\\File.txt", GenericRead, FileShareNone,
     OpenExisting, [](CallFaults&) {}, 0, true},
    {"HoldIsRetriedAfterASignal", "Sub\\File.txt", GenericRead, FileShareNone,
     OpenExisting,
     [](CallFaults& f) { plant<&SystemCalls::flock>(f, {fail(EINTR, 2)}); }, 0,
     true},
    {"FileHeldElsewhereGives32", "Sub\\File.txt", GenericRead, FileShareNone,
     OpenExisting,
     [](CallFaults& f) { plant<&SystemCalls::flock>(f, {fail(EWOULDBLOCK)}); },
     ErrorSharingViolation, false},
    // A file system without locks: the file opens without the hold.
    {"NoLocksOpenWithoutAHold", "Sub\\File.txt", GenericRead, FileShareNone,
     OpenExisting,
     [](CallFaults& f) { plant<&SystemCalls::flock>(f, {fail(ENOLCK)}); }, 0,
     false},
    {"FailedEmptyingGivesItsError", "Sub\\File.txt", GenericWrite,
     FileShareNone, CreateAlways,
     [](CallFaults& f) { plant<&SystemCalls::ftruncate>(f, {fail(EIO)}); },
     ErrorGenFailure, false},
    // Open for reading only, the file is emptied through its name.
    {"FailedEmptyingByNameGivesItsError", "Sub\\File.txt", GenericRead,
     FileShareRead, CreateAlways,
     [](CallFaults& f) { plant<&SystemCalls::truncate>(f, {fail(EROFS)}); },
     ErrorWriteProtect, false},
};

void PrintTo(const OpenFaultRow& row, std::ostream* out) {
    *out << row.id;
}

class OpenFaultTable : public PosixFiles,
                       public testing::WithParamInterface<OpenFaultRow> {};

TEST_P(OpenFaultTable, GivesTheCallsErrorAndLeavesNothingOpen) {
    const OpenFaultRow& row = GetParam();
    const std::string name = std::string("g:\\Data\\") + row.name;
    const std::size_t open_before = open_descriptors();
    OsHandle handle = InvalidHandleValue;
    {
        CallFaults faults;
        row.plant(faults);
        // An error left over from an earlier call that found no room.
        errno = EAGAIN;
        handle = open_file(name, row.access, row.creation, row.share);
    }
    const OsError error =
        handle == InvalidHandleValue ? os_get_last_error() : 0;
    EXPECT_EQ(error, row.error);
    bool held = false;
    if (handle != InvalidHandleValue) {
        const OsHandle second =
            open_file(name, GenericRead, OpenExisting, FileShareNone);
        held = second == InvalidHandleValue &&
               os_get_last_error() == ErrorSharingViolation;
        if (second != InvalidHandleValue) {
            os_close_handle(second);
        }
        EXPECT_TRUE(os_close_handle(handle));
    }
    EXPECT_EQ(held, row.holds);
    EXPECT_EQ(open_descriptors(), open_before);
    EXPECT_EQ(test_support::names_in(drive() / "Data" / "Sub"),
              std::vector<std::string>{"File.txt"});
    const bool emptied = row.error == 0 && row.creation == CreateAlways;
    EXPECT_EQ(test_support::read_file(drive() / "Data" / "Sub" / "File.txt"),
              emptied ? "" : "sub file");
}

INSTANTIATE_TEST_SUITE_P(PosixFiles, OpenFaultTable,
                         testing::ValuesIn(OpenFaultRows),
                         test_support::RowId{});

// A process at its descriptor limit: the last free descriptor takes a file,
// and the next open fails with error 4, also where a folder of the name
// must be listed to be found in another case.
TEST_F(PosixFiles, LastFreeDescriptorTakesAFile) {
    const test_support::OnlyStandardDescriptors fresh;
    // Descriptors come from open, and from fcntl when one moves up.
    const int first_refused = test_support::lowest_free_descriptor() + 1;
    CallFaults faults;
    faults.plan<&SystemCalls::open>({limit(first_refused)})
        .plan<&SystemCalls::fcntl>({limit(first_refused)});
    const OsHandle first =
        open_file("g:\\Data\\Sub\\File.txt", GenericRead, OpenExisting);
    ASSERT_NE(first, InvalidHandleValue);
    EXPECT_EQ(read_all(first), "sub file");
    for (const char* name :
         {"g:\\Data\\Sub\\File.txt", "g:\\data\\SUB\\file.txt"}) {
        EXPECT_EQ(open_file(name, GenericRead, OpenExisting),
                  InvalidHandleValue)
            << name;
        EXPECT_EQ(os_get_last_error(), ErrorTooManyOpenFiles) << name;
    }
    EXPECT_TRUE(os_close_handle(first));
}

// With standard input closed, the open's descriptor 0 cannot move above the
// standard three: the open fails with the move's error, also where the
// close of descriptor 0 reports one of its own, and frees descriptor 0.
TEST_F(PosixFiles, DescriptorThatCannotMoveUpIsClosed) {
    const int saved = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(saved, 0);
    close(STDIN_FILENO);
    OsHandle handle = InvalidHandleValue;
    OsError error = 0;
    {
        CallFaults faults;
        faults.plan<&SystemCalls::fcntl>({fail(EMFILE)})
            .plan<&SystemCalls::close>({fail_after(EIO)});
        handle =
            open_file("g:\\Data\\Sub\\File.txt", GenericRead, OpenExisting);
        error = os_get_last_error();
    }
    const bool freed = fcntl(STDIN_FILENO, F_GETFD) == -1;
    dup2(saved, STDIN_FILENO);
    close(saved);
    EXPECT_EQ(handle, InvalidHandleValue);
    EXPECT_EQ(error, ErrorTooManyOpenFiles);
    EXPECT_TRUE(freed);
}

// At the descriptor limit with standard input closed, the open takes
// descriptor 0 and moves it to the last free one above the standard three;
// the next open finds none free and fails with error 4, descriptor 0 free
// again.
TEST_F(PosixFiles, WithStandardInputClosedTheLastFreeDescriptorTakesAFile) {
    const test_support::OnlyStandardDescriptors fresh;
    const int saved = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(saved, 0);
    // The lowest free descriptor above the standard three.
    int above_standard = 3;
    while (fcntl(above_standard, F_GETFD) != -1) {
        ++above_standard;
    }
    close(STDIN_FILENO);
    OsHandle handles[2] = {InvalidHandleValue, InvalidHandleValue};
    OsError error = 0;
    bool freed = false;
    {
        CallFaults faults;
        faults.plan<&SystemCalls::open>({limit(above_standard + 1)})
            .plan<&SystemCalls::fcntl>({limit(above_standard + 1)});
        for (OsHandle& handle : handles) {
            handle =
                open_file("g:\\Data\\Sub\\File.txt", GenericRead, OpenExisting);
        }
        error = os_get_last_error();
        freed = fcntl(STDIN_FILENO, F_GETFD) == -1;
    }
    dup2(saved, STDIN_FILENO);
    close(saved);
    ASSERT_EQ(handles[0], static_cast<OsHandle>(above_standard));
    EXPECT_EQ(read_all(handles[0]), "sub file");
    EXPECT_TRUE(os_close_handle(handles[0]));
    EXPECT_EQ(handles[1], InvalidHandleValue);
    EXPECT_EQ(error, ErrorTooManyOpenFiles);
    EXPECT_TRUE(freed);
}

// Linux frees the descriptor also when close reports an error. After EINTR
// that is all there is to it, and the close succeeds; another error fails it
// with error 6.
TEST_F(PosixFiles, CloseThatReportsASignalHasClosed) {
    const struct {
        int error;
        bool closes;
    } cases[] = {{EINTR, true}, {EIO, false}};
    for (const auto& c : cases) {
        const OsHandle handle =
            open_file("g:\\Data\\Sub\\File.txt", GenericRead, OpenExisting);
        ASSERT_NE(handle, InvalidHandleValue);
        ASSERT_NO_FATAL_FAILURE(set_other_error());
        bool closed = false;
        {
            CallFaults faults;
            faults.plan<&SystemCalls::close>({fail_after(c.error)});
            closed = os_close_handle(handle);
        }
        EXPECT_EQ(closed, c.closes) << std::strerror(c.error);
        EXPECT_EQ(os_get_last_error(),
                  c.closes ? ErrorInvalidParameter : ErrorInvalidHandle);
    }
}

TEST_F(PosixFiles, FileTypeOfAHandleThatCannotBeLookedAtIsUnknown) {
    const OsHandle handle =
        open_file("g:\\Data\\Sub\\File.txt", GenericRead, OpenExisting);
    ASSERT_NE(handle, InvalidHandleValue);
    std::uint32_t type = FileTypeDisk;
    {
        CallFaults faults;
        faults.plan<&SystemCalls::fstat>({fail(EIO)});
        type = os_get_file_type(handle);
    }
    EXPECT_EQ(type, FileTypeUnknown);
    EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
    EXPECT_TRUE(os_close_handle(handle));
}

// A folder listed a few entries at a time: the entry in another case is
// found in a later part of the listing, which is closed again.
TEST_F(PosixFiles, OtherCaseIsFoundInAListingTakenInParts) {
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(test_support::write_file(
            drive() / "Data" / ("entry-" + std::to_string(i)), "other"));
    }
    ASSERT_TRUE(
        test_support::write_file(drive() / "Data" / "Target.txt", "target"));
    const std::size_t open_before = open_descriptors();
    CallFaults faults;
    faults.plan<&SystemCalls::getdents64>({shorten(64, FromThenOn)});
    EXPECT_EQ(open_and_read("g:\\DATA\\TARGET.TXT").text, "target");
    EXPECT_GT(CallFaults::calls<&SystemCalls::getdents64>(), 1);
    EXPECT_EQ(open_descriptors(), open_before);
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

}  // namespace

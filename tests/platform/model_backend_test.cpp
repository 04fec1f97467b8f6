/*
 * Calls the os_ functions on the model backend and compares their results with what the model::
 * functions show: file contents, open handles and the log of calls. The model's state is shared by
 * the whole process, so the fixture resets it and builds the same small drive C: before a test
 * starts. The log and the armed faults count os_ calls, os_get_last_error among them, which makes
 * the number and order of calls in a test part of what it checks. A table near the end holds a
 * call for each kind of operation, and the test after it makes that call twice, first plain and
 * then with a fault armed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/model/model.h"

namespace {

constexpr std::uint32_t ReadWrite = GenericRead | GenericWrite;

// The defaults open a file that must exist already; tests that create one pass FileShareNone and
// CreateAlways.
OsHandle open_file(const char* name, std::uint32_t access,
                   std::uint32_t share = FileShareRead,
                   std::uint32_t creation = OpenExisting) {
    return os_create_file(name, access, share, nullptr, creation,
                          FileAttributeNormal);
}

std::string read_some(OsHandle handle, std::uint32_t size) {
    std::string buffer(size, '\0');
    // Starts at a length that no test expects, so a read that left the count unset would show as a
    // wrong string after the resize below.
    std::uint32_t count = 0xDEAD;
    EXPECT_TRUE(os_read_file(handle, buffer.data(), size, &count));
    buffer.resize(count);
    return buffer;
}

// Hands the result back instead of expecting success, because several tests call it for a write
// that must fail.
bool write_text(OsHandle handle, std::string_view text, std::uint32_t* count) {
    return os_write_file(handle, text.data(),
                         static_cast<std::uint32_t>(text.size()), count);
}

class ModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Drops files, handles, logged calls and armed faults left by the test before; it has to
        // come first, as the lines after it fill the new world.
        model::reset();
        model::add_drive('C');
        model::add_folder("C:\\Data");
        model::add_file("C:\\Data\\notes.txt", "hello world");
        model::add_file("C:\\Data\\locked.txt", "ro", true);
        model::add_file("C:\\Data\\busy.txt", "busy");
        model::hold_open_elsewhere("C:\\Data\\busy.txt");
    }
};

// Open errors, sharing, '/' in names and truncation are the file contract
// of every backend (platform_contract_test.cpp); what is the model's own
// stays here.

// A name without a drive letter is on drive C:.
TEST_F(ModelTest, NameWithoutDriveLetterIsOnDriveC) {
    const OsHandle handle =
        open_file("Data\\notes.txt", GenericRead, FileShareRead, OpenExisting);
    // Taken before os_get_file_type runs below, since that call is logged too and would then be
    // the last one.
    const model::Call logged = model::calls().back();
    EXPECT_EQ(logged.op, model::Op::CreateFile);
    EXPECT_EQ(logged.name, "Data\\notes.txt");
    EXPECT_EQ(logged.handle, handle);
    EXPECT_NE(handle, InvalidHandleValue);
    EXPECT_FALSE(logged.failed);
    EXPECT_EQ(os_get_file_type(handle), FileTypeDisk);
    EXPECT_EQ(model::handle_path(handle), "C:\\Data\\notes.txt");
}

// A created file's path keeps the folders' spelling and the new name's.
TEST_F(ModelTest, CreatedFilePathKeepsBothSpellings) {
    // The folder is given as c:/data but exists as C:\Data, so that spelling comes back in the
    // path, while the new name Report.TXT stays as written. The look-up in capitals and small
    // letters shows that case does not matter for finding it.
    const OsHandle created = open_file("c:/data/Report.TXT", GenericWrite,
                                       FileShareNone, CreateAlways);
    ASSERT_NE(created, InvalidHandleValue);
    EXPECT_TRUE(model::file_exists("C:\\DATA\\report.txt"));
    EXPECT_EQ(model::handle_path(created), "C:\\Data\\Report.TXT");
    EXPECT_EQ(model::file_contents("C:\\Data\\Report.TXT"), "");
}

TEST_F(ModelTest, HandlesAreDistinctAndNotReused) {
    // The standard handles are in the list from the start, so a file handle equal to one of them
    // fails the count below as well.
    std::vector<OsHandle> seen = {model::std_handle(model::Std::Input),
                                  model::std_handle(model::Std::Output),
                                  model::std_handle(model::Std::Error)};
    for (int round = 0; round < 3; ++round) {
        const OsHandle handle = open_file("C:\\Data\\notes.txt", GenericRead);
        ASSERT_NE(handle, InvalidHandleValue);
        EXPECT_NE(handle, 0u);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), handle), 0);
        EXPECT_EQ(model::open_file_handles(), std::vector<OsHandle>{handle});
        seen.push_back(handle);
        // Closing in each round gives the model the chance to hand the same value out again, which
        // the next round's count would catch.
        ASSERT_TRUE(os_close_handle(handle));
    }
    EXPECT_TRUE(model::open_file_handles().empty());
    EXPECT_EQ(model::handle_path(seen.back()), "");
}

TEST_F(ModelTest, ReadsAndWritesMoveTheHandlePosition) {
    const OsHandle reader = open_file("C:\\Data\\notes.txt", GenericRead);
    EXPECT_EQ(read_some(reader, 5), "hello");
    // Five of the 11 bytes are gone, so asking for 100 gives the remaining six.
    EXPECT_EQ(read_some(reader, 100), " world");
    EXPECT_EQ(read_some(reader, 100), "");  // the end: success, nothing read

    // A start value other than 0 proves that the refused write itself sets the count to 0.
    std::uint32_t count = 99;
    EXPECT_FALSE(write_text(reader, "x", &count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(os_get_last_error(), ErrorAccessDenied);
    os_close_handle(reader);

    const OsHandle both =
        open_file("C:\\Data\\notes.txt", ReadWrite, FileShareNone);
    EXPECT_EQ(read_some(both, 6), "hello ");
    // The read left the position at 6, so these 12 bytes replace "world" and go on past the old
    // end: the file grows from 11 to 18 bytes.
    EXPECT_TRUE(write_text(both, "there, world", &count));
    EXPECT_EQ(count, 12u);
    EXPECT_EQ(model::file_contents("C:\\Data\\notes.txt"),
              "hello there, world");
    os_close_handle(both);

    const OsHandle writer = open_file("C:\\Data\\out.txt", GenericWrite,
                                      FileShareNone, CreateAlways);
    EXPECT_TRUE(write_text(writer, "abc", &count));
    // The second write goes on where the first one ended, at offset 3.
    EXPECT_TRUE(write_text(writer, "de", &count));
    EXPECT_EQ(model::file_contents("C:\\Data\\out.txt"), "abcde");
    char byte = 0;
    // Opened with GenericWrite alone, the handle may not read, not even the bytes it wrote itself.
    EXPECT_FALSE(os_read_file(writer, &byte, 1, &count));
    EXPECT_EQ(os_get_last_error(), ErrorAccessDenied);
    ASSERT_TRUE(os_close_handle(writer));

    // A closed handle is unknown to every call.
    EXPECT_FALSE(os_read_file(writer, &byte, 1, &count));
    EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
    EXPECT_FALSE(write_text(writer, "f", &count));
    EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
    EXPECT_FALSE(os_close_handle(writer));
    EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
    EXPECT_EQ(os_get_file_type(writer), FileTypeUnknown);
    EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
    // The refused write of "f" must not have reached the file.
    EXPECT_EQ(model::file_contents("C:\\Data\\out.txt"), "abcde");
}

TEST_F(ModelTest, ReadLogsAskedAndMovedCounts) {
    const OsHandle reader = open_file("C:\\Data\\notes.txt", GenericRead);
    read_some(reader, 64);
    // The log keeps both numbers: 64 bytes asked for, and the 11 of "hello world" that the file
    // had.
    const model::Call read = model::calls_of(model::Op::ReadFile).at(0);
    EXPECT_EQ(read.handle, reader);
    EXPECT_EQ(read.requested, 64u);
    EXPECT_EQ(read.transferred, 11u);
    EXPECT_FALSE(read.failed);
}

TEST_F(ModelTest, StandardHandles) {
    const OsHandle in = os_get_std_handle(StdInputHandle);
    const OsHandle out = os_get_std_handle(StdOutputHandle);
    const OsHandle err = os_get_std_handle(StdErrorHandle);
    EXPECT_EQ(in, model::std_handle(model::Std::Input));
    EXPECT_EQ(out, model::std_handle(model::Std::Output));
    EXPECT_EQ(err, model::std_handle(model::Std::Error));
    EXPECT_NE(in, out);
    EXPECT_NE(out, err);
    EXPECT_NE(in, err);
    // This identifier names none of the three streams, so the call returns InvalidHandleValue and
    // sets the last error.
    EXPECT_EQ(os_get_std_handle(0xFFFFFFF3u), InvalidHandleValue);
    EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);

    EXPECT_EQ(os_get_file_type(out), FileTypeChar);
    // The last argument bounds what one read gives. Of seven bytes, asking for 100 gives "abc",
    // asking for 2 gives "de", and the next read gets the "fg" that is left. After that a read
    // succeeds with no bytes, which is the end of the input.
    model::set_std(model::Std::Input, FileTypePipe, "abcdefg", 3);
    EXPECT_EQ(os_get_file_type(in), FileTypePipe);
    EXPECT_EQ(read_some(in, 100), "abc");
    EXPECT_EQ(read_some(in, 2), "de");
    EXPECT_EQ(read_some(in, 100), "fg");
    EXPECT_EQ(read_some(in, 100), "");

    std::uint32_t count = 0;
    EXPECT_TRUE(write_text(out, "to out", &count));
    EXPECT_TRUE(write_text(err, "to err", &count));
    // Written after the text for the error stream, this must still join "to out": the two streams
    // are collected apart.
    EXPECT_TRUE(write_text(out, "!", &count));
    EXPECT_EQ(model::std_output(model::Std::Output), "to out!");
    EXPECT_EQ(model::std_output(model::Std::Error), "to err");

    // A standard handle can be closed like a file's. Later writes fail, but what was collected
    // before stays readable through the model.
    ASSERT_TRUE(os_close_handle(out));
    EXPECT_FALSE(write_text(out, "late", &count));
    EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle);
    EXPECT_EQ(os_get_file_type(out), FileTypeUnknown);
    EXPECT_EQ(model::std_output(model::Std::Output), "to out!");
}

TEST_F(ModelTest, FaultByOpFailsThatCallOnly) {
    // The number counts calls of that one kind, starting at 1, so the three faults do not disturb
    // each other: the second read, the first close and the second open fail.
    model::inject_fault(model::Op::ReadFile, 2, ErrorReadFault);
    model::inject_fault(model::Op::CloseHandle, 1, ErrorGenFailure);
    model::inject_fault(model::Op::CreateFile, 2, ErrorNotReady);
    const OsHandle reader = open_file("C:\\Data\\notes.txt", GenericRead);
    EXPECT_EQ(read_some(reader, 3), "hel");

    char buffer[8] = {};
    std::uint32_t count = 99;
    EXPECT_FALSE(os_read_file(reader, buffer, sizeof buffer, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(os_get_last_error(), ErrorReadFault);
    EXPECT_EQ(read_some(reader, 3), "lo ");  // the failed read moved nothing

    EXPECT_FALSE(os_close_handle(reader));
    EXPECT_EQ(os_get_last_error(), ErrorGenFailure);
    // The failed close leaves the handle open, which is why closing it again succeeds.
    EXPECT_EQ(model::open_file_handles(), std::vector<OsHandle>{reader});
    EXPECT_TRUE(os_close_handle(reader));

    // The second open of this test, after the reader's, so the CreateFile fault hits it; no file
    // may be left behind by it.
    EXPECT_EQ(open_file("C:\\Data\\fresh.txt", GenericWrite, FileShareNone,
                        CreateAlways),
              InvalidHandleValue);
    EXPECT_EQ(os_get_last_error(), ErrorNotReady);
    EXPECT_FALSE(model::file_exists("C:\\Data\\fresh.txt"));

    const std::vector<model::Call> reads = model::calls_of(model::Op::ReadFile);
    // The failed read is logged along with the two good ones around it.
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_FALSE(reads[0].failed);
    EXPECT_TRUE(reads[1].failed);
    EXPECT_EQ(reads[1].error, ErrorReadFault);
    EXPECT_EQ(reads[1].transferred, 0u);
    EXPECT_FALSE(reads[2].failed);
}

TEST_F(ModelTest, FaultFromThenOnFailsEveryLaterCallItCounts) {
    // The first read still succeeds; the second and all later ones fail, unlike with the default,
    // which fails a single call.
    model::inject_fault(model::Op::ReadFile, 2, ErrorReadFault,
                        model::Fails::FromThenOn);
    const OsHandle reader = open_file("C:\\Data\\notes.txt", GenericRead);
    EXPECT_EQ(read_some(reader, 3), "hel");
    for (int round = 0; round < 3; ++round) {
        char buffer[8] = {};
        std::uint32_t count = 99;
        EXPECT_FALSE(os_read_file(reader, buffer, sizeof buffer, &count));
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(os_get_last_error(), ErrorReadFault);
    }
    // Calls of other kinds are not counted.
    EXPECT_TRUE(os_close_handle(reader));

    // Of any kind, from the next call on: each call that can fail fails; the
    // read fault, armed first, still decides the reads.
    model::inject_fault(model::Op::Any, model::calls().size() + 1,
                        ErrorGenFailure, model::Fails::FromThenOn);
    // The fault on any kind was armed for the call after those already logged, which is this open.
    EXPECT_EQ(open_file("C:\\Data\\notes.txt", GenericRead),
              InvalidHandleValue);
    EXPECT_EQ(os_get_last_error(), ErrorGenFailure);
    EXPECT_EQ(os_get_std_handle(StdOutputHandle), InvalidHandleValue);
    char byte = 0;
    std::uint32_t count = 0;
    EXPECT_FALSE(
        os_read_file(model::std_handle(model::Std::Input), &byte, 1, &count));
    EXPECT_EQ(os_get_last_error(), ErrorReadFault);
    EXPECT_FALSE(
        write_text(model::std_handle(model::Std::Output), "x", &count));
    EXPECT_EQ(os_get_last_error(), ErrorGenFailure);
    // The failed write must have put nothing into the collected output.
    EXPECT_EQ(model::std_output(model::Std::Output), "");
    EXPECT_TRUE(model::open_file_handles().empty());
}

TEST_F(ModelTest, RealisticErrorIsEachKindsOwn) {
    // RealisticError stands for the error that op_info lists for the kind of call that fails. The
    // checks can still read it although the fault covers every call from the first on, because
    // os_get_last_error cannot fail.
    model::inject_fault(model::Op::Any, 1, model::RealisticError,
                        model::Fails::FromThenOn);
    EXPECT_EQ(open_file("C:\\Data\\notes.txt", GenericRead),
              InvalidHandleValue);
    EXPECT_EQ(os_get_last_error(),
              model::op_info(model::Op::CreateFile).realistic_error);
    EXPECT_EQ(os_get_std_handle(StdOutputHandle), InvalidHandleValue);
    EXPECT_EQ(os_get_last_error(),
              model::op_info(model::Op::GetStdHandle).realistic_error);
    // Makes sure that the two kinds have different errors; otherwise one fixed error for all kinds
    // would pass the checks above.
    EXPECT_NE(model::op_info(model::Op::CreateFile).realistic_error,
              model::op_info(model::Op::GetStdHandle).realistic_error);
}

TEST_F(ModelTest, FaultByAnyCountsEveryCall) {
    // Calls 1 and 2 fetch handles, 3 is GetLastError (cannot fail), 4 writes.
    model::inject_fault(model::Op::Any, 3, ErrorDiskFull);
    model::inject_fault(model::Op::Any, 4, ErrorWriteFault);
    const OsHandle out = os_get_std_handle(StdOutputHandle);
    os_get_std_handle(StdErrorHandle);
    // Call 3, where the first fault is armed. It cannot report failure, so the fault is swallowed
    // and the value must be the last error as it was, not ErrorDiskFull.
    const OsError before = os_get_last_error();
    std::uint32_t count = 99;
    EXPECT_FALSE(write_text(out, "lost", &count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(os_get_last_error(), ErrorWriteFault);
    EXPECT_EQ(model::std_output(model::Std::Output), "");
    // The fault on call 4 is used up, and the os_get_last_error in the check above was call 5, so
    // this write is call 6 and goes through.
    EXPECT_TRUE(write_text(out, "kept", &count));
    EXPECT_EQ(model::std_output(model::Std::Output), "kept");

    // The model:: functions are not logged themselves, so looking at the output in between adds
    // nothing to the six calls.
    const std::vector<model::Call>& log = model::calls();
    ASSERT_EQ(log.size(), 6u);
    const model::Op expected[] = {
        model::Op::GetStdHandle, model::Op::GetStdHandle,
        model::Op::GetLastError, model::Op::WriteFile,
        model::Op::GetLastError, model::Op::WriteFile};
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].op, expected[i]) << i;
    }
    EXPECT_FALSE(log[2].failed);
    EXPECT_EQ(log[2].error, before);
    EXPECT_NE(before, ErrorDiskFull);
    EXPECT_TRUE(log[3].failed);
    EXPECT_EQ(log[3].error, ErrorWriteFault);
    EXPECT_EQ(log[3].requested, 4u);
    EXPECT_EQ(log[3].transferred, 0u);
    EXPECT_FALSE(log[5].failed);
}

TEST_F(ModelTest, ShortWriteMovesOnlyPartOfTheBytes) {
    // The second write moves three bytes at most: "second" leaves "sec" in the file, and the "!"
    // follows directly after it.
    model::inject_short_write(model::Op::WriteFile, 2, 3);
    const OsHandle writer = open_file("C:\\Data\\out.txt", GenericWrite,
                                      FileShareNone, CreateAlways);
    std::uint32_t count = 0;
    EXPECT_TRUE(write_text(writer, "first ", &count));
    EXPECT_TRUE(write_text(writer, "second", &count));
    EXPECT_EQ(count, 3u);
    EXPECT_TRUE(write_text(writer, "!", &count));
    EXPECT_EQ(model::file_contents("C:\\Data\\out.txt"), "first sec!");

    const model::Call shorted = model::calls_of(model::Op::WriteFile).at(1);
    // A short write is a success with a smaller count, so a caller notices it only by comparing
    // the count with the size it asked for.
    EXPECT_FALSE(shorted.failed);
    EXPECT_EQ(shorted.requested, 6u);
    EXPECT_EQ(shorted.transferred, 3u);
}

TEST_F(ModelTest, RemovedDriveKeepsItsFilesOutOfReach) {
    // The small letter removes the drive that was added as 'C'. Its files are kept: the os_ calls
    // cannot reach them, the model:: functions still can, and adding the drive again brings them
    // back.
    model::remove_drive('c');
    EXPECT_EQ(open_file("C:\\Data\\notes.txt", GenericRead),
              InvalidHandleValue);
    EXPECT_EQ(os_get_last_error(), ErrorPathNotFound);
    EXPECT_EQ(model::file_contents("C:\\Data\\notes.txt"), "hello world");
    // The names come in alphabetical order, not in the order in which SetUp added them.
    EXPECT_EQ(
        model::names_in("c:\\DATA"),
        (std::vector<std::string>{"busy.txt", "locked.txt", "notes.txt"}));
    model::add_drive('C');
    const OsHandle handle = open_file("C:\\Data\\notes.txt", GenericRead);
    EXPECT_NE(handle, InvalidHandleValue);
    EXPECT_EQ(read_some(handle, 5), "hello");
}

TEST_F(ModelTest, OptionalSystemEntries) {
    OsVersionInfo info = {};
    // The Win32 version structure carries its own size, which the caller fills in before the call.
    info.size = sizeof info;
    ASSERT_TRUE(os_get_version(&info));
    EXPECT_EQ(info.platform_id, VerPlatformWin32Nt);
    EXPECT_EQ(info.major_version, 5u);
    EXPECT_EQ(info.minor_version, 1u);
    EXPECT_EQ(info.build_number, 2600u);
    model::set_version(true, VerPlatformWin32Windows, 950);
    ASSERT_TRUE(os_get_version(&info));
    EXPECT_EQ(info.platform_id, VerPlatformWin32Windows);
    EXPECT_EQ(info.build_number, 950u);
    // With false as the first argument the version call itself fails, whatever platform and build
    // are given.
    model::set_version(false, VerPlatformWin32Nt, 2600);
    EXPECT_FALSE(os_get_version(&info));

    EXPECT_EQ(os_load_library("user32"), 0u);
    EXPECT_EQ(os_get_last_error(), ErrorModNotFound);
    // The capitals do not matter for finding the library, but the log below keeps the name as it
    // was asked for.
    const OsModule kernel = os_load_library("KERNEL32");
    ASSERT_NE(kernel, 0u);
    EXPECT_NE(os_get_proc_address(kernel, "GetDiskFreeSpaceExA"), nullptr);
    // A name that the library does not offer gives a null address and ErrorProcNotFound.
    EXPECT_EQ(os_get_proc_address(kernel, "GetDiskFreeSpaceA"), nullptr);
    EXPECT_EQ(os_get_last_error(), ErrorProcNotFound);
    EXPECT_TRUE(os_free_library(kernel));
    // Index 1, because the failed load of user32 is logged as index 0.
    EXPECT_EQ(model::calls_of(model::Op::LoadLibrary).at(1).name, "KERNEL32");
}

TEST_F(ModelTest, ResetForgetsTheWorld) {
    // The handle, the filter and the armed fault are there so that the reset has one of each to
    // forget.
    const OsHandle handle = open_file("C:\\Data\\notes.txt", GenericRead);
    os_set_unhandled_exception_filter(
        [](FaultPointers*) { return FaultContinueSearch; });
    model::inject_fault(model::Op::GetFileType, 1, ErrorGenFailure);
    model::reset();
    EXPECT_FALSE(model::file_exists("C:\\Data\\notes.txt"));
    EXPECT_TRUE(model::open_file_handles().empty());
    EXPECT_TRUE(model::calls().empty());
    EXPECT_EQ(model::installed_filter(), nullptr);
    // The first os_get_file_type since the fault was armed for call 1 of that kind: its success
    // shows that the fault is gone too.
    EXPECT_EQ(os_get_file_type(model::std_handle(model::Std::Output)),
              FileTypeChar);
    // A handle from before the reset is as unknown as a closed one.
    EXPECT_EQ(os_get_file_type(handle), FileTypeUnknown);
}

// Every kind of call, made once on a world where it would succeed. A call
// that reports failure in its result gives whether it did; one that cannot
// gives nothing.
struct OpCall {
    model::Op op;
    // A plain function pointer takes only lambdas without captures, so the entries reach their
    // file and library through the two variables below.
    std::optional<bool> (*call)();
};

// Set anew for each operation by the test that walks the table; the entries are of use only after
// that.
OsHandle TableFile = InvalidHandleValue;
OsModule TableLibrary = 0;

std::optional<bool> reported(bool succeeded) {
    // Turns success into the table's "did it fail": a call that worked gives false, not an empty
    // value.
    return !succeeded;
}

// The test looks entries up by operation and stops at one that has none, so a new kind of call in
// model::Ops needs an entry here. An entry has to make a call of its own kind, since the fault is
// armed for the next call of that kind.
const OpCall OpCalls[] = {
    {model::Op::CreateFile,
     [] {
         return reported(open_file("C:\\Data\\new.txt", GenericWrite,
                                   FileShareNone,
                                   CreateAlways) != InvalidHandleValue);
     }},
    {model::Op::ReadFile,
     [] {
         char buffer[4];
         std::uint32_t count = 0;
         return reported(
             os_read_file(TableFile, buffer, sizeof buffer, &count));
     }},
    {model::Op::WriteFile,
     [] {
         std::uint32_t count = 0;
         return reported(write_text(TableFile, "x", &count));
     }},
    {model::Op::CloseHandle,
     [] { return reported(os_close_handle(TableFile)); }},
    {model::Op::GetFileType,
     [] { return reported(os_get_file_type(TableFile) == FileTypeDisk); }},
    {model::Op::GetLastError,
     []() -> std::optional<bool> {
         os_get_last_error();
         return std::nullopt;
     }},
    {model::Op::GetStdHandle,
     [] {
         return reported(os_get_std_handle(StdOutputHandle) ==
                         model::std_handle(model::Std::Output));
     }},
    {model::Op::ExitProcess,
     []() -> std::optional<bool> {
         // The exit call has to be made inside model::run, which takes the exit code; outside it
         // the process aborts.
         model::run([] { os_exit_process(0); });
         return std::nullopt;
     }},
    {model::Op::EndProcessOnInterrupt,
     []() -> std::optional<bool> {
         os_end_process_on_interrupt();
         return std::nullopt;
     }},
    {model::Op::GetVersion,
     [] {
         OsVersionInfo info = {};
         info.size = sizeof info;
         return reported(os_get_version(&info));
     }},
    {model::Op::LoadLibrary,
     [] { return reported(os_load_library("kernel32") != 0); }},
    {model::Op::GetProcAddress,
     [] {
         return reported(os_get_proc_address(TableLibrary,
                                             "GetDiskFreeSpaceExA") != nullptr);
     }},
    {model::Op::FreeLibrary,
     [] { return reported(os_free_library(TableLibrary)); }},
    {model::Op::SetExceptionFilter,
     []() -> std::optional<bool> {
         os_set_unhandled_exception_filter(nullptr);
         return std::nullopt;
     }},
    {model::Op::StackSegment,
     []() -> std::optional<bool> {
         os_stack_segment();
         return std::nullopt;
     }},
    {model::Op::ResetFpu,
     []() -> std::optional<bool> {
         os_reset_fpu(0x1332);
         return std::nullopt;
     }},
    {model::Op::CodeLocation,
     []() -> std::optional<bool> {
         os_code_location(0);
         return std::nullopt;
     }},
    {model::Op::GetConsoleScreenBufferInfo,
     [] {
         ConsoleScreenBufferInfo info = {};
         return reported(os_get_console_screen_buffer_info(
             model::std_handle(model::Std::Output), &info));
     }},
    {model::Op::WriteConsoleOutput,
     [] {
         const ConsoleCell cell = {'#', 0x07};
         // One cell at column 1, row 1, inside the console of 4 by 4 that the test sets up.
         ConsoleRect region = {1, 1, 1, 1};
         return reported(
             os_write_console_output(model::std_handle(model::Std::Output),
                                     &cell, {1, 1}, {0, 0}, &region));
     }},
    {model::Op::SetConsoleCursorPosition,
     [] {
         return reported(os_set_console_cursor_position(
             model::std_handle(model::Std::Output), {1, 1}));
     }},
    {model::Op::ScrollConsoleScreenBuffer,
     [] {
         // The rectangle covers the whole console of 4 by 4 and moves up by one row; the blank
         // cell is for the row that this frees.
         const ConsoleRect rows = {0, 0, 3, 3};
         const ConsoleCell blank = {' ', 0x07};
         return reported(os_scroll_console_screen_buffer(
             model::std_handle(model::Std::Output), &rows, &rows, {0, -1},
             &blank));
     }},
    {model::Op::GetNumberOfConsoleInputEvents,
     [] {
         std::uint32_t count = 0;
         return reported(os_get_number_of_console_input_events(
             model::std_handle(model::Std::Input), &count));
     }},
    {model::Op::ReadConsoleInput,
     [] {
         // Reads the one key that the test pushed beforehand.
         InputRecord record = {};
         std::uint32_t count = 0;
         return reported(os_read_console_input(
             model::std_handle(model::Std::Input), &record, 1, &count));
     }},
    {model::Op::PauseForInput,
     []() -> std::optional<bool> {
         os_pause_for_input(model::std_handle(model::Std::Input), 1);
         return std::nullopt;
     }},
};

// An armed fault fails exactly the calls whose result can say so, with the
// fault's error; the others swallow it. The table of operations agrees.
TEST_F(ModelTest, FaultsFailTheCallsThatCanFail) {
    for (const model::OpInfo& info : model::Ops) {
        // Any is a way to arm faults across kinds, not a call that could be made.
        if (info.op == model::Op::Any) {
            continue;
        }
        SCOPED_TRACE(info.name);
        const OpCall* found = nullptr;
        for (const OpCall& c : OpCalls) {
            found = c.op == info.op ? &c : found;
        }
        ASSERT_NE(found, nullptr) << "no call for this operation";
        // Builds a new world for each operation, so calls and faults of the round before do not
        // count. The console and the key must be set after it, because it resets them as well.
        SetUp();
        model::set_console(4, 4, {0, 0}, 0x07);
        model::set_std_console(model::Std::Output, true);
        model::set_std_console(model::Std::Input, true);
        model::push_key(0x41, 0x1E, 'a');
        // Opened for both directions, so the same handle serves the read entry and the write
        // entry.
        TableFile = open_file("C:\\Data\\notes.txt", ReadWrite);
        TableLibrary = os_load_library("kernel32");
        ASSERT_NE(TableFile, InvalidHandleValue);
        ASSERT_NE(TableLibrary, 0u);
        // Unarmed, the call succeeds.
        EXPECT_NE(found->call(), std::optional<bool>(true));

        // The preparation and the plain call are already in the log and are counted in. For
        // CreateFile these are the table's file and new.txt, so the fault is armed for the third
        // open.
        model::inject_fault(info.op, model::calls_of(info.op).size() + 1,
                            ErrorGenFailure);
        // The plain call may have used up what this one needs, such as the handle that the
        // CloseHandle entry closed. The error must be the fault's all the same, so the fault has
        // to win over the model's own checks.
        const std::optional<bool> failed = found->call();
        const model::Call logged = model::calls_of(info.op).back();
        // The table's can_fail must match whether the entry gave a result at all.
        EXPECT_EQ(info.can_fail, failed.has_value());
        EXPECT_EQ(logged.failed, failed.value_or(false));
        if (failed) {
            EXPECT_TRUE(*failed);
            EXPECT_EQ(logged.error, ErrorGenFailure);
            EXPECT_EQ(os_get_last_error(), ErrorGenFailure);
            // A kind that can fail needs an error of its own for RealisticError to use.
            EXPECT_NE(info.realistic_error, 0u);
        }
    }
}

// Called from call_then_exit, so that the exit has to leave more than one function before
// model::run returns.
void exit_with_42() {
    os_exit_process(42);
}

void call_then_exit() {
    model::add_file("C:\\Data\\trace.txt", "");
    exit_with_42();
}

TEST_F(ModelTest, RunReturnsTheExitCode) {
    EXPECT_EQ(model::run(call_then_exit), 42u);
    // What the code did before it exited stays in the model.
    EXPECT_TRUE(model::file_exists("C:\\Data\\trace.txt"));
    EXPECT_EQ(model::run([] { os_exit_process(0); }), 0u);
    const std::vector<model::Call> exits =
        model::calls_of(model::Op::ExitProcess);
    ASSERT_EQ(exits.size(), 2u);
    // For an exit call the log keeps the exit code in the field for the requested count.
    EXPECT_EQ(exits[0].requested, 42u);
    EXPECT_EQ(exits[1].requested, 0u);
}

// EXPECT_DEATH makes the call in a child process and looks for the text in its error output.
// GoogleTest runs suites whose names end in DeathTest before the others.
TEST(ModelDeathTest, ExitOutsideRunAborts) {
    EXPECT_DEATH(os_exit_process(3), "outside model::run");
}

}  // namespace

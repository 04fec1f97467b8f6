// The file services as every backend must give them, with Windows'
// answers: which error an open gives, who keeps whom out, how names are
// spelled, where reads end, what a short write reports. The same cases run
// over the model, the Linux file system and kernel32 (under Wine); each
// backend's fixture builds the scene. Where a backend cannot do what a case
// needs, the case is skipped with the fixture's reason.
#include "tests/platform/platform_contract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/program_state.h"
#include "textio/text_channel.h"

namespace {

using contract::Need;

// It holds both access bits, so the tests' mask checks for GenericRead and for GenericWrite each
// match it.
constexpr std::uint32_t ReadWrite = GenericRead | GenericWrite;

// Every case starts from this scene in the fixture's folder.
const std::vector<std::string> SceneNames = {"Sub", "locked.txt", "notes.txt"};

// How a name of a case is written out. In a pattern, $B stands for the
// scene's folder, $D for its drive and $M for a drive that does not exist.
enum class Form {
    AsWritten,
    Slashed,           // every '\' becomes '/'
    OtherCaseSlashed,  // and every ASCII letter changes case
};

std::string expand(const std::string& pattern, Form form = Form::AsWritten) {
    std::string name;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A '$' at the very end of a pattern has no letter after it and is kept as it stands.
        if (pattern[i] == '$' && i + 1 < pattern.size()) {
            // The increment steps over the letter as well, so it does not land in the name. A
            // letter other than B or D falls through to the missing drive.
            const char what = pattern[++i];
            name += what == 'B'   ? contract::base()
                    : what == 'D' ? contract::drive()
                                  : contract::missing_drive();
        } else {
            name += pattern[i];
        }
    }
    for (char& ch : name) {
        if (form != Form::AsWritten && ch == '\\') {
            ch = '/';
        }
        // The two ranges are tested with else-if, so a letter just raised to upper case is not
        // lowered again. Digits, dots, colons and separators match neither range.
        if (form == Form::OtherCaseSlashed) {
            if (ch >= 'a' && ch <= 'z') {
                ch = static_cast<char>(ch - 'a' + 'A');
            } else if (ch >= 'A' && ch <= 'Z') {
                ch = static_cast<char>(ch - 'A' + 'a');
            }
        }
    }
    return name;
}

// Without a share argument the open is exclusive: the handle has to be closed before the same file
// is opened again or its contents are looked at.
OsHandle open_name(const std::string& name, std::uint32_t access,
                   std::uint32_t creation,
                   std::uint32_t share = FileShareNone) {
    return os_create_file(name.c_str(), access, share, nullptr, creation,
                          FileAttributeNormal);
}

// Reads until the end (a successful read of nothing); nullopt when a read
// fails.
std::optional<std::string> read_to_end(OsHandle handle) {
    std::string text;
    // A read that fills less than the buffer does not end the loop; a count of 0 does. "hello
    // world" therefore takes two calls, one giving 11 bytes and one giving none.
    for (;;) {
        char buffer[64];
        std::uint32_t count = 0xDEAD;
        if (!os_read_file(handle, buffer, sizeof buffer, &count)) {
            return std::nullopt;
        }
        if (count == 0) {
            return text;
        }
        text.append(buffer, count);
    }
}

// It makes a single call, unlike read_to_end(), so the tests see exactly what one read hands over
// and where it leaves the position.
std::string read_some(OsHandle handle, std::uint32_t size) {
    std::string buffer(size, '\0');
    // The start value is larger than the sizes the tests ask for, so a call that leaves the count
    // unset fails the check against size.
    std::uint32_t count = 0xDEAD;
    EXPECT_TRUE(os_read_file(handle, buffer.data(), size, &count));
    EXPECT_LE(count, size);
    // The smaller of the two keeps a wrong count from growing the buffer; the expectation above
    // has already reported it.
    buffer.resize(std::min(count, size));
    return buffer;
}

// One write call, with its result and count left for the caller to judge, because some tests want
// it to fail or fall short. An empty text becomes a write of 0 bytes.
bool write_text(OsHandle handle, const std::string& text,
                std::uint32_t* count) {
    return os_write_file(handle, text.data(),
                         static_cast<std::uint32_t>(text.size()), count);
}

// The list is taken by value, so the caller's list, such as SceneNames, stays as it was. Sorting
// matches the order names_in() gives: adding new.txt yields Sub, locked.txt, new.txt, notes.txt,
// with the capital S first in byte order.
std::vector<std::string> with(std::vector<std::string> names,
                              const std::string& name) {
    names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

// A row's id names its case.
template <typename Row>
std::string row_id(const testing::TestParamInfo<Row>& row) {
    // GoogleTest builds the test's name from this, so ids must be unique within a table and hold
    // only letters, digits and underscores.
    return row.param.id;
}

// The base of the tests here, which gives each one a freshly built scene. Tests may therefore
// empty, create or hold files without regard to their order.
class Contract : public testing::Test {
  protected:
    void SetUp() override {
        std::string failure;
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no case runs
        // against a scene that was not built.
        ASSERT_TRUE(contract::set_up(&failure)) << failure;
        contract::make_file("notes.txt", "hello world");
        contract::make_read_only_file("locked.txt", "keep");
        contract::make_folder("Sub");
        // The make functions return nothing, so this listing is where a scene that came out wrong
        // is noticed. Later checks compare against the same list. Adding a file above means adding
        // its name to SceneNames, in sorted order.
        ASSERT_EQ(contract::names_in(""), SceneNames);
    }
    // GoogleTest calls this even when SetUp or the body failed, so tear_down() has to cope with a
    // scene that is only partly built.
    void TearDown() override { contract::tear_down(); }
};

// Why the backend cannot give what a case needs; nullptr when it can.
const char* lacking(std::optional<Need> need) {
    // A row without a need runs on every backend, and lacks() is not asked.
    return need ? contract::lacks(*need) : nullptr;
}

// Opening by name: the error of each way an open can fail, and what a
// failed open leaves behind (nothing new, nothing emptied).
struct OpenRow {
    const char* id;
    // A pattern for expand(), not a finished name.
    const char* name;
    Form form;
    std::uint32_t access;
    std::uint32_t creation;
    OsError error;  // 0: the open succeeds
    // The file the row is about, relative to the scene's folder, and its
    // bytes after the open (nullptr: there is no such file). A successful
    // open with read access reads the same bytes.
    const char* file;
    // A row without a file expects an error, so this is not looked at for it. A row that succeeds
    // with read access must give text here, since the bytes read are compared with it.
    const char* after;
    std::optional<Need> need;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type. Without it, a failure would print the row as raw bytes.
void PrintTo(const OpenRow& row, std::ostream* out) {
    *out << row.id;
}

// The rows separate two kinds of absence: a missing last part gives ErrorFileNotFound, while a
// missing part before it, or a file standing where a folder is needed, gives ErrorPathNotFound. A
// folder or a drive root opened as a file gives ErrorAccessDenied. CreateAlways on a read-only
// file is refused even with read access alone, because it would empty the file.
const OpenRow OpenRows[] = {
    {"MissingFile", "$B\\none.txt", Form::AsWritten, GenericRead, OpenExisting,
     ErrorFileNotFound, "none.txt", nullptr, std::nullopt},
    {"MissingFolder", "$B\\Nope\\x.txt", Form::AsWritten, GenericRead,
     OpenExisting, ErrorPathNotFound, "Nope\\x.txt", nullptr, std::nullopt},
    {"MissingFolderOnCreate", "$B\\Nope\\x.txt", Form::AsWritten, GenericWrite,
     CreateAlways, ErrorPathNotFound, "Nope\\x.txt", nullptr, std::nullopt},
    {"MissingDrive", "$M\\Program\\x.dat", Form::AsWritten, GenericRead,
     OpenExisting, ErrorPathNotFound, nullptr, nullptr, std::nullopt},
    {"MissingDriveOnCreate", "$M\\Program\\x.dat", Form::AsWritten,
     GenericWrite, CreateAlways, ErrorPathNotFound, nullptr, nullptr,
     std::nullopt},
    {"NameAtTheRootOfAMissingDrive", "$M\\x.dat", Form::AsWritten, GenericRead,
     OpenExisting, ErrorPathNotFound, nullptr, nullptr,
     Need::MissingDriveRootNames},
    {"RootOfAMissingDrive", "$M\\", Form::AsWritten, GenericRead, OpenExisting,
     ErrorPathNotFound, nullptr, nullptr, std::nullopt},
    {"FolderAsFile", "$B\\Sub", Form::AsWritten, GenericRead, OpenExisting,
     ErrorAccessDenied, nullptr, nullptr, std::nullopt},
    {"FolderOpenedForWriting", "$B\\Sub", Form::AsWritten, GenericWrite,
     OpenExisting, ErrorAccessDenied, nullptr, nullptr, std::nullopt},
    {"FolderCreatedOver", "$B\\SUB", Form::AsWritten, GenericWrite,
     CreateAlways, ErrorAccessDenied, nullptr, nullptr, std::nullopt},
    {"FolderWithASeparatorAtTheEnd", "$B\\Sub\\", Form::AsWritten, GenericRead,
     OpenExisting, ErrorAccessDenied, nullptr, nullptr, std::nullopt},
    {"DriveRootAsFile", "$D\\", Form::AsWritten, GenericRead, OpenExisting,
     ErrorAccessDenied, nullptr, nullptr, std::nullopt},
    {"FileAsFolder", "$B\\notes.txt\\more.txt", Form::AsWritten, GenericRead,
     OpenExisting, ErrorPathNotFound, "notes.txt", "hello world", std::nullopt},
    {"FileAsFolderOnCreate", "$B\\notes.txt\\more.txt", Form::AsWritten,
     GenericWrite, CreateAlways, ErrorPathNotFound, "notes.txt", "hello world",
     std::nullopt},
    {"EmptyName", "", Form::AsWritten, GenericRead, OpenExisting,
     ErrorPathNotFound, nullptr, nullptr, std::nullopt},
    {"ReadOnlyForWriting", "$B\\locked.txt", Form::AsWritten, GenericWrite,
     OpenExisting, ErrorAccessDenied, "locked.txt", "keep",
     Need::EnforcedReadOnly},
    {"ReadOnlyForReadingAndWriting", "$B\\locked.txt", Form::AsWritten,
     ReadWrite, OpenExisting, ErrorAccessDenied, "locked.txt", "keep",
     Need::EnforcedReadOnly},
    {"ReadOnlyRecreated", "$B\\locked.txt", Form::AsWritten, GenericWrite,
     CreateAlways, ErrorAccessDenied, "locked.txt", "keep",
     Need::EnforcedReadOnly},
    {"ReadOnlyRecreatedForReading", "$B\\locked.txt", Form::AsWritten,
     GenericRead, CreateAlways, ErrorAccessDenied, "locked.txt", "keep",
     Need::EnforcedReadOnly},
    {"ReadOnlyRecreatedInAnotherCase", "$B\\locked.txt", Form::OtherCaseSlashed,
     GenericWrite, CreateAlways, ErrorAccessDenied, "locked.txt", "keep",
     Need::EnforcedReadOnly},
    {"ReadOnlyForReading", "$B\\locked.txt", Form::AsWritten, GenericRead,
     OpenExisting, 0, "locked.txt", "keep", std::nullopt},
    {"ExistingFile", "$B\\notes.txt", Form::AsWritten, GenericRead,
     OpenExisting, 0, "notes.txt", "hello world", std::nullopt},
    {"OtherCaseAndSlashes", "$B\\notes.txt", Form::OtherCaseSlashed,
     GenericRead, OpenExisting, 0, "notes.txt", "hello world", std::nullopt},
    {"NewFile", "$B\\new.txt", Form::AsWritten, GenericWrite, CreateAlways, 0,
     "new.txt", "", std::nullopt},
};

// Contract already derives from testing::Test, so the row comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class OpenTable : public Contract,
                  public testing::WithParamInterface<OpenRow> {};

TEST_P(OpenTable, GivesTheWindowsAnswer) {
    const OpenRow& row = GetParam();
    if (const char* why = lacking(row.need)) {
        // The skip returns from the body, before any open is made.
        GTEST_SKIP() << why;
    }
    const std::string name = expand(row.name, row.form);
    const OsHandle handle = open_name(name, row.access, row.creation);
    // This comes straight after the open because a fixture may compare it with the latest call in
    // its backend's log. The last error is read further down, so the check must leave it
    // unchanged.
    contract::expect_open_recorded(name, handle, row.error);
    if (row.error != 0) {
        EXPECT_EQ(handle, InvalidHandleValue) << name;
        EXPECT_EQ(os_get_last_error(), row.error) << name;
    } else {
        ASSERT_NE(handle, InvalidHandleValue)
            << name << ": error " << os_get_last_error();
        EXPECT_EQ(os_get_file_type(handle), FileTypeDisk);
        if ((row.access & GenericRead) != 0) {
            // A failed read yields nullopt, which equals no text, so it fails here too.
            EXPECT_EQ(read_to_end(handle), row.after);
        }
        // The open shared nothing, so the handle is closed before the fixture looks at the file's
        // contents below.
        EXPECT_TRUE(os_close_handle(handle));
    }
    if (row.file != nullptr) {
        const std::optional<std::string> after = contract::contents(row.file);
        if (row.after == nullptr) {
            // A null pointer cannot be compared as text, so a file that must not exist is checked
            // against nullopt instead. This shows that a failed create left no empty file behind.
            EXPECT_EQ(after, std::nullopt) << row.file;
        } else {
            EXPECT_EQ(after, row.after) << row.file;
        }
    }
    // The listing may grow only when a successful CreateAlways names a file the scene did not
    // have. NewFile is such a row and adds new.txt; every refused open must leave the listing as
    // it was.
    const bool created = row.error == 0 && row.creation == CreateAlways &&
                         row.file != nullptr &&
                         std::count(SceneNames.begin(), SceneNames.end(),
                                    std::string(row.file)) == 0;
    EXPECT_EQ(contract::names_in(""),
              created ? with(SceneNames, row.file) : SceneNames);
    // The rows that open or create over Sub must not leave anything inside it.
    EXPECT_TRUE(contract::names_in("Sub").empty());
}

INSTANTIATE_TEST_SUITE_P(Contract, OpenTable, testing::ValuesIn(OpenRows),
                         row_id<OpenRow>);

// Sharing: a file that is open already, and a second open of it.
enum class Hold {
    UnsharedReader,      // this process reads it with share mode 0
    UnsharedReaderGone,  // ... and has closed it again
    TwoSharingReaders,   // two readers that share reading only
    OtherProcess,        // another process holds it with share mode 0
    OtherProcessGone,    // ... and has let it go
};

// The hold describes how notes.txt is opened first; the access, share and creation fields all
// belong to the second open, whose answer is under test.
struct ShareRow {
    const char* id;
    Hold hold;
    Form form;  // of the second open's name
    std::uint32_t access;
    std::uint32_t share;
    std::uint32_t creation;
    OsError error;  // 0: the second open succeeds
    std::optional<Need> need;
};

void PrintTo(const ShareRow& row, std::ostream* out) {
    *out << row.id;
}

// Sharing is checked both ways: the holder's share mode must allow the new access, and the new
// share mode must allow the access already held. Two readers sharing reading keep out a writer by
// the first rule and an unshared reader by the second, though that reader asks only to read.
const ShareRow ShareRows[] = {
    {"UnsharedReaderKeepsOutAnUnsharedReader", Hold::UnsharedReader,
     Form::AsWritten, GenericRead, FileShareNone, OpenExisting,
     ErrorSharingViolation, std::nullopt},
    {"UnsharedReaderKeepsOutASharingReader", Hold::UnsharedReader,
     Form::AsWritten, GenericRead, FileShareRead | FileShareWrite, OpenExisting,
     ErrorSharingViolation, Need::ShareModesBeyondNone},
    {"UnsharedReaderKeepsOutACreate", Hold::UnsharedReader, Form::AsWritten,
     GenericWrite, FileShareNone, CreateAlways, ErrorSharingViolation,
     std::nullopt},
    {"ClosedReaderLetsAReaderIn", Hold::UnsharedReaderGone, Form::AsWritten,
     GenericRead, FileShareNone, OpenExisting, 0, std::nullopt},
    {"ClosedReaderLetsACreateIn", Hold::UnsharedReaderGone, Form::AsWritten,
     GenericWrite, FileShareNone, CreateAlways, 0, std::nullopt},
    {"SharingReadersLetAReaderIn", Hold::TwoSharingReaders,
     Form::OtherCaseSlashed, GenericRead, FileShareRead, OpenExisting, 0,
     std::nullopt},
    {"SharingReadersKeepOutAnUnsharedReader", Hold::TwoSharingReaders,
     Form::AsWritten, GenericRead, FileShareNone, OpenExisting,
     ErrorSharingViolation, Need::ShareModesBeyondNone},
    {"ReadersSharingOnlyReadingKeepOutAWriter", Hold::TwoSharingReaders,
     Form::AsWritten, GenericWrite, FileShareRead | FileShareWrite,
     OpenExisting, ErrorSharingViolation, Need::ShareModesBeyondNone},
    {"OtherProcessKeepsOutAnUnsharedReader", Hold::OtherProcess,
     Form::AsWritten, GenericRead, FileShareNone, OpenExisting,
     ErrorSharingViolation, std::nullopt},
    {"OtherProcessKeepsOutASharingReader", Hold::OtherProcess,
     Form::OtherCaseSlashed, GenericRead, FileShareRead | FileShareWrite,
     OpenExisting, ErrorSharingViolation, Need::ShareModesBeyondNone},
    {"OtherProcessKeepsOutACreate", Hold::OtherProcess, Form::AsWritten,
     GenericWrite, FileShareNone, CreateAlways, ErrorSharingViolation,
     std::nullopt},
    {"OtherProcessGoneLetsACreateIn", Hold::OtherProcessGone, Form::AsWritten,
     GenericWrite, FileShareNone, CreateAlways, 0, Need::OtherProcessLetsGo},
};

class ShareTable : public Contract,
                   public testing::WithParamInterface<ShareRow> {
  protected:
    // Handles are still listed here when a fatal failure left the body early. They are closed
    // before the scene is taken down, which must come last.
    void TearDown() override {
        for (const OsHandle handle : held_) {
            EXPECT_TRUE(os_close_handle(handle));
        }
        Contract::TearDown();
    }

    // ASSERT macros return from the function they stand in, so this one returns void and its
    // callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void hold_here(std::uint32_t share) {
        const OsHandle handle = open_name(expand("$B\\notes.txt"), GenericRead,
                                          OpenExisting, share);
        ASSERT_NE(handle, InvalidHandleValue) << os_get_last_error();
        held_.push_back(handle);
    }

    // Handles this process still has open on notes.txt. Code that closes one must also remove it,
    // or TearDown would close it a second time and report a failure.
    std::vector<OsHandle> held_;
};

TEST_P(ShareTable, SecondOpenGetsTheWindowsAnswer) {
    const ShareRow& row = GetParam();
    if (const char* why = lacking(row.need)) {
        GTEST_SKIP() << why;
    }
    std::string failure;
    switch (row.hold) {
        case Hold::UnsharedReader:
            ASSERT_NO_FATAL_FAILURE(hold_here(FileShareNone));
            break;
        case Hold::UnsharedReaderGone:
            ASSERT_NO_FATAL_FAILURE(hold_here(FileShareNone));
            ASSERT_TRUE(os_close_handle(held_.back()));
            // Removed at once, since the handle is closed and the loops below would close it
            // again.
            held_.pop_back();
            break;
        case Hold::TwoSharingReaders:
            // Both readers share reading, so the second hold must succeed beside the first; if it
            // does not, the test ends here.
            ASSERT_NO_FATAL_FAILURE(hold_here(FileShareRead));
            ASSERT_NO_FATAL_FAILURE(hold_here(FileShareRead));
            break;
        case Hold::OtherProcess:
            ASSERT_TRUE(contract::hold_elsewhere("notes.txt", &failure))
                << failure;
            break;
        case Hold::OtherProcessGone:
            ASSERT_TRUE(contract::hold_elsewhere("notes.txt", &failure))
                << failure;
            // Held, it keeps this open out; let go, it no longer does.
            ASSERT_EQ(open_name(expand("$B\\notes.txt"), row.access,
                                row.creation, row.share),
                      InvalidHandleValue);
            // Read before let_go_elsewhere(), whose own calls could replace the last error. It
            // shows that the open failed because of the hold and not for some other reason.
            ASSERT_EQ(os_get_last_error(), ErrorSharingViolation);
            ASSERT_TRUE(contract::let_go_elsewhere(&failure)) << failure;
            break;
    }
    const std::string name = expand("$B\\notes.txt", row.form);
    const OsHandle handle =
        open_name(name, row.access, row.creation, row.share);
    if (row.error != 0) {
        EXPECT_EQ(handle, InvalidHandleValue);
        EXPECT_EQ(os_get_last_error(), row.error);
    } else {
        ASSERT_NE(handle, InvalidHandleValue) << os_get_last_error();
        // A handle from a successful second open is unshared in some rows, so it too must be gone
        // before the contents are checked.
        EXPECT_TRUE(os_close_handle(handle));
    }
    // What the file holds can be seen once nobody holds it without sharing.
    for (const OsHandle held : held_) {
        EXPECT_TRUE(os_close_handle(held));
    }
    // Clearing the list leaves TearDown nothing to close twice.
    held_.clear();
    if (row.hold == Hold::OtherProcess) {
        // While the other process holds the file, its contents cannot be relied on to be readable.
        // A backend that cannot end the hold stops here; the answer to the second open has been
        // checked by then.
        if (lacking(Need::OtherProcessLetsGo) != nullptr) {
            return;
        }
        ASSERT_TRUE(contract::let_go_elsewhere(&failure)) << failure;
    }
    // A refused create must not have emptied the file on its way to the error:
    // UnsharedReaderKeepsOutACreate still expects "hello world", while ClosedReaderLetsACreateIn
    // expects nothing.
    const bool emptied = row.error == 0 && row.creation == CreateAlways;
    EXPECT_EQ(contract::contents("notes.txt"), emptied ? "" : "hello world");
}

INSTANTIATE_TEST_SUITE_P(Contract, ShareTable, testing::ValuesIn(ShareRows),
                         row_id<ShareRow>);

// '/' separates as '\' does, for the platform and for a channel of the file
// driver, which stores the name with '\'.
struct NameRow {
    const char* id;
    const char* name;
    Form form;
};

void PrintTo(const NameRow& row, std::ostream* out) {
    *out << row.id;
}

// The last row mixes both separators in one name, as in C:\Data/notes.txt, which happens when a
// folder and a file name are joined from different sources.
const NameRow NameRows[] = {
    {"Slashes", "$B\\notes.txt", Form::Slashed},
    {"SlashesInAnotherCase", "$B\\notes.txt", Form::OtherCaseSlashed},
    {"SlashAfterBackslashes", "$B/notes.txt", Form::AsWritten},
};

class NameTable : public Contract,
                  public testing::WithParamInterface<NameRow> {};

TEST_P(NameTable, OpensTheSameFile) {
    const NameRow& row = GetParam();
    const std::string name = expand(row.name, row.form);
    const OsHandle handle = open_name(name, GenericRead, OpenExisting);
    ASSERT_NE(handle, InvalidHandleValue)
        << name << ": error " << os_get_last_error();
    EXPECT_EQ(read_to_end(handle), "hello world");
    // The channel opens the same file next, so this unshared handle has to be closed first.
    EXPECT_TRUE(os_close_handle(handle));

    // A limit on the channel half of the test: a scene folder with a very long path stops it here
    // instead of giving a confusing mismatch later.
    ASSERT_LT(name.size(), 256u);
    // Only the separators are changed for the comparison. The letters keep the case they were
    // given in, so c:/dATA/NOTES.TXT is expected as c:\dATA\NOTES.TXT and not as the file is
    // spelled on disk.
    std::string stored = name;
    std::replace(stored.begin(), stored.end(), '/', '\\');
    // The error variable is shared state outside the channel, so it is cleared first; an error
    // left from earlier would otherwise be blamed on this open.
    PendingIoError = 0;
    TextChannel channel;
    bind_channel(channel, test_support::counted(name));
    open_for_reading(channel);
    // Fatal, because reading from a channel that did not open would only add misleading failures.
    ASSERT_EQ(PendingIoError, 0);
    EXPECT_EQ(std::string(channel.name), stored);
    CountedString<255> line{};
    read_string(channel, line, 255);
    EXPECT_EQ(test_support::str(line), "hello world");
    close_channel(channel);
    // Checked once more so that an error set by the read or the close shows as well.
    EXPECT_EQ(PendingIoError, 0);
}

INSTANTIATE_TEST_SUITE_P(Contract, NameTable, testing::ValuesIn(NameRows),
                         row_id<NameRow>);

// CreateAlways empties a file that is there and makes one that is not; a
// name in another case reaches the file there and keeps its spelling, a new
// file is spelled as given in the folder as it is spelled.
struct CreateRow {
    const char* id;
    const char* name;
    Form form;
    std::uint32_t access;
    const char* folder;  // listed after the open
    // The names expected in that folder, in sorted order because names_in() returns them so.
    std::vector<std::string> listing;
    const char* file;  // relative to the scene's folder, as spelled there
    // Bytes of a file made by that name before the open; nullptr: none.
    const char* made = nullptr;
};

void PrintTo(const CreateRow& row, std::ostream* out) {
    *out << row.id;
}

// The rows copy SceneNames during static initialization, which runs in order of definition within
// a file, so SceneNames has to stay above this table. Rows without a last value leave made null.
const CreateRow CreateRows[] = {
    {"EmptiesAFile", "$B\\notes.txt", Form::AsWritten, GenericWrite, "",
     SceneNames, "notes.txt"},
    {"EmptiesAFileSpelledInAnotherCase", "$B\\NOTES.TXT", Form::AsWritten,
     GenericWrite, "", SceneNames, "notes.txt"},
    {"EmptiesAFileOpenedForReadingAndWriting", "$B\\notes.txt", Form::Slashed,
     ReadWrite, "", SceneNames, "notes.txt"},
    {"EmptiesAFileOpenedOnlyForReading", "$B\\notes.txt", Form::AsWritten,
     GenericRead, "", SceneNames, "notes.txt"},
    {"EmptiesAFileOfOneByte", "$B\\one.txt", Form::AsWritten, GenericWrite, "",
     with(SceneNames, "one.txt"), "one.txt", "1"},
    {"MakesAFileAsSpelled",
     "$B\\SUB\\NewFile.TXT",
     Form::AsWritten,
     GenericWrite,
     "Sub",
     {"NewFile.TXT"},
     "Sub\\NewFile.TXT"},
    {"MakesAFileAsSpelledWithSlashes",
     "$B\\sub\\Report.TXT",
     Form::Slashed,
     GenericWrite,
     "Sub",
     {"Report.TXT"},
     "Sub\\Report.TXT"},
};

class CreateTable : public Contract,
                    public testing::WithParamInterface<CreateRow> {};

TEST_P(CreateTable, LeavesAnEmptyFile) {
    const CreateRow& row = GetParam();
    // The file is made before the open, so a row with made tests emptying, not creating. One byte
    // is the smallest content that can show it.
    if (row.made != nullptr) {
        contract::make_file(row.file, row.made);
    }
    const std::string name = expand(row.name, row.form);
    // Shared, so that the fixture can look at the file while it is open.
    const OsHandle handle = open_name(name, row.access, CreateAlways,
                                      FileShareRead | FileShareWrite);
    ASSERT_NE(handle, InvalidHandleValue)
        << name << ": error " << os_get_last_error();
    // Looked at before any write, so the emptying is shown to be the work of the open and not of a
    // later write or close.
    EXPECT_EQ(contract::contents(row.file), "");
    if ((row.access & GenericRead) != 0) {
        // Reading nothing leaves the position at 0, so for a ReadWrite row the write below still
        // starts at the beginning.
        EXPECT_EQ(read_to_end(handle), "");
    }
    if ((row.access & GenericWrite) != 0) {
        std::uint32_t count = 0;
        EXPECT_TRUE(write_text(handle, "new", &count));
        EXPECT_EQ(count, 3u);
    }
    EXPECT_TRUE(os_close_handle(handle));
    // A handle opened only for reading wrote nothing, so its file must still be empty after the
    // close.
    EXPECT_EQ(contract::contents(row.file),
              (row.access & GenericWrite) != 0 ? "new" : "");
    EXPECT_EQ(contract::names_in(row.folder), row.listing);
    // A plain file: the next run's results replace it.
    const OsHandle again = open_name(name, GenericWrite, CreateAlways);
    // This second create asks for no sharing, so it also shows that closing the first handle
    // released the file.
    EXPECT_NE(again, InvalidHandleValue) << "error " << os_get_last_error();
    // The result is ignored: after a failed open there is no handle to close, and the expectation
    // above has reported it.
    os_close_handle(again);
}

INSTANTIATE_TEST_SUITE_P(Contract, CreateTable, testing::ValuesIn(CreateRows),
                         row_id<CreateRow>);

// Reads and writes through one handle share its position; the end of the
// data is a read that succeeds with nothing.
TEST_F(Contract, ReadsComeInOrderAndEndWithNothing) {
    const OsHandle reader =
        open_name(expand("$B\\notes.txt"), GenericRead, OpenExisting);
    ASSERT_NE(reader, InvalidHandleValue) << os_get_last_error();
    EXPECT_EQ(read_some(reader, 5), "hello");
    // Asking for 100 bytes when 6 are left succeeds with those 6; running short is not an error.
    EXPECT_EQ(read_some(reader, 100), " world");
    // The end is read twice to show that it is a lasting state, with no error on the second try.
    // The byte must keep its 'x', since a read of nothing may not touch the buffer.
    for (int again = 0; again < 2; ++again) {
        char byte = 'x';
        std::uint32_t count = 0xDEAD;
        EXPECT_TRUE(os_read_file(reader, &byte, 1, &count));
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(byte, 'x');
    }
    EXPECT_TRUE(os_close_handle(reader));

    contract::make_file("empty.txt", "");
    const OsHandle empty =
        open_name(expand("$B\\empty.txt"), GenericRead, OpenExisting);
    ASSERT_NE(empty, InvalidHandleValue) << os_get_last_error();
    // An empty file is at its end from the start, so the very first read already succeeds with
    // nothing.
    EXPECT_EQ(read_some(empty, 100), "");
    EXPECT_TRUE(os_close_handle(empty));
}

TEST_F(Contract, WritesFollowOneAnother) {
    const OsHandle writer =
        open_name(expand("$B\\out.txt"), GenericWrite, CreateAlways);
    ASSERT_NE(writer, InvalidHandleValue) << os_get_last_error();
    std::uint32_t count = 0xDEAD;
    EXPECT_TRUE(write_text(writer, "abc", &count));
    EXPECT_EQ(count, 3u);
    // Reset to a value other than 0, so that the empty write below has to store the 0 itself.
    count = 0xDEAD;
    EXPECT_TRUE(write_text(writer, "", &count));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(write_text(writer, "de", &count));
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(os_close_handle(writer));
    // The empty write in the middle neither moved the position nor cut the file, so "de" lands
    // right after "abc".
    EXPECT_EQ(contract::contents("out.txt"), "abcde");
}

TEST_F(Contract, ReadingAndWritingShareOnePosition) {
    const OsHandle both =
        open_name(expand("$B\\notes.txt"), ReadWrite, OpenExisting);
    ASSERT_NE(both, InvalidHandleValue) << os_get_last_error();
    // This moves the shared position to 6, the start of "world".
    EXPECT_EQ(read_some(both, 6), "hello ");
    std::uint32_t count = 0;
    // The 12 bytes go in at position 6, replacing the 5 of "world" and extending the file from 11
    // to 18 bytes. A write position kept apart from the reading one would start at 0 and overwrite
    // "hello " instead.
    EXPECT_TRUE(write_text(both, "there, world", &count));
    EXPECT_EQ(count, 12u);
    // The write left the position at 18, the new end, so nothing remains to be read.
    EXPECT_EQ(read_some(both, 100), "");
    EXPECT_TRUE(os_close_handle(both));
    EXPECT_EQ(contract::contents("notes.txt"), "hello there, world");
}

// A handle serves only the directions it was opened for.
struct DirectionRow {
    const char* id;
    std::uint32_t access;
    bool reads;  // else writes
};

void PrintTo(const DirectionRow& row, std::ostream* out) {
    *out << row.id;
}

const DirectionRow DirectionRows[] = {
    {"WriteOnAReader", GenericRead, false},
    {"ReadOnAWriter", GenericWrite, true},
};

class DirectionTable : public Contract,
                       public testing::WithParamInterface<DirectionRow> {};

TEST_P(DirectionTable, IsRefusedWithError5) {
    const DirectionRow& row = GetParam();
    // Both rows depend on the same need, so it is asked here and not stored in the row.
    if (const char* why = lacking(Need::AccessChecksOnHandles)) {
        GTEST_SKIP() << why;
    }
    const OsHandle handle =
        open_name(expand("$B\\notes.txt"), row.access, OpenExisting);
    ASSERT_NE(handle, InvalidHandleValue) << os_get_last_error();
    char buffer[4] = {'x', 'y', 'z', 'w'};
    std::uint32_t count = 0xDEAD;
    const bool done =
        row.reads ? os_read_file(handle, buffer, sizeof buffer, &count)
                  : os_write_file(handle, buffer, sizeof buffer, &count);
    EXPECT_FALSE(done);
    // The refused call must set the count to 0 and not leave the start value, so a caller that
    // looks only at the count sees that nothing moved.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(os_get_last_error(), ErrorAccessDenied);
    EXPECT_TRUE(os_close_handle(handle));
    // For the refused write this shows that none of the four bytes reached the file.
    EXPECT_EQ(contract::contents("notes.txt"), "hello world");
}

INSTANTIATE_TEST_SUITE_P(Contract, DirectionTable,
                         testing::ValuesIn(DirectionRows),
                         row_id<DirectionRow>);

// A closed handle is unknown to every call.
TEST_F(Contract, ClosedHandleGivesError6ToEveryCall) {
    // Opened for both directions, so that the failures below can come only from the handle being
    // closed and not from missing access.
    const OsHandle handle =
        open_name(expand("$B\\notes.txt"), ReadWrite, OpenExisting);
    ASSERT_NE(handle, InvalidHandleValue) << os_get_last_error();
    ASSERT_TRUE(os_close_handle(handle));
    struct Call {
        const char* what;
        // True when the call failed as it should, including a count of 0 where the call has one.
        std::function<bool()> fails;
    };
    char byte = 'x';
    std::uint32_t count = 0xDEAD;
    // No file is opened between the close and these calls, because a new handle could be given the
    // old value and make the calls succeed. The lambdas refer to locals of this test and are run
    // before it ends.
    const Call calls[] = {
        {"close", [&] { return !os_close_handle(handle); }},
        {"read",
         [&] {
             // Set afresh for each call, so a 0 left by an earlier one cannot pass for this one's
             // answer.
             count = 0xDEAD;
             return !os_read_file(handle, &byte, 1, &count) && count == 0;
         }},
        {"write",
         [&] {
             count = 0xDEAD;
             return !os_write_file(handle, &byte, 1, &count) && count == 0;
         }},
        {"file type",
         [&] { return os_get_file_type(handle) == FileTypeUnknown; }},
    };
    for (const Call& call : calls) {
        EXPECT_TRUE(call.fails()) << call.what;
        // Read straight after the call, before another platform call can replace the last error.
        EXPECT_EQ(os_get_last_error(), ErrorInvalidHandle) << call.what;
    }
    EXPECT_EQ(contract::contents("notes.txt"), "hello world");
}

// A write that moves fewer bytes than asked succeeds with their count, and
// exactly those bytes are on their way; the next write follows them.
TEST_F(Contract, ShortWriteReportsTheBytesItMoved) {
    contract::ShortWriteTarget target{};
    std::string why_not;
    // Not being able to build such a handle is a reason to skip, not a failure of the backend.
    if (!contract::open_short_write_target(&target, &why_not)) {
        GTEST_SKIP() << why_not;
    }
    std::string bytes(target.size, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Since 7 and 26 have no common factor, any 26 neighbouring bytes differ, and lost,
        // repeated or shifted bytes show up. Twelve bytes come out as "ahovcjqxelsz"; if 5 of them
        // move, "ahovc" must arrive.
        bytes[i] = static_cast<char>('a' + i * 7 % 26);
    }
    // The start value lies far above the size, so a count left unset fails the check below.
    std::uint32_t count = 0xDEADBEEF;
    EXPECT_TRUE(write_text(target.handle, bytes, &count));
    // How many bytes move depends on the backend, so the test asks only for fewer than requested
    // and uses the reported count from here on.
    EXPECT_LT(count, target.size);
    // Besides comparing, this takes the bytes away, so the check after the next write sees only
    // what that write added.
    EXPECT_EQ(contract::take_arrived(), bytes.substr(0, count));

    count = 0xDEAD;
    // The shortfall applies to one write only; this one must move its single byte in full.
    EXPECT_TRUE(write_text(target.handle, "!", &count));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(contract::take_arrived(), "!");
}

TEST_F(Contract, WriteToAFullDiskFailsMovingNothing) {
    OsHandle full = InvalidHandleValue;
    std::string why_not;
    if (!contract::open_full_target(&full, &why_not)) {
        GTEST_SKIP() << why_not;
    }
    std::uint32_t count = 0xDEAD;
    EXPECT_FALSE(write_text(full, "abc", &count));
    // A full disk must not look like a short write: the call fails, and its count is 0, not the
    // start value or a part of the 3 bytes.
    EXPECT_EQ(count, 0u);
    // The handle is left open here, since tear_down() lets go of what the fixture opened.
    EXPECT_EQ(os_get_last_error(), ErrorDiskFull);
}

}  // namespace

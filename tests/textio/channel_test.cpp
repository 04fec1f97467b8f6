/*
 * Checks a text channel's record, its error codes and its system calls against a modelled
 * operating system. A Channel test starts in a fresh world, binds a channel to a name, works on
 * it, and then compares PendingIoError, the record's fields and the model's log of calls.
 * PendingIoError is shared by all channels and stays set until it is cleared, so tests that
 * provoke several failures clear it in between. The log shows when bytes leave the buffer, which
 * the final file contents cannot tell.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/model/model.h"
#include "tests/support/program_state.h"
#include "textio/text_channel.h"

using test_support::counted;
using test_support::str;

namespace {

// Spelled with backslashes, the form in which a bound channel keeps its name, so the two can be
// compared directly.
constexpr const char* FilePath = "G:\\Program\\file.dat";

class Channel : public testing::Test {
  protected:
    // The world has to exist first, because the standard handles are taken from it. Channels with
    // an empty name get their handles from StdHandles.
    void SetUp() override {
        test_support::make_world();
        StdHandles = {model::std_handle(model::Std::Input),
                      model::std_handle(model::Std::Output),
                      model::std_handle(model::Std::Error)};
    }

    static std::size_t calls_of(model::Op op) {
        return model::calls_of(op).size();
    }
};

// The widths differ on purpose of the last table row: a system error has 32 bits, the code kept
// for the program 16.
struct MapCase {
    std::uint32_t os_error;
    std::uint16_t code;
};

class MapOsError : public testing::TestWithParam<MapCase> {};

TEST_P(MapOsError, GivesTheIoCode) {
    // Starts from 0, so that the value found afterwards is the one the mapping stored.
    PendingIoError = 0;
    map_os_error(GetParam().os_error);
    EXPECT_EQ(PendingIoError, GetParam().code);
}

// 2, 3, 4, 5, 18, 33 and 112 keep their number, while 19, 21, 30, 31 and 32 get another. The last
// row shows what becomes of a value too wide for the code: the low 16 bits stay, so 0x12345 gives
// 0x2345.
INSTANTIATE_TEST_SUITE_P(Table, MapOsError,
                         testing::Values(MapCase{2, 2}, MapCase{3, 3},
                                         MapCase{4, 4}, MapCase{5, 5},
                                         MapCase{18, 18}, MapCase{19, 150},
                                         MapCase{21, 152}, MapCase{30, 161},
                                         MapCase{31, 162}, MapCase{32, 5},
                                         MapCase{33, 33}, MapCase{112, 112},
                                         MapCase{0x12345, 0x2345}));

TEST_F(Channel, BindingNamesAndClosesTheRecord) {
    TextChannel channel;
    // Fills the record with a pattern that is neither zero nor a sensible value, so that a field
    // bind_channel forgot to set would fail the checks below.
    std::memset(&channel, 0xCC, sizeof channel);
    bind_channel(channel, counted(FilePath));
    EXPECT_EQ(channel.handle, NoHandle);
    EXPECT_EQ(channel.mode, ModeClosed);
    EXPECT_EQ(channel.buffer_size, 256);
    EXPECT_EQ(channel.buffer_pos, 0);
    // The buffer pointer leads into the record itself. A bound record must therefore stay where it
    // is: a plain copy would still point at the buffer of the first one.
    EXPECT_EQ(channel.buffer, channel.inline_buffer);
    EXPECT_STREQ(channel.name, FilePath);
    // Binding works on the record alone; the first system call comes with the open.
    EXPECT_EQ(calls_of(model::Op::Any), 0u);
    // Opened, it is a file channel on the named file.
    model::add_file(FilePath, "data\n");
    open_for_reading(channel);
    CountedString<255> line;
    read_string(channel, line, 255);
    EXPECT_EQ(str(line), "data");
    EXPECT_EQ(PendingIoError, 0);
    const auto opens = model::calls_of(model::Op::CreateFile);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].name, FilePath);
}

TEST_F(Channel, OpeningAMissingFileLeavesItClosedWithCode2) {
    TextChannel channel;
    bind_channel(channel, counted("G:\\Program\\missing.dat"));
    open_for_reading(channel);
    EXPECT_EQ(PendingIoError, 2);
    EXPECT_EQ(channel.mode, ModeClosed);
    // After a failed open the handle is InvalidHandleValue, not the NoHandle of a record just
    // bound or closed. The mode is what shows in all three cases that the channel is closed.
    EXPECT_EQ(channel.handle, InvalidHandleValue);
}

TEST_F(Channel, OpenFailuresMapTheWindowsError) {
    model::add_file("G:\\Program\\ro.dat", "x", /*read_only=*/true);
    model::add_file("G:\\Program\\held.dat", "held");
    model::hold_open_elsewhere("G:\\Program\\held.dat");
    // A missing folder or drive gives 3. A folder opened as a file, a read-only file opened for
    // writing and a file held elsewhere give 5; Windows reports the last as error 32, which the
    // mapping table turns into 5.
    struct {
        const char* name;
        bool reading;
        std::uint16_t code;
    } cases[] = {
        {"G:\\Nowhere\\x.dat", true, 3},    {"Q:\\Program\\x.dat", false, 3},
        {"G:\\Program", true, 5},           {"G:\\Program\\ro.dat", false, 5},
        {"G:\\Program\\held.dat", true, 5}, {"G:\\Program\\held.dat", false, 5},
    };
    for (const auto& c : cases) {
        // A code left from the case before would turn this open into nothing, and the old code
        // would be compared.
        PendingIoError = 0;
        TextChannel channel;
        bind_channel(channel, counted(c.name));
        c.reading ? open_for_reading(channel) : open_for_writing(channel);
        EXPECT_EQ(PendingIoError, c.code) << c.name;
        EXPECT_EQ(channel.mode, ModeClosed) << c.name;
    }
    // An open for writing empties the file when it succeeds, so the refused ones must have left
    // the contents alone.
    EXPECT_EQ(model::file_contents("G:\\Program\\ro.dat"), "x");
    EXPECT_EQ(model::file_contents("G:\\Program\\held.dat"), "held");
}

TEST_F(Channel, UnboundRecordGives102And103WithoutOsCalls) {
    // The record is all zeros and was never bound. Opening it gives 102 and closing it 103; the
    // code is cleared in between because close_channel does nothing while one is pending.
    TextChannel channel{};
    open_for_reading(channel);
    EXPECT_EQ(PendingIoError, 102);
    PendingIoError = 0;
    close_channel(channel);
    EXPECT_EQ(PendingIoError, 103);
    EXPECT_EQ(calls_of(model::Op::Any), 0u);
}

TEST_F(Channel, FileOpenHookRefusesOtherModes) {
    TextChannel channel;
    bind_channel(channel, counted(FilePath));
    // The mode is put in by hand and the hook called directly, to reach a mode that neither
    // open_for_reading nor open_for_writing leaves in a channel here. The refusal has to come
    // before CreateFile.
    channel.mode = ModeAppend;
    file_open_hook(channel);
    EXPECT_EQ(PendingIoError, 102);
    EXPECT_EQ(calls_of(model::Op::CreateFile), 0u);
}

TEST_F(Channel, ClosingAClosedChannelGives103) {
    TextChannel channel;
    bind_channel(channel, counted(FilePath));
    // Being bound to a name is not enough for a close; the channel must be open.
    close_channel(channel);
    EXPECT_EQ(PendingIoError, 103);
}

TEST_F(Channel, ModeTestsOfReadAndWriteOperations) {
    model::add_file(FilePath, "data\n");
    TextChannel input;
    bind_channel(input, counted(FilePath));
    open_for_reading(input);
    TextChannel output;
    bind_channel(output, counted("G:\\Program\\out.dat"));
    open_for_writing(output);
    TextChannel closed;
    bind_channel(closed, counted("G:\\Program\\other.dat"));
    // With a code pending from the setup, the operations below would do nothing and the table
    // would test the wrong thing.
    ASSERT_EQ(PendingIoError, 0);

    CountedString<255> line = counted("stale");
    // Reading from an output channel gives 104, writing to an input channel 105, and either on a
    // closed channel 103. "stale" has five characters, so a length of 5 means that the line was
    // not touched and 0 that it was emptied.
    struct {
        const char* what;
        // A plain function pointer, so the lambdas cannot capture; channel and line reach them as
        // arguments.
        void (*operation)(TextChannel&, CountedString<255>&);
        TextChannel* channel;
        std::uint16_t code;
        int line_length_after;  // read_string empties its destination
    } cases[] = {
        {"read_string on output",
         [](TextChannel& c, CountedString<255>& l) { read_string(c, l, 255); },
         &output, 104, 0},
        {"read_line_end on output",
         [](TextChannel& c, CountedString<255>&) { read_line_end(c); }, &output,
         104, 5},
        {"at_end_of_file on output",
         [](TextChannel& c, CountedString<255>&) {
             // A refused test answers true, so that a loop reading until the end of the file stops
             // instead of running forever.
             EXPECT_TRUE(at_end_of_file(c));
         },
         &output, 104, 5},
        {"read_string on closed",
         [](TextChannel& c, CountedString<255>& l) { read_string(c, l, 255); },
         &closed, 103, 0},
        {"write_string on input",
         [](TextChannel& c, CountedString<255>&) {
             write_string(c, counted("x"), 0);
         },
         &input, 105, 5},
        {"write_integer on input",
         [](TextChannel& c, CountedString<255>&) { write_integer(c, 7, 0); },
         &input, 105, 5},
        {"write_line_end on input",
         [](TextChannel& c, CountedString<255>&) { write_line_end(c); }, &input,
         105, 5},
        {"write_line_end on closed",
         [](TextChannel& c, CountedString<255>&) { write_line_end(c); },
         &closed, 103, 5},
    };
    for (const auto& c : cases) {
        PendingIoError = 0;
        // Restored for each case, because the read_string rows empty it.
        line = counted("stale");
        c.operation(*c.channel, line);
        EXPECT_EQ(PendingIoError, c.code) << c.what;
        EXPECT_EQ(line.length(), c.line_length_after) << c.what;
    }
    // The refused operations neither took a byte from the input nor put one into the output
    // buffer.
    EXPECT_EQ(input.buffer_pos, 0);
    EXPECT_EQ(output.buffer_pos, 0);
}

TEST_F(Channel, APendingCodeTurnsEveryOperationIntoNothing) {
    model::add_file(FilePath, "data\n");
    TextChannel input;
    bind_channel(input, counted(FilePath));
    open_for_reading(input);
    TextChannel output;
    bind_channel(output, counted("G:\\Program\\out.dat"));
    open_for_writing(output);
    // Four bytes now wait in the buffer. They must still be there at the end, neither written out
    // by the close nor joined by "lost".
    write_string(output, counted("kept"), 0);
    const std::size_t calls_before = model::calls().size();

    PendingIoError = 77;
    TextChannel fresh;
    // Binding still works while a code is pending: the record had no values before, yet its mode
    // is ModeClosed below.
    bind_channel(fresh, counted("G:\\Program\\new.dat"));
    open_for_writing(fresh);
    CountedString<255> line = counted("stale");
    read_string(input, line, 255);
    read_line_end(input);
    EXPECT_TRUE(at_end_of_file(input));
    write_string(output, counted("lost"), 0);
    write_integer(output, 5, 0);
    write_line_end(output);
    // Even the close is skipped, so the channel stays open with its bytes. The code has to be
    // cleared before a close can take effect.
    close_channel(output);

    EXPECT_EQ(PendingIoError, 77);
    // The one effect that remains is that read_string empties its destination, so a caller does
    // not take the previous line for a new one.
    EXPECT_EQ(line.length(), 0);
    EXPECT_EQ(model::calls().size(), calls_before);
    EXPECT_FALSE(model::file_exists("G:\\Program\\new.dat"));
    EXPECT_EQ(fresh.mode, ModeClosed);
    EXPECT_EQ(output.mode, ModeOutput);
    EXPECT_EQ(output.buffer_pos, 4);
    EXPECT_EQ(input.buffer_pos, 0);
}

TEST_F(Channel, WritingCreatesOrEmptiesTheFile) {
    model::add_file(FilePath, "old contents");
    TextChannel channel;
    bind_channel(channel, counted(FilePath));
    open_for_writing(channel);
    // The file is emptied by the open itself, before anything is written or closed.
    EXPECT_EQ(model::file_contents(FilePath), "");
    close_channel(channel);
    TextChannel created;
    bind_channel(created, counted("G:\\Program\\New.dat"));
    open_for_writing(created);
    close_channel(created);
    EXPECT_EQ(PendingIoError, 0);
    EXPECT_EQ(model::file_contents("G:\\Program\\New.dat"), "");
}

TEST_F(Channel, ReopeningAnOutputChannelWritesItOutFirst) {
    TextChannel channel;
    bind_channel(channel, counted(FilePath));
    open_for_writing(channel);
    write_string(channel, counted("abc"), 0);
    // The number of calls so far is also the index of the first call that the reopening makes.
    const std::size_t before = model::calls().size();
    open_for_reading(channel);
    EXPECT_EQ(PendingIoError, 0);
    EXPECT_EQ(channel.mode, ModeInput);
    const auto& calls = model::calls();
    ASSERT_GE(calls.size(), before + 3);
    // The waiting bytes have to go out before anything else happens to the channel; otherwise the
    // read below would not find "abc" in the file.
    EXPECT_EQ(calls[before].op, model::Op::WriteFile);
    EXPECT_EQ(calls[before].requested, 3u);
    CountedString<255> line;
    read_string(channel, line, 255);
    EXPECT_EQ(str(line), "abc");
}

TEST_F(Channel, SlashesOpenTheSameFileAndAreStoredAsBackslashes) {
    model::add_file(FilePath, "same\n");
    TextChannel channel;
    bind_channel(channel, counted("G:/Program/file.dat"));
    open_for_reading(channel);
    ASSERT_EQ(PendingIoError, 0);
    // The slashes were turned round in the record's own name, not just for the call that opens the
    // file.
    EXPECT_STREQ(channel.name, FilePath);
    CountedString<255> line;
    read_string(channel, line, 255);
    EXPECT_EQ(str(line), "same");
}

TEST_F(Channel, EmptyNameUsesTheStandardHandlesAndNeverClosesThem) {
    // The input is a pipe and the output a character device, so the closes below cover both kinds.
    // A pipe is not spared for its type: close_os_handle does close one, as the last test shows.
    model::set_std(model::Std::Input, FileTypePipe, "typed\n");
    model::set_std(model::Std::Output, FileTypeChar);
    TextChannel input;
    bind_channel(input, counted(""));
    open_for_reading(input);
    TextChannel output;
    bind_channel(output, counted(""));
    open_for_writing(output);
    EXPECT_EQ(input.handle, StdHandles.input);
    EXPECT_EQ(output.handle, StdHandles.output);
    EXPECT_EQ(calls_of(model::Op::CreateFile), 0u);
    // A character device shows every line at its line end.
    write_string(output, counted("shown"), 0);
    write_line_end(output);
    EXPECT_EQ(model::std_output(model::Std::Output), "shown\r\n");
    close_channel(input);
    close_channel(output);
    EXPECT_EQ(PendingIoError, 0);
    EXPECT_EQ(calls_of(model::Op::CloseHandle), 0u);
}

// The shortest name that is not empty: just the empty name selects the standard handles.
TEST_F(Channel, ANameOfOneCharacterIsAFileName) {
    TextChannel channel;
    bind_channel(channel, counted("x"));
    open_for_writing(channel);
    EXPECT_EQ(calls_of(model::Op::CreateFile), 1u);
    EXPECT_NE(channel.handle, StdHandles.output);
}

TEST_F(Channel, DiskFilesWaitForAFullBufferOrTheClose) {
    TextChannel channel;
    bind_channel(channel, counted(FilePath));
    open_for_writing(channel);
    // 256 bytes fill the buffer exactly and stay in it. The line end needs two more, so the full
    // buffer goes out first as one write of 256, and the "\r\n" waits until the close writes its 2
    // bytes.
    const std::string bytes(256, 'x');
    put_bytes(channel, reinterpret_cast<const std::uint8_t*>(bytes.data()),
              256);
    write_line_end(channel);  // no flush hook: still waiting
    EXPECT_EQ(calls_of(model::Op::WriteFile), 0u + 1u);
    auto writes = model::calls_of(model::Op::WriteFile);
    EXPECT_EQ(writes[0].requested, 256u);
    close_channel(channel);
    writes = model::calls_of(model::Op::WriteFile);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].requested, 2u);
    EXPECT_EQ(model::file_contents(FilePath), bytes + "\r\n");
}

TEST_F(Channel, Exactly256BytesMakeNoCallAndTheNextMakesOne) {
    TextChannel channel;
    bind_channel(channel, counted(FilePath));
    open_for_writing(channel);
    // A counted string holds at most 255 characters, so the buffer is filled in two steps, 255 +
    // 1. The full buffer is written when the next byte needs room, and that byte then stands alone
    // in it, at position 1.
    std::string text(255, 'y');
    write_string(channel, counted(text), 0);
    write_string(channel, counted("z"), 0);
    EXPECT_EQ(calls_of(model::Op::WriteFile), 0u);
    write_string(channel, counted("!"), 0);
    const auto writes = model::calls_of(model::Op::WriteFile);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].requested, 256u);
    EXPECT_EQ(channel.buffer_pos, 1);
}

TEST_F(Channel, ClosingWritesEvenAnEmptyBuffer) {
    TextChannel channel;
    bind_channel(channel, counted(FilePath));
    open_for_writing(channel);
    close_channel(channel);
    const auto writes = model::calls_of(model::Op::WriteFile);
    ASSERT_EQ(writes.size(), 1u);
    // The close makes its write without looking whether there is anything to send. That is why a
    // close with nothing written can still fail, as the "failed empty write" case below has it.
    EXPECT_EQ(writes[0].requested, 0u);
    EXPECT_EQ(calls_of(model::Op::CloseHandle), 1u);
    EXPECT_EQ(channel.handle, NoHandle);
    EXPECT_EQ(channel.mode, ModeClosed);
}

TEST_F(Channel, FailedOrShortWritesGive101AndDropTheBytes) {
    // With bytes to send, a failed write and a short one both give 101. With none to send, no byte
    // can be missing, and the system's own error comes through: disk full, 112, which the mapping
    // leaves as it is.
    struct {
        const char* what;
        bool short_write;
        int bytes;
        std::uint16_t code;
        std::string file;
    } cases[] = {
        {"failed write", false, 10, 101, ""},
        {"short write", true, 10, 101, "0123"},
        {"failed empty write", false, 0, 112, ""},
    };
    for (const auto& c : cases) {
        // The framework runs SetUp once for the whole test, so each case calls it again for a
        // world without the file, faults and pending code of the case before.
        SetUp();
        TextChannel channel;
        bind_channel(channel, counted(FilePath));
        open_for_writing(channel);
        if (c.short_write) {
            // The write accepts 4 of the 10 bytes, so the file ends up with "0123"; the other six
            // are dropped, not tried again.
            model::inject_short_write(model::Op::WriteFile, 1, 4);
        } else {
            model::inject_fault(model::Op::WriteFile, 1, ErrorDiskFull);
        }
        // Ten bytes do not fill the buffer, so the first write, the one set to go wrong, happens
        // in close_channel.
        put_bytes(channel, reinterpret_cast<const std::uint8_t*>("0123456789"),
                  c.bytes);
        close_channel(channel);
        EXPECT_EQ(PendingIoError, c.code) << c.what;
        // The close still goes through.
        EXPECT_EQ(channel.mode, ModeClosed) << c.what;
        EXPECT_EQ(channel.handle, NoHandle) << c.what;
        EXPECT_TRUE(model::open_file_handles().empty()) << c.what;
        EXPECT_EQ(model::file_contents(FilePath), c.file) << c.what;
    }
}

TEST_F(Channel, AFailedRefillLeavesTheCodeAndAnEmptyBuffer) {
    model::add_file(FilePath, "abc\n");
    TextChannel channel;
    bind_channel(channel, counted(FilePath));
    open_for_reading(channel);
    model::inject_fault(model::Op::ReadFile, 1, ErrorReadFault);
    // The test for the end needs a byte and so starts the refill. When that fails it answers true,
    // which ends a reading loop.
    EXPECT_TRUE(at_end_of_file(channel));
    // The read fault is Windows error 30, which the mapping turns into 161.
    EXPECT_EQ(PendingIoError, 161);
    // End and position are both 0, so that nothing left in the buffer can pass for data.
    EXPECT_EQ(channel.buffer_end, 0);
    EXPECT_EQ(channel.buffer_pos, 0);
}

// The file driver's open gives the channel the mode of its direction,
// whatever mode the channel had.
TEST_F(Channel, OpenOsFileSetsTheModeOfItsDirection) {
    model::add_file(FilePath, "x");
    for (const bool reading : {false, true}) {
        TextChannel channel;
        bind_channel(channel, counted(FilePath));
        open_os_file(channel, reading);
        EXPECT_EQ(PendingIoError, 0);
        EXPECT_EQ(channel.mode, reading ? ModeInput : ModeOutput);
        // The handle is closed directly, without the write that close_channel makes, and before
        // the next pass opens the same file.
        close_os_handle(channel.handle);
    }
}

// Opened again for reading, a channel that wrote to a device keeps nothing
// of its writing: where its data ends, it writes nothing to its input.
TEST_F(Channel, ADeviceChannelOpenedAgainForReadingWritesNothing) {
    model::set_std(model::Std::Input, FileTypeChar, "ab");
    model::set_std(model::Std::Output, FileTypeChar);
    TextChannel channel;
    bind_channel(channel, counted(""));
    open_for_writing(channel);
    open_for_reading(channel);
    // The input has no line end, so this call takes "ab" and runs into the end of the data, where
    // the flush hook is run. A hook left over from the writing would write to the input handle at
    // that point.
    read_line_end(channel);
    EXPECT_EQ(PendingIoError, 0);
    const auto writes = model::calls_of(model::Op::WriteFile);
    // Writes to other handles are allowed, since reopening an output channel first writes out its
    // buffer to the output.
    EXPECT_EQ(std::count_if(writes.begin(), writes.end(),
                            [](const model::Call& call) {
                                return call.handle == StdHandles.input;
                            }),
              0);
}

TEST_F(Channel, CharacterDeviceHandlesAreNotClosed) {
    model::set_std(model::Std::Error, FileTypeChar);
    close_os_handle(StdHandles.error);
    EXPECT_EQ(calls_of(model::Op::CloseHandle), 0u);
    // The same handle changes its type between the two calls, and the second call closes it. The
    // type must therefore be asked for at each close and not remembered.
    model::set_std(model::Std::Error, FileTypePipe);
    close_os_handle(StdHandles.error);
    EXPECT_EQ(calls_of(model::Op::CloseHandle), 1u);
}

}  // namespace

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/model/model.h"
#include "runtime/runtime.h"
#include "tests/support/program_state.h"

namespace {

class Lifecycle : public testing::Test {
  protected:
    void SetUp() override { test_support::make_world(); }
};

// The program's module table with entries changed, until the end of the
// test.
class ChangedModules {
  public:
    ChangedModules()
        : saved_(ModuleTable),
          entries_(ModuleTable.entries,
                   ModuleTable.entries + ModuleTable.count) {
        ModuleTable.entries = entries_.data();
    }
    ChangedModules(const ChangedModules&) = delete;
    ChangedModules& operator=(const ChangedModules&) = delete;
    ~ChangedModules() { ModuleTable.entries = saved_.entries; }

    ModuleEntry& operator[](std::size_t index) { return entries_.at(index); }

  private:
    ModuleTableRecord saved_;
    std::vector<ModuleEntry> entries_;
};

TEST_F(Lifecycle, EntryInstallsTheFilterAndResetsTheFpu) {
    // The batch's main routine fails at once: the data file is missing.
    EXPECT_EQ(model::run(program_entry), 2u);
    const auto& calls = model::calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0].op, model::Op::SetExceptionFilter);
    // An interrupt ends the process as the system's default does, from the
    // first statement on.
    EXPECT_EQ(calls[1].op, model::Op::EndProcessOnInterrupt);
    EXPECT_EQ(calls[2].op, model::Op::StackSegment);
    EXPECT_EQ(calls[3].op, model::Op::ResetFpu);
    EXPECT_EQ(calls[3].requested, 0x1332u);
    // The exit path removes the filter before the process exits.
    EXPECT_EQ(calls[calls.size() - 2].op, model::Op::SetExceptionFilter);
    EXPECT_EQ(model::installed_filter(), nullptr);
    EXPECT_EQ(calls.back().op, model::Op::ExitProcess);
}

// Each output channel writes its bytes to its standard handle: a full buffer
// and every line end at once, even when the handle is a disk file, which a
// file channel of its own would write only when full.
TEST_F(Lifecycle, StandardOutputChannelsWriteEveryLineAtItsEnd) {
    struct {
        const char* name;
        TextChannel& channel;
        model::Std stream;
    } cases[] = {
        {"StdOutput", StdOutput, model::Std::Output},
        {"ReportOutput", ReportOutput, model::Std::Output},
        {"StdError", StdError, model::Std::Error},
    };
    for (const auto& c : cases) {
        SetUp();
        model::set_std(model::Std::Output, FileTypeDisk);
        model::set_std(model::Std::Error, FileTypeDisk);
        start_core_services();
        write_string(c.channel, test_support::counted("line"), 0);
        EXPECT_EQ(model::std_output(c.stream), "") << c.name;
        write_line_end(c.channel);
        EXPECT_EQ(model::std_output(c.stream), "line\r\n") << c.name;
        const std::string long_line(300, 'y');
        put_bytes(c.channel,
                  reinterpret_cast<const std::uint8_t*>(long_line.data()),
                  static_cast<std::int32_t>(long_line.size()));
        write_line_end(c.channel);
        EXPECT_EQ(model::std_output(c.stream), "line\r\n" + long_line + "\r\n")
            << c.name;
        EXPECT_EQ(PendingIoError, 0) << c.name;
        // Bound to handles that are open already: nothing is opened.
        EXPECT_TRUE(model::calls_of(model::Op::CreateFile).empty()) << c.name;
    }
}

// StdInput reads the standard input handle; at the end of the data it does
// nothing more with it.
TEST_F(Lifecycle, StdInputReadsTheStandardInputHandle) {
    model::set_std(model::Std::Input, FileTypePipe, "typed\n");
    start_core_services();
    CountedString<255> line{};
    read_string(StdInput, line, 255);
    EXPECT_EQ(test_support::str(line), "typed");
    read_line_end(StdInput);
    read_line_end(StdInput);
    EXPECT_EQ(PendingIoError, 0);
    EXPECT_TRUE(at_end_of_file(StdInput));
    for (const model::Call& call : model::calls_of(model::Op::ReadFile)) {
        EXPECT_EQ(call.handle, model::std_handle(model::Std::Input));
    }
    EXPECT_TRUE(model::calls_of(model::Op::WriteFile).empty());
    EXPECT_TRUE(model::calls_of(model::Op::CreateFile).empty());
    // An input channel takes no output.
    write_line_end(StdInput);
    EXPECT_EQ(PendingIoError, IoNotForOutput);
}

// A standard channel closes as a file channel does: what waits is written,
// the channel is closed, and the handle stays open as long as it is a
// standard one.
TEST_F(Lifecycle, ClosingABoundChannelClosesOnlyAHandleOfItsOwn) {
    model::set_std(model::Std::Output, FileTypeDisk);
    start_core_services();
    write_string(StdOutput, test_support::counted("left"), 0);
    close_channel(StdOutput);
    EXPECT_EQ(model::std_output(model::Std::Output), "left");
    EXPECT_TRUE(model::calls_of(model::Op::CloseHandle).empty());
    write_line_end(StdOutput);
    EXPECT_EQ(PendingIoError, IoNotOpen);

    PendingIoError = 0;
    const OsHandle file =
        os_create_file("G:\\Program\\bound.dat", GenericWrite, FileShareNone,
                       nullptr, CreateAlways, FileAttributeNormal);
    TextChannel channel = {};
    bind_standard_channel(channel, ModeOutput, file);
    write_string(channel, test_support::counted("kept"), 0);
    close_channel(channel);
    EXPECT_EQ(PendingIoError, 0);
    EXPECT_EQ(model::file_contents("G:\\Program\\bound.dat"), "kept");
    const auto closes = model::calls_of(model::Op::CloseHandle);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].handle, file);
}

TEST_F(Lifecycle, HaltAfterStartUpExitsWithoutAReport) {
    EXPECT_EQ(model::run([] {
                  run_module_starts();
                  halt_program(0);
              }),
              0u);
    EXPECT_EQ(model::std_output(model::Std::Output), "");
    EXPECT_EQ(model::run([] {
                  run_module_starts();
                  halt_program(7);
              }),
              7u);
    EXPECT_EQ(model::std_output(model::Std::Output), "");
}

TEST_F(Lifecycle, OsServicesLoadTheLibraryAndTheStopFreesIt) {
    model::run([] {
        run_module_starts();
        end_program();
    });
    const auto loads = model::calls_of(model::Op::LoadLibrary);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].name, "kernel32");
    const auto lookups = model::calls_of(model::Op::GetProcAddress);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].name, "GetDiskFreeSpaceExA");
    EXPECT_EQ(model::calls_of(model::Op::FreeLibrary).size(), 1u);
    EXPECT_EQ(ModuleTable.started, 0);
}

TEST_F(Lifecycle, OldWindowsVersionsLoadNothing) {
    struct {
        bool succeeds;
        std::uint32_t platform;
        std::uint32_t build;
        std::size_t loads;
    } cases[] = {
        {true, VerPlatformWin32Nt, 0, 1},
        {true, VerPlatformWin32Windows, 1000, 1},
        {true, VerPlatformWin32Windows, 999, 0},
        {true, 0, 5000, 0},
        {false, VerPlatformWin32Nt, 2600, 0},
    };
    for (const auto& c : cases) {
        SetUp();
        model::set_version(c.succeeds, c.platform, c.build);
        model::run([] {
            run_module_starts();
            end_program();
        });
        EXPECT_EQ(model::calls_of(model::Op::LoadLibrary).size(), c.loads);
        EXPECT_EQ(model::calls_of(model::Op::FreeLibrary).size(), c.loads);
    }
}

// The reset between tests reaches the OS services module too: a library
// left loaded by one test is not freed by the next.
TEST_F(Lifecycle, AFreshRunTimeHasNoLibraryOfAnEarlierOne) {
    start_os_services();
    ASSERT_EQ(model::calls_of(model::Op::LoadLibrary).size(), 1u);
    SetUp();
    model::set_version(false, VerPlatformWin32Nt, 2600);
    model::run([] {
        run_module_starts();
        end_program();
    });
    EXPECT_TRUE(model::calls_of(model::Op::FreeLibrary).empty());
}

// Modules start in the table's order and stop in the reverse one; a module
// without a start or a stop routine is passed over, and its neighbours still
// run theirs.
TEST_F(Lifecycle, ModulesStartInOrderAndStopInReverseOrder) {
    static std::string log;
    log.clear();
    ChangedModules modules;
    modules[0] = {[] { log += "A"; }, nullptr};
    modules[1] = {nullptr, [] { log += "b"; }};
    modules[2] = {[] { log += "C"; }, [] { log += "c"; }};
    modules[3] = {[] { log += "D"; }, nullptr};
    EXPECT_EQ(model::run([] {
                  run_module_starts();
                  log += "|";
                  end_program();
              }),
              0u);
    EXPECT_EQ(log, "ACD|cb");
    EXPECT_EQ(ModuleTable.started, 0);
}

TEST_F(Lifecycle, AStopRoutineThatEndsTheProgramIsNotRunTwice) {
    // Module 3's stop ends the program a second time (as a failing stop
    // might); the second pass goes on with the modules below it.
    static int stops;
    stops = 0;
    ChangedModules modules;
    modules[2].stop = [] {
        ++stops;
        end_program();
    };
    const std::uint32_t code = model::run([] {
        run_module_starts();
        halt_program(4);
    });
    EXPECT_EQ(code, 4u);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(ModuleTable.started, 0);
}

// A table as module_table makes it has started no module: a first module
// whose start ends the program is not stopped.
TEST_F(Lifecycle, AFreshTableStopsNothingWhenTheFirstStartEndsTheRun) {
    static int stops;
    stops = 0;
    static constexpr ModuleEntry Entries[] = {
        {[] { halt_program(9); }, [] { ++stops; }},
    };
    const ModuleTableRecord saved = ModuleTable;
    ModuleTable = module_table(Entries);
    const std::uint32_t code = model::run([] { run_module_starts(); });
    ModuleTable = saved;
    EXPECT_EQ(code, 9u);
    EXPECT_EQ(stops, 0);
}

TEST_F(Lifecycle, AStartThatEndsTheProgramLeavesLaterModulesOut) {
    ChangedModules modules;
    modules[1].start = [] { halt_program(9); };
    const std::uint32_t code = model::run([] { run_module_starts(); });
    EXPECT_EQ(code, 9u);
    // Module 3 never started, so its library was never loaded nor freed.
    EXPECT_TRUE(model::calls_of(model::Op::LoadLibrary).empty());
    EXPECT_TRUE(model::calls_of(model::Op::FreeLibrary).empty());
}

}  // namespace

#include <gtest/gtest.h>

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

TEST_F(Lifecycle, StandardChannelsAreOpenFileChannelsOnTheStdHandles) {
    start_core_services();
    struct {
        const TextChannel& channel;
        std::int32_t mode;
        std::uint32_t handle;
    } cases[] = {
        {StdInput, ModeInput, model::std_handle(model::Std::Input)},
        {StdOutput, ModeOutput, model::std_handle(model::Std::Output)},
        {ReportOutput, ModeOutput, model::std_handle(model::Std::Output)},
        {StdError, ModeOutput, model::std_handle(model::Std::Error)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.channel.mode, c.mode);
        EXPECT_EQ(c.channel.handle, c.handle);
        EXPECT_EQ(c.channel.close_hook, file_close_hook);
        if (c.mode == ModeInput) {
            EXPECT_EQ(c.channel.transfer_hook, file_read_hook);
            EXPECT_EQ(c.channel.flush_hook, nullptr);
        } else {
            EXPECT_EQ(c.channel.transfer_hook, file_write_hook);
            EXPECT_EQ(c.channel.flush_hook, file_write_hook);
        }
    }
    EXPECT_TRUE(model::calls_of(model::Op::CreateFile).empty());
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

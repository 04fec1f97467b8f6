/*
 * Checks both halves of turning a system exception into a run-time error: exception_filter, which
 * queues the error, and resume_fault, which raises it. The filter tests raise no real exception;
 * they build a FaultPointers by hand and look at the answer, the instruction left in it and the
 * PendingFaults queue. The ResumeFault test fills that queue itself and runs resume_fault inside
 * the model, then reads the exit code, the report and the recorded calls. The queue is global, so
 * a fresh world is made before each use.
 */
#include <gtest/gtest.h>

#include "platform/model/model.h"
#include "runtime/runtime.h"
#include "tests/support/program_state.h"
#include "tests/support/report.h"

namespace {

constexpr std::uint16_t Stack = 0x2B;
// Not zero, because the filter passes on a fault without a frame.
constexpr std::uintptr_t FaultingFrame = 0x7000;
// An address inside a real function, so that os_code_location has program code to work on.
const std::uintptr_t FaultingInstruction =
    reinterpret_cast<std::uintptr_t>(&write_backtrace) + 3;

class FaultFilter : public testing::Test {
  protected:
    void SetUp() override {
        test_support::make_world();
        // The filter takes faults on this stack segment; the "other stack segment" case differs
        // from it by 8.
        StartStackSegment = Stack;
    }

    static FaultPointers fault(std::uint32_t code, std::uint16_t ss = Stack,
                               std::uintptr_t frame = FaultingFrame) {
        return FaultPointers{code, ss, frame, FaultingInstruction};
    }
};

// What the filter should queue for a code. A reset of 1 asks resume_fault to reset the
// floating-point unit first.
struct Row {
    std::uint32_t code;
    std::uint8_t number;
    std::uint8_t reset;
};

class ExceptionTable : public FaultFilter,
                       public testing::WithParamInterface<Row> {};

TEST_P(ExceptionTable, QueuesTheRunTimeErrorAndResumesInResumeFault) {
    FaultPointers pointers = fault(GetParam().code);
    EXPECT_EQ(exception_filter(&pointers), FaultContinueExecution);
    // Execution would continue in resume_fault, so the original address survives only as the
    // entry's location.
    EXPECT_EQ(pointers.instruction,
              reinterpret_cast<std::uintptr_t>(&resume_fault));
    ASSERT_EQ(PendingFaults.count, 1);
    EXPECT_EQ(PendingFaults.entries[0].number, GetParam().number);
    EXPECT_EQ(PendingFaults.entries[0].reset, GetParam().reset);
    EXPECT_EQ(PendingFaults.entries[0].location,
              os_code_location(FaultingInstruction));
}

// Integer and floating-point division by zero (0xC0000094 and 0xC000008E) both give 200, but only
// the second asks for the reset.
INSTANTIATE_TEST_SUITE_P(
    Table, ExceptionTable,
    testing::Values(Row{0x80000004, 217, 0}, Row{0xC0000005, 216, 0},
                    Row{0xC0000006, 217, 0}, Row{0xC000001D, 217, 0},
                    Row{0xC000008C, 201, 0}, Row{0xC000008D, 216, 1},
                    Row{0xC000008E, 200, 1}, Row{0xC0000090, 207, 1},
                    Row{0xC0000091, 205, 1}, Row{0xC0000092, 207, 1},
                    Row{0xC0000093, 206, 1}, Row{0xC0000094, 200, 0},
                    Row{0xC0000095, 215, 0}, Row{0xC0000096, 217, 0},
                    Row{0xC00000FD, 202, 0}));

// The last two cases use codes that the table accepts, so the segment or the frame alone causes
// the refusal.
TEST_F(FaultFilter, PassesOnWhatItCannotTurnIntoARunTimeError) {
    struct {
        const char* what;
        FaultPointers pointers;
    } cases[] = {
        {"inexact result", fault(0xC000008F)},
        {"breakpoint", fault(0x80000003)},
        {"other stack segment", fault(0xC0000094, Stack + 8)},
        {"no frame", fault(0xC0000005, Stack, 0)},
    };
    for (auto& c : cases) {
        EXPECT_EQ(exception_filter(&c.pointers), FaultContinueSearch) << c.what;
        EXPECT_EQ(c.pointers.instruction, FaultingInstruction) << c.what;
        EXPECT_EQ(PendingFaults.count, 0) << c.what;
    }
}

// The queue holds 16 entries; one more must leave the count as it is.
TEST_F(FaultFilter, TheSeventeenthPendingFaultIsPassedOn) {
    constexpr int Held = 16;
    for (int i = 0; i < Held; ++i) {
        FaultPointers pointers = fault(0xC0000094);
        ASSERT_EQ(exception_filter(&pointers), FaultContinueExecution) << i;
    }
    FaultPointers pointers = fault(0xC0000094);
    EXPECT_EQ(exception_filter(&pointers), FaultContinueSearch);
    EXPECT_EQ(PendingFaults.count, Held);
}

// resume_fault raises the newest pending fault, with the floating-point
// reset when its row asks for it.
std::uint32_t resume_with(std::uint8_t number, std::uint8_t reset) {
    test_support::make_world();
    // An older entry that must stay untouched: raising it would report 99 at 0x1111.
    PendingFaults.entries[0] = {0x1111, 99, 0};
    PendingFaults.entries[1] = {0x2222, number, reset};
    PendingFaults.count = 2;
    return model::run([] {
        start_core_services();
        resume_fault();
    });
}

TEST(ResumeFault, RaisesTheNewestPendingFault) {
    EXPECT_EQ(resume_with(200, 1), 200u);
    // Only the raised entry is taken off, so the count goes from 2 to 1.
    EXPECT_EQ(PendingFaults.count, 1);
    const auto report =
        test_support::parse_report(model::std_output(model::Std::Output));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->number, 200u);
    EXPECT_EQ(report->location, 0x2222u);
    const auto resets = model::calls_of(model::Op::ResetFpu);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].requested, FpuControlWord);

    EXPECT_EQ(resume_with(200, 0), 200u);
    EXPECT_TRUE(model::calls_of(model::Op::ResetFpu).empty());

    // The only one pending.
    test_support::make_world();
    PendingFaults.entries[0] = {0x3333, 216, 0};
    PendingFaults.count = 1;
    EXPECT_EQ(model::run([] {
                  start_core_services();
                  resume_fault();
              }),
              216u);
    EXPECT_EQ(PendingFaults.count, 0);
}

}  // namespace

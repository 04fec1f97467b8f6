// Every platform call of every run of the shared table, failed in turn: once,
// from then on, and (for writes) cut short. A run with a fault either ends
// as the clean run of its row did, or with an error that the failed calls
// give; what reached the files is as the clean run left it up to that
// point.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/model/model.h"
#include "tests/support/batch_run_model.h"
#include "tests/support/batch_runs.h"
#include "tests/support/program_state.h"
#include "tests/support/report.h"
#include "textio/text_channel.h"

namespace {

using test_support::BatchRun;
using test_support::RunResult;

std::uint32_t mapped(OsError error) {
    PendingIoError = 0;
    map_os_error(error);
    const std::uint16_t code = PendingIoError;
    PendingIoError = 0;
    return code;
}

bool is_write_to(const model::Call& call, model::Std which) {
    return call.op == model::Op::WriteFile &&
           call.handle == model::std_handle(which);
}

bool fell_short(const model::Call& call) {
    return call.failed || (call.op == model::Op::WriteFile &&
                           call.transferred < call.requested);
}

// A call on the way to standard output: the fetch of its handle, or a
// write to it.
bool on_output(const model::Call& call) {
    return is_write_to(call, model::Std::Output) ||
           (call.op == model::Op::GetStdHandle &&
            call.requested == StdOutputHandle);
}

// The codes a fault in this call can end the run with: none on the way to
// standard output, where only a report goes (it is lost, not its code); a
// failed write where the run writes through the call (a non-empty buffer, or
// the handle of standard error); else its error as the run-time maps it.
std::set<std::uint32_t> codes_of(const model::Call& call) {
    if (on_output(call)) {
        return {};
    }
    const bool written =
        (call.op == model::Op::WriteFile && call.requested > 0) ||
        (call.op == model::Op::GetStdHandle &&
         call.requested == StdErrorHandle);
    if (written) {
        return {IoShortWrite};
    }
    return {mapped(call.error)};
}

// A fault met standard output: its handle could not be had, or a write to
// it fell short.
bool output_met_a_fault() {
    for (const model::Call& call : model::calls()) {
        if (on_output(call) && fell_short(call)) {
            return true;
        }
    }
    return false;
}

// The bytes the run's writes moved into the results file, or nullopt when
// the run never created that file.
std::optional<std::size_t> written_to_results() {
    std::optional<std::size_t> total;
    OsHandle handle = InvalidHandleValue;
    for (const model::Call& call : model::calls()) {
        if (call.op == model::Op::CreateFile && !call.failed &&
            call.name == test_support::ResultsPath) {
            handle = call.handle;
            total = 0;
        }
        if (call.op == model::Op::WriteFile && call.handle == handle) {
            *total += call.transferred;
        }
    }
    return total;
}

bool begins_with(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// The results file holds what it held before the run until the run creates
// it, then the start of what the clean run wrote, as much as the writes
// moved.
testing::AssertionResult results_kept(const BatchRun& run,
                                      const RunResult& clean,
                                      const RunResult& faulted) {
    const std::optional<std::size_t> written = written_to_results();
    const std::optional<std::string> expected =
        written ? clean.results.value_or("").substr(0, *written)
                : run.drive.results;
    if (faulted.results != expected) {
        return testing::AssertionFailure()
               << "the results file holds "
               << testing::PrintToString(faulted.results) << ", not "
               << testing::PrintToString(expected);
    }
    return testing::AssertionSuccess();
}

// The faulted run ends as the clean one did (its report cut short when the
// fault met standard output), or with one of `codes`: that error's report,
// as far as standard output takes it.
testing::AssertionResult ends_as_clean_or_with(
    const BatchRun& run, const RunResult& clean, const RunResult& faulted,
    const std::set<std::uint32_t>& codes) {
    const bool output_faulted = output_met_a_fault();
    if (!begins_with(clean.std_error, faulted.std_error)) {
        return testing::AssertionFailure()
               << "standard error holds "
               << testing::PrintToString(faulted.std_error);
    }
    if (faulted.exit_code == clean.exit_code &&
        faulted.std_error == clean.std_error &&
        (faulted.std_output == clean.std_output ||
         (output_faulted &&
          begins_with(clean.std_output, faulted.std_output)))) {
        return results_kept(run, clean, faulted);
    }
    if (codes.count(faulted.exit_code) == 0) {
        return testing::AssertionFailure()
               << "exit " << faulted.exit_code << " with standard output "
               << testing::PrintToString(faulted.std_output);
    }
    const std::string start =
        "Runtime error " + std::to_string(faulted.exit_code) + " at 0x";
    const std::optional<test_support::Report> report =
        test_support::parse_report(faulted.std_output);
    const bool reported = report && report->number == faulted.exit_code;
    const bool cut = output_faulted && (faulted.std_output.empty() ||
                                        begins_with(faulted.std_output, start));
    if (!reported && !cut) {
        return testing::AssertionFailure()
               << "exit " << faulted.exit_code << " without its report: "
               << testing::PrintToString(faulted.std_output);
    }
    return results_kept(run, clean, faulted);
}

// Each failed call that the sweep's faults met failed with its kind's
// realistic error.
testing::AssertionResult failed_as_armed(std::size_t first, std::size_t last) {
    const std::vector<model::Call>& calls = model::calls();
    for (std::size_t n = first; n <= last && n <= calls.size(); ++n) {
        const model::Call& call = calls[n - 1];
        const model::OpInfo& info = model::op_info(call.op);
        if (info.can_fail &&
            (!call.failed || call.error != info.realistic_error)) {
            return testing::AssertionFailure()
                   << "call " << n << " (" << info.name << ") did not fail";
        }
    }
    return testing::AssertionSuccess();
}

class FaultSweep : public testing::TestWithParam<BatchRun> {
  protected:
    void SetUp() override {
        test_support::arrange_in_model(GetParam());
        clean_ = test_support::run_program();
        clean_calls_ = model::calls();
        ASSERT_EQ(clean_.exit_code,
                  static_cast<std::uint32_t>(GetParam().exit_code));
    }

    // The row again, with the faults that `arm` sets.
    static RunResult run_with(const std::function<void()>& arm) {
        test_support::arrange_in_model(GetParam());
        arm();
        return test_support::run_program();
    }

    RunResult clean_;
    std::vector<model::Call> clean_calls_;
};

// A fault at call 1, 2, 3, ... until a run makes fewer calls than that,
// and so meets no fault.
TEST_P(FaultSweep, EveryFailedCallEndsAsTheRowSaysOrWithItsCode) {
    const BatchRun& run = GetParam();
    for (std::size_t n = 1;; ++n) {
        const RunResult faulted = run_with([n] {
            model::inject_fault(model::Op::Any, n, model::RealisticError);
        });
        if (model::calls().size() < n) {
            EXPECT_EQ(n, clean_calls_.size() + 1);
            EXPECT_TRUE(ends_as_clean_or_with(run, clean_, faulted, {}));
            break;
        }
        const model::Call failed = model::calls()[n - 1];
        SCOPED_TRACE("call " + std::to_string(n) + ", " +
                     model::op_name(failed.op));
        ASSERT_TRUE(failed_as_armed(n, n));
        EXPECT_TRUE(ends_as_clean_or_with(
            run, clean_, faulted,
            failed.failed ? codes_of(failed) : std::set<std::uint32_t>{}));
    }
}

TEST_P(FaultSweep, EveryWriteCutShortEndsAsTheRowSaysOrWithAShortWrite) {
    const BatchRun& run = GetParam();
    for (std::size_t n = 1; n <= clean_calls_.size(); ++n) {
        const model::Call& call = clean_calls_[n - 1];
        if (call.op != model::Op::WriteFile || call.requested == 0) {
            continue;
        }
        SCOPED_TRACE("write " + std::to_string(n));
        const RunResult faulted = run_with([&] {
            model::inject_short_write(model::Op::Any, n, call.requested - 1);
        });
        EXPECT_EQ(model::calls()[n - 1].transferred, call.requested - 1);
        EXPECT_TRUE(
            ends_as_clean_or_with(run, clean_, faulted, {IoShortWrite}));
    }
}

// Every call from the nth on fails: the run ends with an error that one of
// them gives, or as the clean run did where none of them mattered.
TEST_P(FaultSweep, CallsFailedFromThenOnEndAsTheRowSaysOrWithTheirCodes) {
    const BatchRun& run = GetParam();
    for (std::size_t n = 1;; ++n) {
        const RunResult faulted = run_with([n] {
            model::inject_fault(model::Op::Any, n, model::RealisticError,
                                model::Fails::FromThenOn);
        });
        if (model::calls().size() < n) {
            EXPECT_EQ(n, clean_calls_.size() + 1);
            break;
        }
        SCOPED_TRACE("from call " + std::to_string(n));
        ASSERT_TRUE(failed_as_armed(n, model::calls().size()));
        std::set<std::uint32_t> codes;
        for (std::size_t m = n; m <= model::calls().size(); ++m) {
            const model::Call& call = model::calls()[m - 1];
            if (call.failed) {
                codes.merge(codes_of(call));
            }
        }
        EXPECT_TRUE(ends_as_clean_or_with(run, clean_, faulted, codes));
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultSweep,
                         testing::ValuesIn(test_support::BatchRuns),
                         test_support::run_name);

// Over the whole table the sweep fails every kind of call that the runs make
// to files and standard handles.
TEST(FaultSweepReach, EveryKindOfFileCallIsFailed) {
    std::set<model::Op> made;
    for (const BatchRun& run : test_support::BatchRuns) {
        test_support::arrange_in_model(run);
        test_support::run_program();
        for (const model::Call& call : model::calls()) {
            if (model::op_info(call.op).can_fail) {
                made.insert(call.op);
            }
        }
    }
    for (model::Op op : {model::Op::CreateFile, model::Op::ReadFile,
                         model::Op::WriteFile, model::Op::CloseHandle,
                         model::Op::GetFileType, model::Op::GetStdHandle}) {
        EXPECT_TRUE(made.count(op)) << model::op_name(op);
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/model/model.h"
#include "tests/support/program_state.h"
#include "tests/support/report.h"
#include "textio/text_channel.h"

namespace {

// Data whose results file needs a few lines, and a clean run to compare with.
const std::string Data = "1 1\r\n2 3\r\n-4 5\r\n$10 %11\r\n100000 100000\r\n";

void arrange() {
    test_support::make_world(Data);
    model::set_std(model::Std::Input, FileTypeChar, "\r\n");
}

std::uint16_t mapped(OsError error) {
    PendingIoError = 0;
    map_os_error(error);
    const std::uint16_t code = PendingIoError;
    PendingIoError = 0;
    return code;
}

// What the results file received: the bytes of every write that reached it.
std::size_t bytes_written_to_results() {
    std::size_t total = 0;
    OsHandle results = InvalidHandleValue;
    for (const auto& call : model::calls()) {
        if (call.op == model::Op::CreateFile && !call.failed &&
            call.name == test_support::ResultsPath) {
            results = call.handle;
        }
        if (call.op == model::Op::WriteFile && call.handle == results) {
            total += call.transferred;
        }
    }
    return total;
}

void check_run(const std::string& what, const model::Call& failed_call,
               std::uint16_t expected_code,
               const test_support::RunResult& clean) {
    const auto run = test_support::run_program();
    if (run.exit_code == 0) {
        EXPECT_EQ(run.std_output, "") << what;
        EXPECT_EQ(run.results, clean.results) << what;
        return;
    }
    EXPECT_EQ(run.exit_code, expected_code)
        << what << " (" << model::op_name(failed_call.op) << ")";
    const auto report = test_support::parse_report(run.std_output);
    ASSERT_TRUE(report) << what << ": " << run.std_output;
    EXPECT_EQ(report->number, run.exit_code) << what;
    if (run.results) {
        EXPECT_EQ(run.results->size(), bytes_written_to_results()) << what;
        EXPECT_EQ(*run.results, clean.results->substr(0, run.results->size()))
            << what;
    }
}

TEST(FaultSweep, EveryFailedCallEndsNormallyOrWithItsCode) {
    arrange();
    const auto clean = test_support::run_program();
    ASSERT_EQ(clean.exit_code, 0u);
    ASSERT_TRUE(clean.results);
    // A copy: every later run starts a new log.
    const std::vector<model::Call> clean_calls =  // NOLINT(performance-*)
        model::calls();

    std::set<model::Op> failed_ops;
    for (std::size_t n = 1; n <= clean_calls.size(); ++n) {
        const model::Call& call = clean_calls[n - 1];
        const std::string what = "call " + std::to_string(n);
        const model::OpInfo& op = model::op_info(call.op);
        if (op.can_fail) {
            arrange();
            model::inject_fault(model::Op::Any, n, op.realistic_error);
            // A failed write of a non-empty buffer is reported as short.
            const bool short_report =
                call.op == model::Op::WriteFile && call.requested > 0;
            check_run(what, call,
                      short_report ? IoShortWrite : mapped(op.realistic_error),
                      clean);
            failed_ops.insert(call.op);
        }
        if (call.op == model::Op::WriteFile && call.requested > 0) {
            arrange();
            model::inject_short_write(model::Op::Any, n, call.requested - 1);
            check_run(what + " short", call, IoShortWrite, clean);
        }
    }
    // A run with a fault armed past the last call meets no fault at all.
    arrange();
    model::inject_fault(model::Op::Any, clean_calls.size() + 1,
                        ErrorGenFailure);
    const auto last = test_support::run_program();
    EXPECT_EQ(last.exit_code, 0u);
    EXPECT_EQ(last.results, clean.results);
    // The sweep reached every kind of call the run makes to files.
    for (model::Op op : {model::Op::CreateFile, model::Op::ReadFile,
                         model::Op::WriteFile, model::Op::CloseHandle,
                         model::Op::GetFileType, model::Op::GetStdHandle}) {
        EXPECT_TRUE(failed_ops.count(op)) << model::op_name(op);
    }
}

}  // namespace

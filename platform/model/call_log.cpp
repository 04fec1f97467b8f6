// The call log, fault injection and the last error.
#include <cstdio>
#include <cstdlib>

#include "platform/model/model_internal.h"

namespace model {

// The live log, not a copy: the next modelled call appends to it and may move its entries, so keep
// no reference to one across calls.
const std::vector<Call>& calls() {
    return detail::world().log;
}

std::vector<Call> calls_of(Op op) {
    std::vector<Call> result;
    for (const Call& call : detail::world().log) {
        if (call.op == op) {
            result.push_back(call);
        }
    }
    return result;
}

// nth is compared with the running totals kept by start_call, not counted from the injection:
// after two writes, nth 3 hits the next write.
void inject_fault(Op op, std::size_t nth, OsError error, Fails fails) {
    if (nth == 0) {
        detail::misuse("inject_fault counts calls from 1");
    }
    detail::world().faults.push_back({op, nth, fails, error, false, 0});
}

// With Op::Any, nth counts calls of every kind, but only a WriteFile can be cut short.
void inject_short_write(Op op, std::size_t nth, std::uint32_t written) {
    if (nth == 0) {
        detail::misuse("inject_short_write counts calls from 1");
    }
    detail::world().faults.push_back({op, nth, Fails::Once, 0, true, written});
}

namespace detail {

namespace {

// Whether the fault counts this call, the nth of its kind and the nth_any
// of all, among the calls it applies to.
bool applies(const Fault& fault, Op op, std::size_t nth, std::size_t nth_any) {
    if (fault.op != Op::Any && fault.op != op) {
        return false;
    }
    const std::size_t counted = fault.op == Op::Any ? nth_any : nth;
    return fault.fails == Fails::FromThenOn ? counted >= fault.nth
                                            : counted == fault.nth;
}

}  // namespace

// Counts and logs the call before looking for a fault, so a failing call is in the log too. The
// fault is only reported in the result; the entry and the last error change in fail_call.
CallStart start_call(Op op, OsHandle handle, std::uint32_t requested,
                     std::string_view name) {
    World& w = world();
    ++w.any_count;
    const std::size_t nth_of_op = ++w.op_counts[static_cast<std::size_t>(op)];
    CallStart call{w.log.size(), false, 0, false, 0};
    w.log.push_back(
        Call{op, handle, requested, 0, false, 0, std::string(name)});
    // Faults are tried in the order they were injected. The first that takes effect ends the
    // search, while a short write that meets another kind of call is passed over.
    for (const Fault& fault : w.faults) {
        if (!applies(fault, op, nth_of_op, w.any_count)) {
            continue;
        }
        if (fault.short_write && op == Op::WriteFile) {
            call.short_write = true;
            call.written = fault.written;
            break;
        }
        if (!fault.short_write) {
            // A call that cannot fail goes through normally, yet the fault still ends the search.
            if (op_info(op).can_fail) {
                call.faulted = true;
                call.error = fault.error != RealisticError
                                 ? fault.error
                                 : op_info(op).realistic_error;
            }
            break;
        }
    }
    return call;
}

// Looked up by index because a later call can move the log's entries; the reference holds only
// until the next start_call.
Call& call_entry(const CallStart& call) {
    return world().log[call.index];
}

void fail_call(const CallStart& call, OsError error) {
    Call& entry = call_entry(call);
    entry.failed = true;
    entry.error = error;
    world().last_error = error;
}

void misuse(const char* what, std::string_view detail) {
    std::fprintf(stderr, "platform model: %s%s%.*s\n", what,
                 detail.empty() ? "" : ": ", static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

}  // namespace detail

}  // namespace model

// Reading the error is itself a logged call and advances the Op::Any count. Its entry carries the
// error without being marked failed, and the last error stays as it was.
OsError os_get_last_error() {
    const model::detail::CallStart call =
        model::detail::start_call(model::Op::GetLastError);
    const OsError error = model::detail::world().last_error;
    model::detail::call_entry(call).error = error;
    return error;
}

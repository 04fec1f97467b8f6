// The call log, fault injection and the last error.
#include <cstdio>
#include <cstdlib>

#include "platform/model/model_internal.h"

namespace model {

namespace {

// The calls that report failure in their result; the rest log an armed fault
// that hits them as not failed.
bool can_fail(Op op) {
    switch (op) {
        case Op::CreateFile:
        case Op::ReadFile:
        case Op::WriteFile:
        case Op::CloseHandle:
        case Op::GetFileType:
        case Op::GetStdHandle:
        case Op::GetVersion:
        case Op::LoadLibrary:
        case Op::GetProcAddress:
        case Op::FreeLibrary:
        case Op::GetConsoleScreenBufferInfo:
        case Op::WriteConsoleOutput:
        case Op::SetConsoleCursorPosition:
        case Op::ScrollConsoleScreenBuffer:
        case Op::GetNumberOfConsoleInputEvents:
        case Op::ReadConsoleInput:
            return true;
        default:
            return false;
    }
}

}  // namespace

const char* op_name(Op op) {
    switch (op) {
        case Op::Any:
            return "Any";
        case Op::CreateFile:
            return "CreateFile";
        case Op::ReadFile:
            return "ReadFile";
        case Op::WriteFile:
            return "WriteFile";
        case Op::CloseHandle:
            return "CloseHandle";
        case Op::GetFileType:
            return "GetFileType";
        case Op::GetLastError:
            return "GetLastError";
        case Op::GetStdHandle:
            return "GetStdHandle";
        case Op::ExitProcess:
            return "ExitProcess";
        case Op::EndProcessOnInterrupt:
            return "EndProcessOnInterrupt";
        case Op::GetVersion:
            return "GetVersion";
        case Op::LoadLibrary:
            return "LoadLibrary";
        case Op::GetProcAddress:
            return "GetProcAddress";
        case Op::FreeLibrary:
            return "FreeLibrary";
        case Op::SetExceptionFilter:
            return "SetExceptionFilter";
        case Op::StackSegment:
            return "StackSegment";
        case Op::ResetFpu:
            return "ResetFpu";
        case Op::CodeLocation:
            return "CodeLocation";
        case Op::GetConsoleScreenBufferInfo:
            return "GetConsoleScreenBufferInfo";
        case Op::WriteConsoleOutput:
            return "WriteConsoleOutput";
        case Op::SetConsoleCursorPosition:
            return "SetConsoleCursorPosition";
        case Op::ScrollConsoleScreenBuffer:
            return "ScrollConsoleScreenBuffer";
        case Op::GetNumberOfConsoleInputEvents:
            return "GetNumberOfConsoleInputEvents";
        case Op::ReadConsoleInput:
            return "ReadConsoleInput";
        case Op::PauseForInput:
            return "PauseForInput";
    }
    return "?";
}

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

void inject_fault(Op op, std::size_t nth, OsError error) {
    if (nth == 0) {
        detail::misuse("inject_fault counts calls from 1");
    }
    detail::world().faults.push_back({op, nth, error, false, 0});
}

void inject_short_write(Op op, std::size_t nth, std::uint32_t written) {
    if (nth == 0) {
        detail::misuse("inject_short_write counts calls from 1");
    }
    detail::world().faults.push_back({op, nth, 0, true, written});
}

namespace detail {

CallStart start_call(Op op, OsHandle handle, std::uint32_t requested,
                     std::string_view name) {
    World& w = world();
    ++w.any_count;
    const std::size_t nth_of_op = ++w.op_counts[static_cast<std::size_t>(op)];
    CallStart call{w.log.size(), false, 0, false, 0};
    w.log.push_back(
        Call{op, handle, requested, 0, false, 0, std::string(name)});
    for (const Fault& fault : w.faults) {
        const bool hits = (fault.op == Op::Any && fault.nth == w.any_count) ||
                          (fault.op == op && fault.nth == nth_of_op);
        if (!hits) {
            continue;
        }
        if (fault.short_write && op == Op::WriteFile) {
            call.short_write = true;
            call.written = fault.written;
            break;
        }
        if (!fault.short_write) {
            // A call that cannot fail swallows the fault unseen.
            if (can_fail(op)) {
                call.faulted = true;
                call.error = fault.error;
            }
            break;
        }
    }
    return call;
}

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

OsError os_get_last_error() {
    const model::detail::CallStart call =
        model::detail::start_call(model::Op::GetLastError);
    const OsError error = model::detail::world().last_error;
    model::detail::call_entry(call).error = error;
    return error;
}

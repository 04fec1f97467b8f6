// Process exit as a jump back into model::run, so a test gets the exit code.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "platform/model/model_internal.h"

namespace {

std::jmp_buf ExitJump;
constinit bool Running = false;
constinit std::uint32_t ExitCode = 0;

}  // namespace

namespace model {

std::uint32_t run(void (*entry)()) {
    if (Running) {
        detail::misuse("model::run does not nest");
    }
    Running = true;
    // The code between here and os_exit_process has no destructors to skip.
    if (setjmp(ExitJump) == 0) {
        entry();
        Running = false;
        detail::misuse("the entry given to model::run returned");
    }
    Running = false;
    return ExitCode;
}

namespace detail {

bool running() {
    return Running;
}

void end_run(std::uint32_t exit_code) {
    if (!Running) {
        misuse("end_run outside model::run");
    }
    ExitCode = exit_code;
    std::longjmp(ExitJump, 1);
}

}  // namespace detail

}  // namespace model

void os_exit_process(std::uint32_t exit_code) {
    model::detail::start_call(model::Op::ExitProcess, 0, exit_code);
    if (!Running) {
        std::fprintf(stderr,
                     "platform model: os_exit_process(%u) called outside "
                     "model::run\n",
                     static_cast<unsigned>(exit_code));
        std::abort();
    }
    model::detail::end_run(exit_code);
}

// Faults planted in the POSIX backend's call table, in the test's own
// process. Each call of a planted entry takes the next step of its plan: go
// through; fail with an errno; give a result of the test's choice; move
// fewer bytes; go through and then fail (a close that frees the descriptor
// and reports an error); or take no descriptor from a limit on. A step is
// taken once, a number of times or from then on; once the plan is used up
// the calls go through to the kernel again. An entry may also be given a
// stand-in of the test's own (a fake terminal's, say); a plan laid on it
// then goes through to the stand-in instead of the kernel. The table is the
// real one again when the CallFaults goes.
//
//     CallFaults faults;
//     faults.plan<&SystemCalls::write>({fail(EINTR), shorten(1)});
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/posix/system_calls.h"

namespace test_support {

// A step's count of calls that makes it hold for every call after it too.
inline constexpr int FromThenOn = -1;
// More calls of one planted entry than any case makes.
inline constexpr int RunawayCalls = 10000;

struct CallStep {
    enum class Kind {
        Pass,       // the real call
        Fail,       // -1, with errno `value`
        Give,       // `value`, without the real call; errno as it was
        Shorten,    // the real call, asked to move at most `value` bytes
        Limit,      // the real call, whose descriptor must lie below `value`:
                    // one at or above it is closed again, and the call fails
                    // with EMFILE, as at a descriptor limit
        FailAfter,  // the real call, then -1 with errno `value`, as Linux's
                    // close after EINTR or EIO: the descriptor is free
    };
    Kind kind;
    long value;
    int times;  // calls this step takes, or FromThenOn
};

inline CallStep pass(int times = 1) {
    return {CallStep::Kind::Pass, 0, times};
}
inline CallStep fail(int error, int times = 1) {
    return {CallStep::Kind::Fail, error, times};
}
inline CallStep give(long result, int times = 1) {
    return {CallStep::Kind::Give, result, times};
}
inline CallStep shorten(std::size_t most, int times = 1) {
    return {CallStep::Kind::Shorten, static_cast<long>(most), times};
}
inline CallStep limit(int first_refused, int times = FromThenOn) {
    return {CallStep::Kind::Limit, first_refused, times};
}
inline CallStep fail_after(int error, int times = 1) {
    return {CallStep::Kind::FailAfter, error, times};
}

// The lowest descriptor that the process has free.
inline int lowest_free_descriptor() {
    int descriptor = 0;
    while (RealCalls.fcntl(descriptor, F_GETFD, 0) != -1) {
        ++descriptor;
    }
    return descriptor;
}

// While it lives, the descriptors above the standard three that the process
// has open (those the test runner left it, say) are parked far above them,
// so that the next descriptors the kernel gives are 3, 4, ... as in a
// process that has only the standard three.
class OnlyStandardDescriptors {
  public:
    OnlyStandardDescriptors() {
        for (const auto& entry :
             std::filesystem::directory_iterator("/proc/self/fd")) {
            const int descriptor = std::stoi(entry.path().filename());
            if (descriptor > 2 && descriptor < Parking) {
                open_.push_back(descriptor);
            }
        }
        for (const int descriptor : open_) {
            const int flags = RealCalls.fcntl(descriptor, F_GETFD, 0);
            const int parked =
                RealCalls.fcntl(descriptor, F_DUPFD_CLOEXEC, Parking);
            if (flags == -1 || parked == -1) {
                continue;  // the listing's own, closed again
            }
            parked_.push_back({descriptor, parked, flags});
            RealCalls.close(descriptor);
        }
    }
    ~OnlyStandardDescriptors() {
        for (const Parked& parked : parked_) {
            dup2(parked.parked, parked.descriptor);
            RealCalls.fcntl(parked.descriptor, F_SETFD, parked.flags);
            RealCalls.close(parked.parked);
        }
    }
    OnlyStandardDescriptors(const OnlyStandardDescriptors&) = delete;
    OnlyStandardDescriptors& operator=(const OnlyStandardDescriptors&) = delete;

  private:
    static constexpr int Parking = 512;
    struct Parked {
        int descriptor;
        int parked;
        int flags;
    };
    std::vector<int> open_;
    std::vector<Parked> parked_;
};

template <auto Entry>
struct PlantedCall;

// The entry that stands in for one call: its plan and its count of calls.
template <typename Result, typename... Arguments,
          Result (*SystemCalls::*Entry)(Arguments...)>
struct PlantedCall<Entry> {
    static inline std::deque<CallStep> steps;
    static inline int calls = 0;
    // What a step that goes through calls: the entry as the plan found it,
    // or the kernel's.
    static inline Result (*under)(Arguments...) = nullptr;

    static Result call(Arguments... arguments) {
        ++calls;
        Result (*const real)(Arguments...) =
            under != nullptr ? under : RealCalls.*Entry;
        if (calls > RunawayCalls) {
            // A retry that never ends fails the test instead of hanging
            // it: the call goes through with errno cleared, which ends a
            // loop that retries a failure or an EINTR.
            if (calls == RunawayCalls + 1) {
                ADD_FAILURE() << "a call retried without end";
            }
            errno = 0;
            return real(arguments...);
        }
        if (steps.empty()) {
            return real(arguments...);
        }
        const CallStep step = steps.front();
        if (step.times != FromThenOn && --steps.front().times <= 0) {
            steps.pop_front();
        }
        switch (step.kind) {
            case CallStep::Kind::Fail:
                errno = static_cast<int>(step.value);
                return static_cast<Result>(-1);
            case CallStep::Kind::Give:
                return static_cast<Result>(step.value);
            case CallStep::Kind::Shorten:
                return shortened(real, static_cast<std::size_t>(step.value),
                                 arguments...);
            case CallStep::Kind::Limit:
                return limited(real(arguments...), step.value);
            case CallStep::Kind::FailAfter:
                real(arguments...);
                errno = static_cast<int>(step.value);
                return static_cast<Result>(-1);
            case CallStep::Kind::Pass:
                break;
        }
        return real(arguments...);
    }

    // A call that moves bytes takes their count last.
    static Result shortened(Result (*real)(Arguments...), std::size_t most,
                            Arguments... arguments) {
        std::tuple<Arguments...> shorter(arguments...);
        auto& count = std::get<sizeof...(Arguments) - 1>(shorter);
        if constexpr (std::is_same_v<std::remove_reference_t<decltype(count)>,
                                     std::size_t>) {
            count = std::min(count, most);
        } else {
            ADD_FAILURE() << "a call that moves no bytes cannot be shortened";
        }
        return std::apply(real, shorter);
    }

    static Result limited(Result descriptor, long first_refused) {
        if (descriptor >= first_refused) {
            RealCalls.close(static_cast<int>(descriptor));
            errno = EMFILE;
            return static_cast<Result>(-1);
        }
        return descriptor;
    }

    static void reset() {
        steps.clear();
        calls = 0;
        under = nullptr;
    }
};

class CallFaults {
  public:
    CallFaults() = default;
    ~CallFaults() {
        Kernel = RealCalls;
        for (void (*reset)() : resets_) {
            reset();
        }
    }
    CallFaults(const CallFaults&) = delete;
    CallFaults& operator=(const CallFaults&) = delete;

    // From now on the entry's calls take these steps, then go through; its
    // count of calls starts again.
    template <auto Entry>
    CallFaults& plan(std::initializer_list<CallStep> steps) {
        return plan<Entry>(std::vector<CallStep>(steps));
    }
    template <auto Entry>
    CallFaults& plan(const std::vector<CallStep>& steps) {
        using Planted = PlantedCall<Entry>;
        auto* const found = Kernel.*Entry;
        const bool planted_before = found == &Planted::call;
        auto* const under = planted_before ? Planted::under : found;
        Planted::reset();
        Planted::under = under;
        Planted::steps.assign(steps.begin(), steps.end());
        Kernel.*Entry = &Planted::call;
        resets_.push_back(&Planted::reset);
        return *this;
    }

    // From now on the entry's calls go to `function`, also those that a
    // plan laid on it later lets through.
    template <auto Entry, typename Function>
    CallFaults& stand_in(Function function) {
        Kernel.*Entry = function;
        return *this;
    }

    // The entry's calls since it was planted.
    template <auto Entry>
    static int calls() {
        return PlantedCall<Entry>::calls;
    }

  private:
    std::vector<void (*)()> resets_;
};

}  // namespace test_support

// Pieces that the tests' process runners share: the child's environment,
// argument vectors for exec, and deadlines.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

extern "C" char** environ;

namespace test_support {

inline std::string variable_name(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// This process's environment with NAME=VALUE overrides in place; of two
// overrides of one variable the later counts. Built before a fork, so that
// the child only has to exec.
inline std::vector<std::string> with_overrides(
    const std::vector<std::string>& overrides) {
    const auto overridden_after = [&overrides](const std::string& name,
                                               std::size_t from) {
        for (std::size_t i = from; i < overrides.size(); ++i) {
            if (variable_name(overrides[i]) == name) {
                return true;
            }
        }
        return false;
    };
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!overridden_after(variable_name(*entry), 0)) {
            merged.emplace_back(*entry);
        }
    }
    for (std::size_t i = 0; i < overrides.size(); ++i) {
        if (!overridden_after(variable_name(overrides[i]), i + 1)) {
            merged.push_back(overrides[i]);
        }
    }
    return merged;
}

// A null-terminated vector for exec; the texts must outlive it.
inline std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Milliseconds until the deadline, 0 once it has passed.
inline int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace test_support

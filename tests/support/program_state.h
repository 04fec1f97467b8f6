// Helpers for tests that run the program, or parts of the run-time, over the
// in-memory platform within one test process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/counted_string.h"
#include "tests/support/file_names.h"

namespace test_support {

// Puts every static of the run-time and the batch back to its load-time
// value, as a fresh process would have it.
void reset_program_state();

// A console whose screen buffer is standard output. Standard input is no
// console, so the final wait reads it as a file and ends at its end.
void add_console();

// A fresh model world with drive G: and the program's folder, and a console
// on standard output; with `data`, the data file holds it.
void make_world(std::optional<std::string_view> data = std::nullopt);

struct RunResult {
    std::uint32_t exit_code;
    std::string std_output;
    std::string std_error;
    std::optional<std::string> results;  // nullopt: the file does not exist
};

// Runs the whole program (program_entry) over the model as it stands.
RunResult run_program();

template <int M = 255>
CountedString<M> counted(std::string_view text) {
    CountedString<M> s{};
    const std::size_t n = text.size() < M ? text.size() : M;
    s.bytes[0] = static_cast<std::uint8_t>(n);
    for (std::size_t i = 0; i < n; ++i) {
        s.bytes[i + 1] = static_cast<std::uint8_t>(text[i]);
    }
    return s;
}

template <int M>
std::string str(const CountedString<M>& s) {
    return std::string(reinterpret_cast<const char*>(s.text()), s.length());
}

}  // namespace test_support

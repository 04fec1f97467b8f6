// The run-time error report as a program writes it on standard output:
// "Runtime error N at 0xLLLLLLLL", one "  0xLLLLLLLL" line for the location
// and each return location of the backtrace, and an empty line, every line
// ended by CR LF.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct Report {
    std::uint32_t number = 0;
    std::uint32_t location = 0;
    // Every "  0x" line: the location again, then the backtrace's.
    std::vector<std::uint32_t> lines;

    // The report's text, as the program writes it.
    std::string text() const;
};

// The report that `text` is exactly; nullopt for anything else, also for a
// report with more or less around it.
std::optional<Report> parse_report(const std::string& text);

// "0040119A": the 8 uppercase digits a report shows.
std::string hex8(std::uint32_t value);

}  // namespace test_support

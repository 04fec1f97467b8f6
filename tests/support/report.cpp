#include "tests/support/report.h"

#include <cstdio>
#include <cstdlib>

namespace test_support {

namespace {

constexpr const char* Head = "Runtime error ";
constexpr const char* LinePrefix = "  0x";
constexpr const char* Digits = "0123456789ABCDEF";

// The 8 digits at `at`, as a report writes them.
std::optional<std::uint32_t> location_at(const std::string& text,
                                         std::size_t at) {
    if (at + 8 > text.size() || text.find_first_not_of(Digits, at) < at + 8) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(
        std::strtoul(text.substr(at, 8).c_str(), nullptr, 16));
}

}  // namespace

std::string hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

std::string Report::text() const {
    std::string result =
        Head + std::to_string(number) + " at 0x" + hex8(location) + "\r\n";
    for (const std::uint32_t line : lines) {
        result += LinePrefix + hex8(line) + "\r\n";
    }
    return result + "\r\n";
}

std::optional<Report> parse_report(const std::string& text) {
    Report report;
    const std::string head = Head;
    if (text.compare(0, head.size(), head) != 0) {
        return std::nullopt;
    }
    const std::size_t number_end = text.find(" at 0x", head.size());
    if (number_end == std::string::npos || number_end == head.size() ||
        text.find_first_not_of("0123456789", head.size()) != number_end ||
        number_end - head.size() > 5) {
        return std::nullopt;
    }
    report.number = static_cast<std::uint32_t>(
        std::strtoul(text.c_str() + head.size(), nullptr, 10));
    const std::optional<std::uint32_t> location =
        location_at(text, number_end + 6);
    if (!location) {
        return std::nullopt;
    }
    report.location = *location;
    std::size_t at = number_end + 6 + 8 + 2;  // past CR LF
    while (text.compare(at, 4, LinePrefix) == 0) {
        const std::optional<std::uint32_t> line = location_at(text, at + 4);
        if (!line) {
            return std::nullopt;
        }
        report.lines.push_back(*line);
        at += 4 + 8 + 2;
    }
    // Rebuilt from what was read, it must be the text exactly: this checks
    // every line end, the empty last line, and that nothing follows. The
    // location's own line is always there.
    if (report.lines.empty() || report.text() != text) {
        return std::nullopt;
    }
    return report;
}

}  // namespace test_support

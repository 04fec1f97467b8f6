#include "tests/support/program_state.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "batch/batch.h"
#include "console/console.h"
#include "platform/model/model.h"
#include "runtime/runtime.h"

namespace test_support {

void reset_program_state() {
    PendingIoError = 0;
    StdHandles = {NoHandle, NoHandle, NoHandle};
    ExitCode = 0;
    ErrorAddress = 0;
    ErrorFrame = 0;
    ErrorCode = 0;
    StartStackSegment = 0;
    ModuleTable.started = 0;
    PendingFaults = {};
    StdInput = {};
    StdOutput = {};
    ReportOutput = {};
    StdError = {};
    Batch = {};
    Console = {};
}

void add_console() {
    model::set_console(80, 25, {0, 0}, 0x07);
    model::set_std_console(model::Std::Output, true);
}

void make_world(std::optional<std::string_view> data) {
    model::reset();
    reset_program_state();
    add_console();
    model::add_drive('G');
    model::add_folder("G:\\Program");
    if (data) {
        model::add_file(DataPath, *data);
    }
}

RunResult run_program() {
    RunResult result;
    result.exit_code = model::run(program_entry);
    result.std_output = model::std_output(model::Std::Output);
    result.std_error = model::std_output(model::Std::Error);
    result.results = model::file_contents(ResultsPath);
    return result;
}

std::optional<Report> parse_report(const std::string& text) {
    Report report;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            return std::nullopt;  // every line ends with CR LF
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    if (lines.size() < 3 || !lines.back().empty()) {
        return std::nullopt;
    }
    char hex[9] = {};
    int consumed = 0;
    if (std::sscanf(lines[0].c_str(), "Runtime error %u at 0x%8[0-9A-F]%n",
                    &report.number, hex, &consumed) != 2 ||
        consumed != static_cast<int>(lines[0].size()) ||
        std::strlen(hex) != 8) {
        return std::nullopt;
    }
    report.location =
        static_cast<std::uint32_t>(std::strtoul(hex, nullptr, 16));
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.size() != 12 || line.compare(0, 4, "  0x") != 0 ||
            line.find_first_not_of("0123456789ABCDEF", 4) !=
                std::string::npos) {
            return std::nullopt;
        }
        report.lines.push_back(static_cast<std::uint32_t>(
            std::strtoul(line.c_str() + 4, nullptr, 16)));
    }
    return report;
}

}  // namespace test_support

/*
 * Asks addr2line about addresses of a built program and turns the answers into test results that
 * explain a mismatch. Each query runs the tool as a child process through one helper, and a failed
 * run counts as empty output, which the parsing above it turns into no place or no functions.
 * Function checks compare bare names after demangling. Source checks compare the end of the file's
 * path, and the call check goes on to read the source line itself.
 */
#include "tests/support/symbols.h"

#include <cxxabi.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/report.h"

namespace test_support {

namespace {

std::string address_text(std::uint32_t address) {
    return "0x" + hex8(address);
}

// Gives the tool's output, or an empty string unless it exited with code 0, so callers need no
// error path of their own. The caller's options come first and the address last.
std::string addr2line(const Symbols& symbols,
                      const std::vector<std::string>& options,
                      std::uint32_t address) {
    ChildPlan plan;
    plan.program = symbols.tool;
    plan.arguments = options;
    plan.arguments.insert(plan.arguments.end(),
                          {"-e", symbols.program, address_text(address)});
    plan.error = Stream::Null;
    plan.timeout = std::chrono::milliseconds(30000);
    const ChildResult result = run_child(plan);
    return result.exited && result.exit_code == 0 ? result.output : "";
}

// A function's name without its namespaces and parameters. addr2line on a
// 32-bit PE program drops the leading underscore of a mangled name
// ("Z12main_routinev"), so it cannot demangle it itself.
std::string plain_name(const std::string& name) {
    std::string result = name;
    // Tries the name as given, then with the underscore put back: "_Z12main_routinev" gives
    // "main_routine()". A name that demangles neither way is kept as it is.
    for (const std::string& mangled : {name, "_" + name}) {
        int status = -1;
        char* text =
            abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
        if (status == 0 && text != nullptr) {
            result = text;
            // __cxa_demangle allocates its result with malloc, so it must be released with free,
            // after the copy into result.
            std::free(text);
            break;
        }
        std::free(text);
    }
    // A scope like any other, but its name would pass for the parameters.
    const std::string anonymous = "(anonymous namespace)::";
    for (std::size_t at = result.find(anonymous); at != std::string::npos;
         at = result.find(anonymous)) {
        result.erase(at, anonymous.size());
    }
    // Parameters go first because they can hold "::" themselves. "a::f(std::string)" becomes
    // "a::f", then "f"; the other order would leave "string)". Without a '(' find gives npos and
    // the whole name stays.
    result = result.substr(0, result.find('('));
    const std::size_t scope = result.rfind("::");
    return scope == std::string::npos ? result : result.substr(scope + 2);
}

// The size test must come first, since the unsigned subtraction would wrap for a text shorter than
// its end.
bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A newline at the very end adds no empty line, and an empty text gives no lines at all.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

std::optional<SourcePlace> source_at(const Symbols& symbols,
                                     std::uint32_t address) {
    const std::string output = addr2line(symbols, {}, address);
    const std::regex file_line(
        "(.*):([0-9]+)( \\(discriminator [0-9]+\\))?\n?");
    std::smatch match;
    if (!std::regex_match(output, match, file_line)) {
        return std::nullopt;
    }
    return SourcePlace{match[1], std::stoul(match[2])};
}

std::vector<std::string> functions_at(const Symbols& symbols,
                                      std::uint32_t address) {
    const std::vector<std::string> lines =
        lines_of(addr2line(symbols, {"-f", "-i"}, address));
    std::vector<std::string> functions;
    // With -f each function takes two lines, its name and then its place, and -i adds such a pair
    // for each function the code was inlined into. Names are therefore at even indexes, and a last
    // line without its partner is passed over.
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
        functions.push_back(plain_name(lines[i]));
    }
    return functions;
}

// Any function of the inline chain will do, so code inlined into its caller counts as lying in
// both.
testing::AssertionResult in_function(const Symbols& symbols,
                                     std::uint32_t address,
                                     const std::string& function) {
    const std::vector<std::string> found = functions_at(symbols, address);
    std::string all;
    for (const std::string& name : found) {
        if (name == function) {
            return testing::AssertionSuccess();
        }
        all += " [" + name + "]";
    }
    return testing::AssertionFailure() << address_text(address) << " lies in"
                                       << all << ", not in " << function;
}

testing::AssertionResult in_source_file(const Symbols& symbols,
                                        std::uint32_t address,
                                        const std::string& file) {
    const std::optional<SourcePlace> place = source_at(symbols, address);
    if (place && ends_with(place->file, file)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << address_text(address) << " lies in "
           << (place ? place->file : std::string("no known file"))
           << ", not in " << file;
}

testing::AssertionResult at_call(const Symbols& symbols, std::uint32_t address,
                                 const std::string& file,
                                 const std::string& call) {
    const testing::AssertionResult in_file =
        in_source_file(symbols, address, file);
    if (!in_file) {
        return in_file;
    }
    const SourcePlace place = *source_at(symbols, address);
    // Debug information names the file relative to the source folder.
    const std::vector<std::string> lines = lines_of(
        read_file(std::string(PRODUCT_SOURCE_DIR) + "/" + file).value_or(""));
    if (place.line < 1 || place.line > lines.size()) {
        return testing::AssertionFailure()
               << place.file << " has no line " << place.line;
    }
    const std::string& named = lines[place.line - 1];
    bool names_call = named.find(call) != std::string::npos;
    if (!names_call && named.find("check_io();") != std::string::npos) {
        std::size_t before = place.line - 1;
        while (before > 0 &&
               lines[before - 1].find_first_not_of(' ') == std::string::npos) {
            --before;
        }
        names_call =
            before > 0 && lines[before - 1].find(call) != std::string::npos;
    }
    if (names_call) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << address_text(address) << " is " << place.file << ":" << place.line
           << " \"" << named << "\", not " << call;
}

}  // namespace test_support

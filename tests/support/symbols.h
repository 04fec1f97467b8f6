// What addr2line says about an address of a built program: its source line
// and the functions it lies in, for checks that a reported location names
// the code it should.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// An addr2line (the native one, or a cross one) and the file that holds a
// program's debug information.
struct Symbols {
    std::string tool;
    std::string program;
};

struct SourcePlace {
    std::string file;
    std::size_t line = 0;
};

// The source line of the code at `address` (for a return location, ask for
// the byte before it: that is the call).
std::optional<SourcePlace> source_at(const Symbols& symbols,
                                     std::uint32_t address);

// The functions the code at `address` belongs to, the innermost inlined one
// first, without namespaces or parameters.
std::vector<std::string> functions_at(const Symbols& symbols,
                                      std::uint32_t address);

testing::AssertionResult in_function(const Symbols& symbols,
                                     std::uint32_t address,
                                     const std::string& function);

// The source file of `address` ends with `file` ("runtime/program_entry.cpp").
testing::AssertionResult in_source_file(const Symbols& symbols,
                                        std::uint32_t address,
                                        const std::string& file);

// The source line of `address` lies in `file` and holds `call`, or is the
// check_io() that follows that call.
testing::AssertionResult at_call(const Symbols& symbols, std::uint32_t address,
                                 const std::string& file,
                                 const std::string& call);

}  // namespace test_support

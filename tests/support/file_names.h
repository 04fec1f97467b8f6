// The program's two files as the tests lay them out: the folder of drive G:
// that holds them and their names in it, taken from the program's own.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

#include "batch/file_names.h"

namespace test_support {

inline constexpr const char* DataPath = DataFilePath;
inline constexpr const char* ResultsPath = ResultsFilePath;

// Where in `path` its first and its last backslash stand. Plain loops:
// the sanitizers' checks in std::string_view's searches are no constant
// expressions for GCC.
constexpr std::size_t first_backslash(std::string_view path) {
    std::size_t at = 0;
    while (path[at] != '\\') {
        ++at;
    }
    return at;
}

constexpr std::size_t last_backslash(std::string_view path) {
    std::size_t at = path.size() - 1;
    while (path[at] != '\\') {
        --at;
    }
    return at;
}

// What lies between the drive (G:\) and the name.
constexpr std::string_view folder_of(std::string_view path) {
    const std::size_t first = first_backslash(path) + 1;
    return path.substr(first, last_backslash(path) - first);
}

constexpr std::string_view name_of(std::string_view path) {
    return path.substr(last_backslash(path) + 1);
}

inline constexpr std::string_view ProgramFolder = folder_of(DataFilePath);
inline constexpr std::string_view DataName = name_of(DataFilePath);
inline constexpr std::string_view ResultsName = name_of(ResultsFilePath);

// A name as another program may have spelled it on disk.
inline std::string in_other_case(std::string_view name) {
    std::string other(name);
    for (char& ch : other) {
        const auto byte = static_cast<unsigned char>(ch);
        ch = static_cast<char>(std::islower(byte) != 0 ? std::toupper(byte)
                                                       : std::tolower(byte));
    }
    return other;
}

}  // namespace test_support

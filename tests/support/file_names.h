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

// What lies between the drive (G:\) and the name.
constexpr std::string_view folder_of(std::string_view path) {
    const std::size_t first = path.find('\\') + 1;
    return path.substr(first, path.rfind('\\') - first);
}

constexpr std::string_view name_of(std::string_view path) {
    return path.substr(path.rfind('\\') + 1);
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

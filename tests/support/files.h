// Files of the tests' own: whole-file reads and writes, scratch folders that
// remove themselves, and a drive G: in a Wine-style prefix.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace test_support {

// The whole file, byte for byte; nullopt when it cannot be opened or read
// to its end (a file of /proc whose process ended meanwhile, whose read
// error the stream throws).
inline std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    try {
        return std::string(std::istreambuf_iterator<char>(in),
                           std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
}

// Creates or empties the file and writes `text` into it, byte for byte.
inline bool write_file(const std::filesystem::path& path,
                       const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

// A new empty folder under the system's temporary folder, removed with
// everything in it when the object goes.
class ScratchFolder {
  public:
    explicit ScratchFolder(const std::string& stem = "product-test") {
        std::random_device seed;
        std::mt19937_64 random(seed());
        const std::filesystem::path base =
            std::filesystem::temp_directory_path();
        for (;;) {
            path_ = base / (stem + "-" + std::to_string(random()));
            if (std::filesystem::create_directory(path_)) {
                break;
            }
        }
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const {
        return path_ / name;
    }

  private:
    std::filesystem::path path_;
};

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code failed;
    for (const auto& entry :
         std::filesystem::directory_iterator(folder, failed)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A folder that stands for drive G:, and a Wine-style prefix whose
// dosdevices/g: points at it: Wine and the Linux program alike find G:
// there when WINEPREFIX names the prefix. Both lie in a scratch folder.
class DrivePrefix {
  public:
    explicit DrivePrefix(const std::string& stem = "product-drive")
        : root_(stem), prefix_(root_ / "prefix"), drive_(root_ / "drive") {
        std::filesystem::create_directories(drive_);
        map(true);
    }

    const std::filesystem::path& root() const { return root_.path(); }
    const std::filesystem::path& prefix() const { return prefix_; }
    const std::filesystem::path& drive() const { return drive_; }
    std::string variable() const { return "WINEPREFIX=" + prefix_.string(); }

    // G: is there, or is not.
    void map(bool mapped) const {
        const std::filesystem::path link = prefix_ / "dosdevices" / "g:";
        std::error_code ignored;
        std::filesystem::remove(link, ignored);
        if (mapped) {
            std::filesystem::create_directories(link.parent_path());
            std::filesystem::create_directory_symlink(drive_, link);
        }
    }

    // Empties the drive, also of what an earlier case made read-only.
    void clear_drive() const {
        std::error_code ignored;
        for (const auto& entry :
             std::filesystem::directory_iterator(drive_, ignored)) {
            std::filesystem::permissions(
                entry.path(), std::filesystem::perms::owner_all,
                std::filesystem::perm_options::add, ignored);
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }

  private:
    ScratchFolder root_;
    std::filesystem::path prefix_;
    std::filesystem::path drive_;
};

}  // namespace test_support

// Drives, folders and files, and opening files by name.
#include <algorithm>

#include "platform/ascii.h"
#include "platform/model/model_internal.h"

namespace model {

namespace detail {

namespace {

// Models drives, folders and files in memory and answers os_create_file from them with Windows
// error codes. A name goes through parse_path and then path_key, whose upper-case result is the
// key for looking up folders and files, while a separate text keeps the spelling. The setup
// functions change the one World that world() returns and hand bad requests to misuse.
// os_create_file works on that same World through reach_file, which reopens or creates the file
// before a handle is issued. A handle holds its file's key, so later opens are checked against the
// handles already there.
bool is_separator(char ch) {
    return ch == '\\' || ch == '/';
}

bool folder_exists(const World& w, const ParsedPath& path, std::size_t count) {
    // The root has no entry among the folders, so for a name directly under it the question
    // becomes whether the drive exists.
    if (count == 0) {
        return w.drives.count(path.drive) != 0;
    }
    return w.folders.count(path_key(path.drive, path.parts, count)) != 0;
}

// Sharing as Windows checks it: each side's access must be allowed by the
// other side's share mode.
bool share_conflict(const FileHandle& open, std::uint32_t access,
                    std::uint32_t share) {
    // Example: a file open for writing with FileShareRead refuses a reader that offers only
    // FileShareRead, because the fourth test finds the writer not allowed by the newcomer. The
    // reader must offer FileShareWrite too.
    const bool reads = (access & GenericRead) != 0;
    const bool writes = (access & GenericWrite) != 0;
    const bool open_reads = (open.access & GenericRead) != 0;
    const bool open_writes = (open.access & GenericWrite) != 0;
    return (reads && (open.share & FileShareRead) == 0) ||
           (writes && (open.share & FileShareWrite) == 0) ||
           (open_reads && (share & FileShareRead) == 0) ||
           (open_writes && (share & FileShareWrite) == 0);
}

ParsedPath parse_control_path(std::string_view text, const char* control) {
    ParsedPath path = parse_path(text);
    if (!path.valid || path.parts.empty()) {
        misuse(control, text);
    }
    return path;
}

// An existing file opened again: its attribute, other openers and the
// truncation that CreateAlways asks for.
OsError reopen(World& w, const std::string& key, std::uint32_t access,
               std::uint32_t share, std::uint32_t creation) {
    File& file = w.files.at(key);
    // CreateAlways is refused even with read access alone, since it would empty the file. This
    // test precedes the sharing tests, so a read-only file that is also held gives
    // ErrorAccessDenied.
    if (file.read_only &&
        ((access & GenericWrite) != 0 || creation == CreateAlways)) {
        return ErrorAccessDenied;
    }
    if (file.held_elsewhere) {
        return ErrorSharingViolation;
    }
    for (const auto& [handle, open] : w.handles) {
        if (open.key == key && share_conflict(open, access, share)) {
            return ErrorSharingViolation;
        }
    }
    // Truncation waits until every check has passed, so a refused open leaves the contents as they
    // were.
    if (creation == CreateAlways) {
        file.contents.clear();
    }
    return 0;
}

// The folders keep their own spelling; the new name keeps the caller's.
void create(World& w, const ParsedPath& path, const std::string& key) {
    const std::size_t count = path.parts.size();
    // With no parts, path_text gives the root with its backslash, as in C:\, but a stored folder
    // text has none at its end and needs one added. With a folder stored as C:\Temp, creating
    // c:\TEMP\New.txt stores C:\Temp\New.txt.
    std::string text = path_text(path.drive, path.parts, 0);
    if (count > 1) {
        text = w.folders.at(path_key(path.drive, path.parts, count - 1));
        text += '\\';
    }
    text += path.parts.back();
    w.files.emplace(key, File{text, "", false, false});
}

// Reaches the file that CreateFile names, as Windows decides: its key in
// `key`, or the error.
OsError reach_file(World& w, const char* name, std::uint32_t access,
                   std::uint32_t share, std::uint32_t creation,
                   std::string& key) {
    if (creation != CreateAlways && creation != OpenExisting) {
        return ErrorInvalidParameter;
    }
    // A null name is read as an empty one, which parse_path leaves invalid, so it ends in
    // ErrorPathNotFound.
    const ParsedPath path = parse_path(name != nullptr ? name : "");
    if (!path.valid || !folder_exists(w, path, 0)) {
        return ErrorPathNotFound;
    }
    const std::size_t count = path.parts.size();
    if (count == 0) {
        return ErrorAccessDenied;  // the root folder
    }
    // A missing parent and a missing file give different errors: opening C:\A\B.txt with
    // OpenExisting gives ErrorPathNotFound without C:\A, and ErrorFileNotFound when only B.txt is
    // absent.
    if (!folder_exists(w, path, count - 1)) {
        return ErrorPathNotFound;
    }
    key = path_key(path.drive, path.parts, count);
    if (w.folders.count(key) != 0) {
        return ErrorAccessDenied;
    }
    if (w.files.count(key) != 0) {
        return reopen(w, key, access, share, creation);
    }
    if (creation == OpenExisting) {
        return ErrorFileNotFound;
    }
    create(w, path, key);
    return 0;
}

}  // namespace

World& world() {
    static World instance;
    return instance;
}

// Only an empty text or a colon after a non-letter leaves the result invalid. There is no current
// folder: C:a and C:\a give the same parts, and a text without a drive keeps the default drive of
// ParsedPath.
ParsedPath parse_path(std::string_view text) {
    ParsedPath path;
    if (text.empty()) {
        return path;
    }
    std::size_t at = 0;
    if (text.size() >= 2 && text[1] == ':') {
        const char drive = ascii_upper(text[0]);
        if (drive < 'A' || drive > 'Z') {
            return path;
        }
        path.drive = drive;
        at = 2;
    }
    std::string part;
    // The loop runs one step past the end, so the last part is stored without a closing separator.
    // C:/a//.\b/../c gives the parts a and c: empty parts and the single dot are skipped, and the
    // double dot removes b.
    for (; at <= text.size(); ++at) {
        if (at < text.size() && !is_separator(text[at])) {
            part += text[at];
            continue;
        }
        if (part == "..") {
            // A double dot at the root has nothing to remove and stays at the root.
            if (!path.parts.empty()) {
                path.parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            path.parts.push_back(part);
        }
        part.clear();
    }
    path.valid = true;
    return path;
}

std::string path_key(char drive, const std::vector<std::string>& parts,
                     std::size_t count) {
    // With a count of 0 the key is the drive and colon alone, without the backslash that path_text
    // adds; names_in relies on this when it appends its own. The count must not exceed the number
    // of parts.
    std::string key(1, drive);
    key += ':';
    for (std::size_t i = 0; i < count; ++i) {
        key += '\\';
        for (const char ch : parts[i]) {
            key += ascii_upper(ch);
        }
    }
    return key;
}

std::string path_text(char drive, const std::vector<std::string>& parts,
                      std::size_t count) {
    std::string text(1, drive);
    text += ':';
    for (std::size_t i = 0; i < count; ++i) {
        text += '\\';
        text += parts[i];
    }
    if (count == 0) {
        text += '\\';
    }
    return text;
}

}  // namespace detail

using detail::World;

void reset() {
    // The assignment replaces the state in place, so references obtained from world() stay valid
    // and see the fresh state.
    detail::world() = World{};
}

void add_drive(char letter) {
    const char drive = ascii_upper(letter);
    if (drive < 'A' || drive > 'Z') {
        detail::misuse("add_drive needs a letter");
    }
    detail::world().drives.insert(drive);
}

void remove_drive(char letter) {
    // Folders and files of the drive stay stored. Opening them fails with ErrorPathNotFound, yet
    // file_contents still finds them, and add_drive makes them reachable again.
    detail::world().drives.erase(ascii_upper(letter));
}

void add_folder(std::string_view path) {
    World& w = detail::world();
    const detail::ParsedPath parsed =
        detail::parse_control_path(path, "add_folder needs a folder path");
    const std::size_t count = parsed.parts.size();
    if (!detail::folder_exists(w, parsed, count - 1)) {
        detail::misuse("add_folder: the drive or parent folder is missing",
                       path);
    }
    const std::string key = detail::path_key(parsed.drive, parsed.parts, count);
    if (w.files.count(key) != 0) {
        detail::misuse("add_folder: a file has that name", path);
    }
    // Adding a folder again changes nothing: emplace keeps the first entry and its spelling.
    w.folders.emplace(key,
                      detail::path_text(parsed.drive, parsed.parts, count));
}

void add_file(std::string_view path, std::string_view contents,
              bool read_only) {
    World& w = detail::world();
    const detail::ParsedPath parsed =
        detail::parse_control_path(path, "add_file needs a file path");
    const std::size_t count = parsed.parts.size();
    w.drives.insert(parsed.drive);
    // Unlike add_folder, this adds missing parents, from the top down: for C:\a\b\f.txt the counts
    // 1 and 2 add C:\a and C:\a\b.
    for (std::size_t i = 1; i < count; ++i) {
        const std::string key = detail::path_key(parsed.drive, parsed.parts, i);
        if (w.files.count(key) != 0) {
            detail::misuse("add_file: a parent folder is a file", path);
        }
        w.folders.emplace(key,
                          detail::path_text(parsed.drive, parsed.parts, i));
    }
    const std::string key = detail::path_key(parsed.drive, parsed.parts, count);
    if (w.folders.count(key) != 0) {
        detail::misuse("add_file: a folder has that name", path);
    }
    // An existing file is replaced in place: it keeps its first spelling and its held_elsewhere
    // mark, and open handles still find it by key. An empty path marks an entry just made.
    detail::File& file = w.files[key];
    if (file.path.empty()) {
        file.path = detail::path_text(parsed.drive, parsed.parts, count);
    }
    file.contents = std::string(contents);
    file.read_only = read_only;
}

// An empty file gives an empty string, whereas a folder, an unknown name or an invalid path gives
// no value; file_exists depends on that difference.
std::optional<std::string> file_contents(std::string_view path) {
    const detail::ParsedPath parsed = detail::parse_path(path);
    if (!parsed.valid) {
        return std::nullopt;
    }
    const World& w = detail::world();
    const auto found = w.files.find(
        detail::path_key(parsed.drive, parsed.parts, parsed.parts.size()));
    if (found == w.files.end()) {
        return std::nullopt;
    }
    return found->second.contents;
}

bool file_exists(std::string_view path) {
    return file_contents(path).has_value();
}

// Files and folders are kept by their full keys: a folder's entries are
// the keys one part longer that begin with its own.
std::vector<std::string> names_in(std::string_view folder) {
    const detail::ParsedPath parsed = detail::parse_path(folder);
    if (!parsed.valid) {
        detail::misuse("names_in needs a folder path", folder);
    }
    // The closing backslash keeps C:\AB from counting as an entry of C:\A.
    const std::string prefix =
        detail::path_key(parsed.drive, parsed.parts, parsed.parts.size()) +
        "\\";
    std::vector<std::string> names;
    const auto take = [&](const std::string& key, const std::string& text) {
        if (key.size() > prefix.size() &&
            key.compare(0, prefix.size(), prefix) == 0 &&
            key.find('\\', prefix.size()) == std::string::npos) {
            names.push_back(text.substr(text.rfind('\\') + 1));
        }
    };
    const World& w = detail::world();
    for (const auto& [key, text] : w.folders) {
        take(key, text);
    }
    for (const auto& [key, file] : w.files) {
        take(key, file.path);
    }
    // Folders were collected before files, so sorting merges the two. The comparison is by
    // character, which puts Zed before abc.
    std::sort(names.begin(), names.end());
    return names;
}

void hold_open_elsewhere(std::string_view path) {
    World& w = detail::world();
    const detail::ParsedPath parsed = detail::parse_path(path);
    const auto found = w.files.find(
        detail::path_key(parsed.drive, parsed.parts, parsed.parts.size()));
    // An invalid path still produces a key for the lookup, so validity is tested along with the
    // result, before the entry is used.
    if (!parsed.valid || found == w.files.end()) {
        detail::misuse("hold_open_elsewhere: no such file", path);
    }
    found->second.held_elsewhere = true;
}

std::vector<OsHandle> open_file_handles() {
    std::vector<OsHandle> result;
    for (const auto& [handle, open] : detail::world().handles) {
        result.push_back(handle);
    }
    return result;
}

std::string handle_path(OsHandle handle) {
    const World& w = detail::world();
    const auto found = w.handles.find(handle);
    if (found == w.handles.end()) {
        return {};
    }
    // The lookup by at() needs the file of an open handle to remain stored; reset drops handles
    // and files together.
    return w.files.at(found->second.key).path;
}

}  // namespace model

OsHandle os_create_file(const char* name, std::uint32_t access,
                        std::uint32_t share_mode,
                        const SecurityAttributes* /*security*/,
                        std::uint32_t creation, std::uint32_t /*attributes*/) {
    using namespace model::detail;
    const CallStart call = start_call(model::Op::CreateFile, InvalidHandleValue,
                                      0, name != nullptr ? name : "");
    return unless_faulted(call, InvalidHandleValue, [&] {
        // The console name is tested first, because parse_path would accept it as an ordinary file
        // name.
        if (is_console_output_name(name)) {
            return open_console_output(call, access, share_mode);
        }
        World& w = world();
        std::string key;
        const OsError error =
            reach_file(w, name, access, share_mode, creation, key);
        // On an error no handle number is used up and no handle is stored.
        if (error != 0) {
            fail_call(call, error);
            return InvalidHandleValue;
        }
        const OsHandle handle = w.next_handle;
        w.next_handle += 4;
        // The access and share mode are kept with the handle because share_conflict weighs them
        // against each later open of the same key.
        w.handles.emplace(handle, FileHandle{key, access, share_mode, 0});
        call_entry(call).handle = handle;
        return handle;
    });
}

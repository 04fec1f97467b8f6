// Windows names on the Linux file system, resolved the way the Windows
// program finds the same files when it runs under Wine.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/ascii.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/system_calls.h"

namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

bool is_drive_letter(char c) {
    char lower = ascii_lower(c);
    return lower >= 'a' && lower <= 'z';
}

bool same_ignoring_case(const char* a, const char* b, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

// A path under construction in a fixed buffer.
struct PathBuilder {
    char* text;
    std::size_t length;
    bool overflowed;
};

void append(PathBuilder& builder, const char* text, std::size_t length) {
    if (builder.overflowed || length >= PATH_MAX - builder.length) {
        builder.overflowed = true;
        return;
    }
    std::memcpy(builder.text + builder.length, text, length);
    builder.length += length;
    builder.text[builder.length] = '\0';
}

void append(PathBuilder& builder, const char* text) {
    append(builder, text, std::strlen(text));
}

enum class Search { Found, Missing, Failed };

// Looks in folder for an entry whose name equals name[0, length) but for
// ASCII case, and when found writes its spelling over name. Failed, with
// errno, when the folder cannot be listed. The listing goes through
// getdents64 into a stack buffer, so nothing is allocated.
Search find_ignoring_case(const char* folder, char* name, std::size_t length) {
    int descriptor = open_retrying(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return Search::Failed;
    }
    alignas(dirent64) char buffer[4096];
    bool found = false;
    ssize_t filled;
    while (!found && (filled = Kernel.getdents64(descriptor, buffer,
                                                 sizeof buffer)) > 0) {
        for (ssize_t offset = 0; offset < filled;) {
            const auto* entry =
                reinterpret_cast<const dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            if (std::strlen(entry->d_name) == length &&
                same_ignoring_case(entry->d_name, name, length)) {
                std::memcpy(name, entry->d_name, length);
                found = true;
                break;
            }
        }
    }
    // A listing that fails is no proof that the name is missing.
    const int error = errno;
    Kernel.close(descriptor);
    if (filled < 0) {
        errno = error;
        return Search::Failed;
    }
    return found ? Search::Found : Search::Missing;
}

bool is_folder(const char* path, OsError* error) {
    struct stat status;
    if (Kernel.stat(path, &status) != 0) {
        *error = errno == ENOENT ? ErrorPathNotFound
                                 : windows_error_from_errno(errno);
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        *error = ErrorPathNotFound;
        return false;
    }
    return true;
}

// Starts the path at the folder that stands for drive letter, as Wine keeps
// drives: links named "x:" in $WINEPREFIX/dosdevices.
OsError start_at_drive(PathBuilder& builder, char letter) {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix != nullptr && prefix[0] != '\0') {
        append(builder, prefix);
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') {
            return ErrorPathNotFound;
        }
        append(builder, home);
        append(builder, "/.wine");
    }
    const char drive[] = {ascii_lower(letter), ':', '\0'};
    append(builder, "/dosdevices/");
    append(builder, drive);
    if (builder.overflowed) {
        return ErrorFilenameExcedRange;
    }
    OsError error = 0;
    return is_folder(builder.text, &error) ? 0 : ErrorPathNotFound;
}

// Where a name starts: at its drive's folder, or at the current folder.
// `rest` is left at what follows the drive.
OsError start_path(PathBuilder& builder, const char* name, const char** rest) {
    *rest = name;
    if (is_drive_letter(name[0]) && name[1] == ':') {
        *rest = name + 2;
        return start_at_drive(builder, name[0]);
    }
    if (!is_separator(name[0])) {
        append(builder, ".");
    }
    return 0;
}

// One component of a name, between separators.
struct Component {
    const char* text;
    std::size_t length;
    bool last;
};

// The next component after any separators; false at the end of the name.
bool next_component(const char** rest, Component* component) {
    while (is_separator(**rest)) {
        ++*rest;
    }
    if (**rest == '\0') {
        return false;
    }
    component->text = *rest;
    while (**rest != '\0' && !is_separator(**rest)) {
        ++*rest;
    }
    component->length = static_cast<std::size_t>(*rest - component->text);
    component->last = **rest == '\0';
    return true;
}

// ".." never climbs above the start (the drive or the current folder):
// Windows folds it out of the name before any folder is looked at.
void leave_folder(PathBuilder& builder, std::size_t start_length) {
    while (builder.length > start_length &&
           builder.text[--builder.length] != '/') {
    }
    builder.text[builder.length] = '\0';
}

// Appends a component in the spelling found on disk. A missing last
// component is no error: the name does not exist yet. A component followed
// by a separator must be a folder, also when nothing comes after it.
OsError enter_component(PathBuilder& builder, const Component& component,
                        ResolvedPath* resolved) {
    // A component past NAME_MAX fails the lstat with ENAMETOOLONG: 206.
    const std::size_t folder_length = builder.length;
    append(builder, "/");
    append(builder, component.text, component.length);
    if (builder.overflowed) {
        return ErrorFilenameExcedRange;
    }
    struct stat status;
    if (Kernel.lstat(builder.text, &status) != 0) {
        if (errno != ENOENT) {
            return windows_error_from_errno(errno);
        }
        char* spelling = builder.text + folder_length + 1;
        builder.text[folder_length] = '\0';
        const char* folder = folder_length == 0 ? "/" : builder.text;
        const Search search =
            find_ignoring_case(folder, spelling, component.length);
        builder.text[folder_length] = '/';
        if (search == Search::Failed) {
            return windows_error_from_errno(errno);
        }
        // A missing folder fails the test below with 3; a missing last
        // component is a name to be made.
        if (search == Search::Missing && component.last) {
            resolved->exists = false;
        }
    }
    OsError error = 0;
    if (!component.last && !is_folder(builder.text, &error)) {
        return error;
    }
    return 0;
}

bool is_dot(const Component& component) {
    return component.length == 1 && component.text[0] == '.';
}

bool is_dot_dot(const Component& component) {
    return component.length == 2 && component.text[0] == '.' &&
           component.text[1] == '.';
}

}  // namespace

OsError resolve_windows_name(const char* name, ResolvedPath* resolved) {
    resolved->exists = true;
    resolved->path[0] = '\0';
    PathBuilder builder{resolved->path, 0, false};
    if (name[0] == '\0') {
        return ErrorPathNotFound;
    }
    if (std::strlen(name) > MaxWindowsName) {
        return ErrorFilenameExcedRange;
    }
    const char* rest = nullptr;
    if (OsError error = start_path(builder, name, &rest); error != 0) {
        return error;
    }
    const std::size_t start_length = builder.length;
    Component component = {};
    while (next_component(&rest, &component)) {
        if (is_dot(component)) {
            continue;
        }
        if (is_dot_dot(component)) {
            leave_folder(builder, start_length);
            continue;
        }
        if (OsError error = enter_component(builder, component, resolved);
            error != 0 || !resolved->exists) {
            return error;
        }
    }
    if (builder.length == 0) {
        append(builder, "/");
    }
    return 0;
}

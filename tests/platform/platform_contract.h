// What every backend of platform.h owes its callers on files, checked by one
// test that is linked with each backend in turn. A backend joins it with a
// small fixture: the free functions below, which build each case's files
// with the backend's own means (the model's controls, the Linux file system,
// kernel32) rather than through the calls under test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace contract {

// Makes an empty scene for one case: a folder on a drive, and no file held
// by anyone. False, with the reason, when that fails.
bool set_up(std::string* failure);
// Lets go of everything the case left: holders, files, folders, handles the
// fixture opened.
void tear_down();

// Windows names of the scene: its folder (no separator at the end), the
// drive it is on ("C:"), and a drive that does not exist ("Q:").
std::string base();
std::string drive();
std::string missing_drive();

// The scene's parts, named relative to base() with '\' between parts.
void make_folder(const std::string& relative);
void make_file(const std::string& relative, const std::string& contents);
// A file with the read-only attribute.
void make_read_only_file(const std::string& relative,
                         const std::string& contents);
// The file's bytes, or nullopt when there is no such file.
std::optional<std::string> contents(const std::string& relative);
// The names in a folder of the scene, as spelled there, in sorted order.
std::vector<std::string> names_in(const std::string& relative);

// What the case needs beyond plain opens, where a backend (or the system it
// runs on) may not be able to give it.
enum class Need {
    // Write opens of a read-only file fail.
    EnforcedReadOnly,
    // Share modes other than none are checked against the opens there are.
    ShareModesBeyondNone,
    // Reads on handles without read access and writes on handles without
    // write access fail with 5.
    AccessChecksOnHandles,
    // A name right under the root of a missing drive gives 3.
    MissingDriveRootNames,
    // The other process that holds a file open can be made to let go.
    OtherProcessLetsGo,
};
// Nullptr when the backend gives what is needed here; else why not, for the
// case's skip message.
const char* lacks(Need need);

// Another process opens the file without sharing and keeps it open until
// let_go_elsewhere() or the end of the case. False, with the reason, when
// the hold cannot be set up.
bool hold_elsewhere(const std::string& relative, std::string* failure);
bool let_go_elsewhere(std::string* failure);

// Checks of the backend's own records after an open that the open table made
// (`error` 0: the open was to succeed).
void expect_open_recorded(const std::string& name, OsHandle handle,
                          OsError error);

// A handle whose next write of `size` bytes moves only part of them, and the
// far side that shows what arrived.
struct ShortWriteTarget {
    OsHandle handle;
    std::uint32_t size;
};
// False, with the reason, when the backend cannot make one here.
bool open_short_write_target(ShortWriteTarget* target, std::string* why_not);
// The bytes that reached the far side since the target was opened or last
// taken, taken away (a pipe is drained, so it takes bytes again).
std::string take_arrived();

// A handle whose next write fails as on a full disk (error 112).
bool open_full_target(OsHandle* handle, std::string* why_not);

}  // namespace contract

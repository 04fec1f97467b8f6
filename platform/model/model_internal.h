// State shared by the model's translation units. Not for the model's users:
// they go through model.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/model/model.h"

namespace model::detail {

inline constexpr std::size_t OpCount = std::size(Ops);

struct File {
    std::string path;  // the folders' spelling and the name as created
    std::string contents;
    bool read_only = false;
    bool held_elsewhere = false;
};

struct FileHandle {
    std::string key;
    std::uint32_t access = 0;
    std::uint32_t share = 0;
    std::size_t position = 0;
};

struct StdStream {
    OsHandle value = 0;
    std::uint32_t file_type = FileTypeChar;
    bool closed = false;
    std::string input;
    std::size_t input_position = 0;
    std::uint32_t read_chunk = 0;
    std::string output;
    bool console = false;  // the console's screen buffer or input
};

inline StdStream std_stream(OsHandle value) {
    StdStream stream;
    stream.value = value;
    return stream;
}

struct Fault {
    Op op;
    std::size_t nth;
    Fails fails;
    OsError error;
    bool short_write;
    std::uint32_t written;
};

// A queued event; one that changes the buffer does so as it is taken.
struct QueuedEvent {
    InputRecord record = {};
    bool changes_buffer = false;
    int width = 0;
    int height = 0;
    ConsoleCoord cursor = {0, 0};
};

struct Console {
    bool present = false;
    int width = 0;
    int height = 0;
    ConsoleCoord cursor = {0, 0};
    std::uint16_t attributes = 0;
    std::vector<ConsoleCell> cells;  // row-major
    std::deque<QueuedEvent> events;
    // A count of events (or its failure) told the program nothing waits
    // since its last pause.
    bool told_empty = false;
    bool script_exhausted = false;
};

struct World {
    std::set<char> drives;
    std::map<std::string, std::string> folders;  // key -> path as given
    std::map<std::string, File> files;           // key -> file
    std::map<OsHandle, FileHandle> handles;
    OsHandle next_handle = 0x100;
    // Fixed small values, apart from each other and from file handles.
    StdStream streams[3] = {std_stream(3), std_stream(7), std_stream(11)};

    std::vector<Call> log;
    std::size_t op_counts[OpCount] = {};
    std::size_t any_count = 0;
    std::vector<Fault> faults;
    OsError last_error = 0;

    bool version_succeeds = true;
    std::uint32_t version_platform = VerPlatformWin32Nt;
    std::uint32_t version_build = 2600;
    unsigned kernel32_loads = 0;
    FaultFilter filter = nullptr;

    Console console;
    // Handles opened on CONOUT$, each with the access it was opened with.
    std::map<OsHandle, std::uint32_t> console_outputs;
};

World& world();

// A path taken apart: the drive letter (upper case) and its components as
// given. The key compares without regard to case.
struct ParsedPath {
    bool valid = false;
    char drive = 'C';
    std::vector<std::string> parts;
};
ParsedPath parse_path(std::string_view text);
std::string path_key(char drive, const std::vector<std::string>& parts,
                     std::size_t count);
std::string path_text(char drive, const std::vector<std::string>& parts,
                      std::size_t count);

// A logged call in progress. `faulted` says an armed fault applies to it;
// for a short write, `short_write` is set instead and `written` caps the
// bytes.
struct CallStart {
    std::size_t index;
    bool faulted;
    OsError error;
    bool short_write;
    std::uint32_t written;
};
CallStart start_call(Op op, OsHandle handle = 0, std::uint32_t requested = 0,
                     std::string_view name = {});
Call& call_entry(const CallStart& call);
// Marks the call failed and leaves `error` for os_get_last_error.
void fail_call(const CallStart& call, OsError error);

// Serves a call that can fail, unless an armed fault fails it first: the
// faulted call leaves the fault's error, changes nothing and gives `failure`.
template <typename Result, typename Serve>
Result unless_faulted(const CallStart& call, Result failure, Serve serve) {
    if (call.faulted) {
        fail_call(call, call.error);
        return failure;
    }
    return serve();
}

// The standard stream behind `handle`, or nullptr for any other value.
StdStream* find_std(OsHandle handle);

// CONOUT$ for os_create_file: a handle with `access`, or InvalidHandleValue
// with the call failed.
bool is_console_output_name(const char* name);
OsHandle open_console_output(const CallStart& call, std::uint32_t access,
                             std::uint32_t share_mode);
// True when `handle` was opened on CONOUT$ (closing forgets it).
bool is_console_output_handle(OsHandle handle);
bool close_console_output(OsHandle handle);

// Whether model::run is running an entry, and the jump back into it that
// makes run return `exit_code`.
bool running();
[[noreturn]] void end_run(std::uint32_t exit_code);

// The buffer becomes width x height with the cursor there; the cells that
// both sizes hold stay.
void change_buffer(int width, int height, ConsoleCoord cursor);

[[noreturn]] void misuse(const char* what, std::string_view detail = {});

}  // namespace model::detail

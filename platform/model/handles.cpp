// Reading, writing, closing and typing handles, files and standard alike.
#include <algorithm>
#include <cstring>

#include "platform/model/model_internal.h"

using model::Op;
using namespace model::detail;

namespace {

// Serves reads, writes, closes and type queries by finding out what a handle stands for. find_std
// is asked first, then the table of open files, and for closing and typing also the handles opened
// on the console. A standard stream carries its own input, output and closed flag, while a file
// handle holds a position and a key into world().files, where the contents live. Reads and writes
// set the caller's count to 0 before anything can fail, and moved sets it on success.
bool fail(const CallStart& call, OsError error) {
    fail_call(call, error);
    return false;
}

// Puts the same count in the log and in the caller's variable, so the two agree on a successful
// transfer.
bool moved(const CallStart& call, std::uint32_t count,
           std::uint32_t* count_moved) {
    call_entry(call).transferred = count;
    *count_moved = count;
    return true;
}

// The minimum is taken in size_t before narrowing, so the result fits: 5,000,000,000 bytes
// available and 512 asked give 512.
std::uint32_t clamp(std::size_t available, std::uint32_t asked) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(available, asked));
}

bool is_std_input(const StdStream* stream) {
    return stream == &world().streams[static_cast<int>(model::Std::Input)];
}

bool read_std(const CallStart& call, StdStream& stream, void* buffer,
              std::uint32_t size, std::uint32_t* count_read) {
    if (stream.closed) {
        return fail(call, ErrorInvalidHandle);
    }
    // The output and error streams exist but can't be read, hence access denied and not an invalid
    // handle.
    if (!is_std_input(&stream)) {
        return fail(call, ErrorAccessDenied);
    }
    std::uint32_t count =
        clamp(stream.input.size() - stream.input_position, size);
    // With 10 bytes left, 8 asked each time and a chunk of 3, successive reads give 3, 3, 3 and 1.
    // After that a read succeeds with 0 bytes, which is how the end of input shows.
    if (stream.read_chunk != 0) {
        count = std::min(count, stream.read_chunk);
    }
    // memcpy must not be given a null pointer even for 0 bytes, so an empty read leaves the buffer
    // out of it.
    if (count != 0) {
        std::memcpy(buffer, stream.input.data() + stream.input_position, count);
    }
    stream.input_position += count;
    return moved(call, count, count_read);
}

// Collects the bytes in stream.output, also for a stream marked as console: the screen cells do
// not change. `size` has already been cut down for a short write.
bool write_std(const CallStart& call, StdStream& stream, const char* bytes,
               std::uint32_t size, std::uint32_t* count_written) {
    if (stream.closed) {
        return fail(call, ErrorInvalidHandle);
    }
    if (is_std_input(&stream)) {
        return fail(call, ErrorAccessDenied);
    }
    stream.output.append(bytes, size);
    return moved(call, size, count_written);
}

// The open file behind `handle` with `access` granted, or nullptr with the
// call failed.
FileHandle* open_file(const CallStart& call, OsHandle handle,
                      std::uint32_t access) {
    const auto found = world().handles.find(handle);
    if (found == world().handles.end()) {
        fail(call, ErrorInvalidHandle);
        return nullptr;
    }
    // One shared bit is enough. An existing handle without the right gives access denied, an
    // unknown one an invalid handle.
    if ((found->second.access & access) == 0) {
        fail(call, ErrorAccessDenied);
        return nullptr;
    }
    // Points into the map, so it holds only until this handle is closed.
    return &found->second;
}

}  // namespace

bool os_read_file(OsHandle handle, void* buffer, std::uint32_t size,
                  std::uint32_t* count_read) {
    const CallStart call = start_call(Op::ReadFile, handle, size);
    if (count_read == nullptr) {
        misuse("ReadFile needs a count pointer");
    }
    *count_read = 0;
    return unless_faulted(call, false, [&] {
        if (StdStream* stream = find_std(handle)) {
            return read_std(call, *stream, buffer, size, count_read);
        }
        // Handles opened on the console are not in this table, so reading or writing them fails as
        // an invalid handle.
        FileHandle* open = open_file(call, handle, GenericRead);
        if (open == nullptr) {
            return false;
        }
        // at() throws when the key has no file, so a file must stay in the map while a handle
        // refers to it.
        const std::string& contents = world().files.at(open->key).contents;
        std::uint32_t count = 0;
        // At or past the end the read succeeds with 0 bytes. The test also keeps the subtraction
        // below from wrapping around.
        if (open->position < contents.size()) {
            count = clamp(contents.size() - open->position, size);
            std::memcpy(buffer, contents.data() + open->position, count);
        }
        open->position += count;
        return moved(call, count, count_read);
    });
}

bool os_write_file(OsHandle handle, const void* buffer, std::uint32_t size,
                   std::uint32_t* count_written) {
    const CallStart call = start_call(Op::WriteFile, handle, size);
    if (count_written == nullptr) {
        misuse("WriteFile needs a count pointer");
    }
    *count_written = 0;
    return unless_faulted(call, false, [&] {
        // A short write still succeeds: 100 bytes asked with a cap of 40 write 40 and report 40. A
        // cap above the size has no effect.
        const std::uint32_t count =
            call.short_write ? std::min(size, call.written) : size;
        const char* bytes = static_cast<const char*>(buffer);
        if (StdStream* stream = find_std(handle)) {
            return write_std(call, *stream, bytes, count, count_written);
        }
        FileHandle* open = open_file(call, handle, GenericWrite);
        if (open == nullptr) {
            return false;
        }
        std::string& contents = world().files.at(open->key).contents;
        // Grows the file but never cuts it: at position 8, writing 5 bytes to a file of 10 makes
        // it 13, while writing 1 byte leaves it at 10. A gap between the old end and the position
        // is filled with zero bytes.
        if (contents.size() < open->position + count) {
            contents.resize(open->position + count);
        }
        if (count != 0) {
            std::memcpy(contents.data() + open->position, bytes, count);
        }
        // Reads and writes share this position, so a read after a write on the same handle goes on
        // behind the written bytes.
        open->position += count;
        return moved(call, count, count_written);
    });
}

bool os_close_handle(OsHandle handle) {
    const CallStart call = start_call(Op::CloseHandle, handle);
    return unless_faulted(call, false, [&] {
        if (StdStream* stream = find_std(handle)) {
            if (stream->closed) {
                return fail(call, ErrorInvalidHandle);
            }
            // The stream is only marked, not removed, so find_std can still recognise the handle
            // and a second close fails above.
            stream->closed = true;
            return true;
        }
        // Whichever table holds the handle forgets it. Closing a file drops the handle's position
        // but leaves the contents in world().files.
        if (close_console_output(handle) ||
            world().handles.erase(handle) != 0) {
            return true;
        }
        return fail(call, ErrorInvalidHandle);
    });
}

std::uint32_t os_get_file_type(OsHandle handle) {
    const CallStart call = start_call(Op::GetFileType, handle);
    return unless_faulted(call, FileTypeUnknown, [&] {
        if (const StdStream* stream = find_std(handle)) {
            // A closed standard stream skips the other branches and falls through to the failure
            // at the end.
            if (!stream->closed) {
                return stream->file_type;
            }
        } else if (world().handles.count(handle) != 0) {
            return FileTypeDisk;
        } else if (is_console_output_handle(handle)) {
            return FileTypeChar;
        }
        // The unknown type is also what an armed fault returns, so the program needs the error to
        // tell why.
        fail_call(call, ErrorInvalidHandle);
        return FileTypeUnknown;
    });
}

// Reading, writing, closing and typing handles, files and standard alike.
#include <algorithm>
#include <cstring>

#include "platform/model/model_internal.h"

using model::Op;
using namespace model::detail;

namespace {

bool fail_io(const CallStart& call, OsError error, std::uint32_t* count) {
    *count = 0;
    fail_call(call, error);
    return false;
}

bool fail_close(const CallStart& call, OsError error) {
    fail_call(call, error);
    return false;
}

bool succeed_io(const CallStart& call, std::uint32_t moved,
                std::uint32_t* count) {
    call_entry(call).transferred = moved;
    *count = moved;
    return true;
}

std::uint32_t clamp(std::size_t available, std::uint32_t asked) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(available, asked));
}

}  // namespace

bool os_read_file(OsHandle handle, void* buffer, std::uint32_t size,
                  std::uint32_t* count_read) {
    const CallStart call = start_call(Op::ReadFile, handle, size);
    if (count_read == nullptr) {
        misuse("ReadFile needs a count pointer");
    }
    if (call.faulted) {
        return fail_io(call, call.error, count_read);
    }
    World& w = world();
    if (StdStream* stream = find_std(handle)) {
        if (stream->closed) {
            return fail_io(call, ErrorInvalidHandle, count_read);
        }
        if (stream != &w.streams[static_cast<int>(model::Std::Input)]) {
            return fail_io(call, ErrorAccessDenied, count_read);
        }
        std::uint32_t moved =
            clamp(stream->input.size() - stream->input_position, size);
        if (stream->read_chunk != 0) {
            moved = std::min(moved, stream->read_chunk);
        }
        if (moved != 0) {
            std::memcpy(buffer, stream->input.data() + stream->input_position,
                        moved);
        }
        stream->input_position += moved;
        return succeed_io(call, moved, count_read);
    }
    const auto found = w.handles.find(handle);
    if (found == w.handles.end()) {
        return fail_io(call, ErrorInvalidHandle, count_read);
    }
    FileHandle& open = found->second;
    if ((open.access & GenericRead) == 0) {
        return fail_io(call, ErrorAccessDenied, count_read);
    }
    const std::string& contents = w.files.at(open.key).contents;
    std::uint32_t moved = 0;
    if (open.position < contents.size()) {
        moved = clamp(contents.size() - open.position, size);
        std::memcpy(buffer, contents.data() + open.position, moved);
    }
    open.position += moved;
    return succeed_io(call, moved, count_read);
}

bool os_write_file(OsHandle handle, const void* buffer, std::uint32_t size,
                   std::uint32_t* count_written) {
    const CallStart call = start_call(Op::WriteFile, handle, size);
    if (count_written == nullptr) {
        misuse("WriteFile needs a count pointer");
    }
    if (call.faulted) {
        return fail_io(call, call.error, count_written);
    }
    const std::uint32_t moved =
        call.short_write ? std::min(size, call.written) : size;
    const char* bytes = static_cast<const char*>(buffer);
    World& w = world();
    if (StdStream* stream = find_std(handle)) {
        if (stream->closed) {
            return fail_io(call, ErrorInvalidHandle, count_written);
        }
        if (stream == &w.streams[static_cast<int>(model::Std::Input)]) {
            return fail_io(call, ErrorAccessDenied, count_written);
        }
        stream->output.append(bytes, moved);
        return succeed_io(call, moved, count_written);
    }
    const auto found = w.handles.find(handle);
    if (found == w.handles.end()) {
        return fail_io(call, ErrorInvalidHandle, count_written);
    }
    FileHandle& open = found->second;
    if ((open.access & GenericWrite) == 0) {
        return fail_io(call, ErrorAccessDenied, count_written);
    }
    std::string& contents = w.files.at(open.key).contents;
    if (contents.size() < open.position + moved) {
        contents.resize(open.position + moved);
    }
    if (moved != 0) {
        std::memcpy(contents.data() + open.position, bytes, moved);
    }
    open.position += moved;
    return succeed_io(call, moved, count_written);
}

bool os_close_handle(OsHandle handle) {
    const CallStart call = start_call(Op::CloseHandle, handle);
    if (call.faulted) {
        return fail_close(call, call.error);
    }
    if (StdStream* stream = find_std(handle)) {
        if (stream->closed) {
            return fail_close(call, ErrorInvalidHandle);
        }
        stream->closed = true;
        return true;
    }
    if (close_console_output(handle)) {
        return true;
    }
    if (world().handles.erase(handle) == 0) {
        return fail_close(call, ErrorInvalidHandle);
    }
    return true;
}

std::uint32_t os_get_file_type(OsHandle handle) {
    const CallStart call = start_call(Op::GetFileType, handle);
    if (call.faulted) {
        fail_call(call, call.error);
        return FileTypeUnknown;
    }
    if (const StdStream* stream = find_std(handle)) {
        if (!stream->closed) {
            return stream->file_type;
        }
    } else if (world().handles.count(handle) != 0) {
        return FileTypeDisk;
    } else if (is_console_output_handle(handle)) {
        return FileTypeChar;
    }
    fail_call(call, ErrorInvalidHandle);
    return FileTypeUnknown;
}

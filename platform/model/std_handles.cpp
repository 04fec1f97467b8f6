// The three standard handles: what they deliver and what was written to them.
#include "platform/model/model_internal.h"

namespace model {

namespace {

// The enumerator's numeric value is the index, so Std and the world's streams must keep the same
// order.
detail::StdStream& stream_of(Std which) {
    return detail::world().streams[static_cast<int>(which)];
}

}  // namespace

namespace detail {

// Compares handle values one stream at a time. Null means the handle belongs to none of the three,
// so a caller must test the result before using it.
StdStream* find_std(OsHandle handle) {
    for (StdStream& stream : world().streams) {
        if (stream.value == handle) {
            return &stream;
        }
    }
    return nullptr;
}

}  // namespace detail

// Copies the input and rewinds the read position, so reading starts at the new text's first byte.
// The stream's handle value and the output gathered so far stay as they were.
void set_std(Std which, std::uint32_t file_type, std::string_view input,
             std::uint32_t read_chunk) {
    detail::StdStream& stream = stream_of(which);
    stream.file_type = file_type;
    stream.input = std::string(input);
    stream.input_position = 0;
    stream.read_chunk = read_chunk;
}

OsHandle std_handle(Std which) {
    return stream_of(which).value;
}

std::string std_output(Std which) {
    return stream_of(which).output;
}

}  // namespace model

OsHandle os_get_std_handle(std::uint32_t which) {
    using namespace model::detail;
    const CallStart call =
        start_call(model::Op::GetStdHandle, InvalidHandleValue, which);
    return unless_faulted(call, InvalidHandleValue, [&] {
        OsHandle handle = InvalidHandleValue;
        if (which == StdInputHandle) {
            handle = model::std_handle(model::Std::Input);
        } else if (which == StdOutputHandle) {
            handle = model::std_handle(model::Std::Output);
        } else if (which == StdErrorHandle) {
            handle = model::std_handle(model::Std::Error);
        } else {
            // Any selector but the three fails here and returns before the call's entry is given a
            // handle.
            fail_call(call, ErrorInvalidHandle);
            return InvalidHandleValue;
        }
        call_entry(call).handle = handle;
        return handle;
    });
}

// The channels' state; reset_runtime_state puts it back.
#include "textio/text_channel.h"

constinit std::uint16_t PendingIoError = 0;
constinit StandardHandles StdHandles = {NoHandle, NoHandle, NoHandle};
constinit const CountedString<2> LineEnd = make_counted("\r\n");

// The run-time's state: every value of it that a run changes, at its
// load-time value (the channels' own are in textio/channel_state.cpp). A
// value added here is put back by reset_runtime_state too.
#include "runtime/runtime.h"

constinit std::uint16_t ExitCode = 0;
constinit std::uint32_t ErrorAddress = 0;
constinit FrameRef ErrorFrame = 0;
constinit std::uint16_t ErrorCode = 0;
constinit std::uint16_t StartStackSegment = 0;

constinit TextChannel StdInput = {};
constinit TextChannel StdOutput = {};
constinit TextChannel ReportOutput = {};
constinit TextChannel StdError = {};

constinit PendingFaultQueue PendingFaults = {};
constinit OsServicesState OsServices = {};

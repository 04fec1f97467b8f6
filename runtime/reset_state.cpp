// In a file of its own, apart from the values, so that a program that never
// calls it does not carry it.
#include "runtime/runtime.h"

void reset_runtime_state() {
    PendingIoError = 0;
    StdHandles = {NoHandle, NoHandle, NoHandle};
    ExitCode = 0;
    ErrorAddress = 0;
    ErrorFrame = 0;
    ErrorCode = 0;
    StartStackSegment = 0;
    StdInput = {};
    StdOutput = {};
    ReportOutput = {};
    StdError = {};
    PendingFaults = {};
    OsServices = {};
    // The table is the program's; the count of started modules in it is the
    // run-time's.
    ModuleTable.started = 0;
}

#include "console/console.h"
#include "runtime/runtime.h"

namespace {

// The run-time modules this program is made of, in the order they start;
// the console comes last, over the standard channels that core services
// bound.
constexpr ModuleEntry Modules[] = {
    {start_core_services, nullptr},
    {start_strings, stop_strings},
    {start_os_services, stop_os_services},
    {start_console, nullptr},
};

}  // namespace

constinit ModuleTableRecord ModuleTable = module_table(Modules);

#include "runtime/runtime.h"

// While module i starts, started is still i - 1: a start that ends the
// program leaves its own module and the later ones out of the stops.
void run_module_starts() {
    for (std::int32_t i = 1; i <= ModuleTable.count; ++i) {
        if (ModuleTable.entries[i - 1].start != nullptr) {
            ModuleTable.entries[i - 1].start();
        }
        ModuleTable.started = i;
    }
}

// The count drops before each call, so a stop routine that ends the program
// again is not run a second time.
void run_module_stops() {
    while (ModuleTable.started > 0) {
        ModuleTable.started -= 1;
        const ModuleEntry& module = ModuleTable.entries[ModuleTable.started];
        if (module.stop != nullptr) {
            module.stop();
        }
    }
}

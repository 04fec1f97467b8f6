// The Linux program: the run-time's entry does all the work. On Windows the
// entry point is program_entry itself.
#include "runtime/runtime.h"

int main() {
    program_entry();
}

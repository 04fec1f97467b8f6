// The Linux program: the run-time's entry does all the work.
#include "runtime/runtime.h"

int main() {
    program_entry();
}

#include "runtime/runtime.h"

// The program's table of translatable strings is empty, so there is nothing
// to reset to its default text and nothing to release.
void start_strings() {}

void stop_strings() {}

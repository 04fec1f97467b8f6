// SIGINT's default action already ends the process the way a shell reports
// an interrupt (status 130), so nothing is registered.
#include "platform/platform.h"

void os_end_process_on_interrupt() {}

// The model has no keyboard to interrupt it: the call is only logged.
#include "platform/model/model_internal.h"

void os_end_process_on_interrupt() {
    model::detail::start_call(model::Op::EndProcessOnInterrupt);
}

// Checkpoint codes: every step of the run posts its code to the POST port 80h.
#pragma once
#include <stdint.h>

#include "run/run_state.h"

// Posts the code's low byte to port 80h.
void checkpoint(RunOptions options, uint16_t code);

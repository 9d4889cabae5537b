// The procedures inside the platform file: binding them after validation and
// calling them with far calls (first argument lowest on the stack, the caller
// removes the arguments, 16-bit result).
#pragma once
#include <stdint.h>

#include "run/run_state.h"

// Binds all ten procedures from the loaded file by its version: the jump slots
// of 0.10 or the offset table of 2.00. Validation has checked the table.
void platform_procs_bind();

bool platform_proc_bound(PlatformProc which);
// Calls a bound procedure; count 16-bit arguments, args[0] lowest on the stack.
uint16_t platform_call(PlatformProc which, const uint16_t* args, uint16_t count);

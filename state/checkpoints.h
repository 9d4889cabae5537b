// Checkpoint codes: every step of the run posts its code to the POST port 80h; the
// code is shown beside the RTC time in the status row's last twelve columns, and
// the first checkpoint of each new clock second ticks on the speaker.
#pragma once
#include <stdint.h>

#include "state/run_state.h"

// Posts the code's low byte; with /P nothing else. Otherwise shows the clock and
// the code (while the interface is on) and ticks once per clock second (not
// with /S, and never at the run's first checkpoint).
void checkpoint(RunOptions options, uint16_t code);

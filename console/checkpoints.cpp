// Checkpoint codes on the POST diagnostic port.
#include "console/checkpoints.h"

#include "machine/machine.h"

void checkpoint(RunOptions, uint16_t code) { port_write(kPortPost, uint8_t(code)); }

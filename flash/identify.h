// Identification of the flash part on the board (run-sequence steps 24 and 25).
#pragma once
#include <stdint.h>

#include "machine/machine.h"

// Fills flash_mfg_id and flash_part_id (preset, platform procedure or probe), or
// ends the run with -28 or -29.
void identify_part();
// Fills flash_device_index, shows the part's name on the function list and posts
// checkpoint 0Fh, or ends the run with -21.
void select_part();
// Device code << 8 | manufacturer code of the first table row the part answers, or 0.
uint16_t probe_part_id(FlatAddress mfg_address, FlatAddress device_address);

// The steps around flashing: platform initialization (interrupts and NMI masked,
// the platform's begin procedure), CMOS clearing, and the completion of the run
// with its restart or return to DOS.
#pragma once

// Run-sequence step 23.
void platform_initialization();
// Step 28: with /CZ, CMOS registers 0Eh-7Fh become 00h.
void cmos_clear_all();
// Step 29: with /C or /CZ, the CMOS checksum bytes become DEh, ADh.
void cmos_checksum_invalidate();
// completion(), steps 15 and 30, is declared in state/errors.h beside the fatal path.

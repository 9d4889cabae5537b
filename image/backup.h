// The backup and read-out file: the flash part's present contents saved to
// BIOS.BAK (or the name given) before programming, or instead of it.
#pragma once

// Run-sequence step 14; passes over its function-list entry unless /BU or /RO.
// Ends the run with -1 to -6; a partial file is deleted, an existing one is never
// overwritten.
void backup_step();

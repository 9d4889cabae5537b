// The backup and read-out file: the flash part's present contents saved to
// BIOS.BAK (or the name given) before programming, or instead of it.
#pragma once

// Run-sequence step 14; passes over its function-list entry unless /BU or /RO.
// Ends the run with -1 to -6; a partial file is deleted, an existing one is never
// overwritten.
void backup_step();

// Closes and deletes the backup file while the step is writing it; does nothing
// otherwise. The built-in flash reader calls it before its own error, so that a
// failed read leaves no partial file either.
void backup_discard();

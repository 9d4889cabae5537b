// The image buffer: where the new BIOS image lies (extended memory at the platform
// file's address, or a DOS block), filled from the image file or read out of the
// system's flash; and the built-in flash reader that stands in for the platform's.
#pragma once
#include <stdint.h>

#include "machine/machine.h"
#include "target/seam.h"

constexpr uint32_t kImagePiece = 4096;       // the file is read in pieces of 4 KB
constexpr uint32_t kFlashBlock = 0x10000;    // the flash is read 64 KB at a time

// Run-sequence step 16: reads the image file into the image buffer (nothing in
// update mode '1'); ends the run with -13, -22, -24, -25 or -26.
void image_load_file();
// Run-sequence step 19 (and the update policy's mode '1'): reads the image out of
// the system's flash (only in update mode '1'); ends the run with -13, -22, -25
// or -6.
void image_read_system();

// Copies the 64 KB flash block that the reader's own counter names into buffer;
// block 0 starts over at the lowest flash address the block list uses. Returns
// the next block number, 0 after the block that ends below the next 1 MB line.
// Ends the run with -33 when the copy does not read back equal.
int16_t flash_read_builtin(uint32_t block, FarPtr buffer);
// The flash reader of the backup and read-out steps: the platform's procedure, or
// the built-in reader when the platform file supplies none.
int16_t flash_read_block(uint32_t block, FarPtr buffer);

// The physical address of the flash part's first byte for a platform file
// without a block list (version 0.10): its ROM address in the first megabyte.
FlatAddress flash_base_address();
// The largest SAVE block of the platform file's list (0 when it has none): the
// room the block engine needs behind the image.
uint32_t largest_save_block();

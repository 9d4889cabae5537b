// The block engine: the update itself. Walks the block list and, block by block,
// saves, restores, zeroes, erases, programs and verifies the flash with the
// routines of each block's part.
#pragma once
#include <stdint.h>

#include "platform/platform_file.h"

// Run-sequence step 26: with /I, the image file's size in KB must equal the
// part's size; ends the run with -46.
void check_image_size();
// Refuses (-13, with a text naming the block) a block list that cannot be carried
// out as written, before the first block is touched: a block that would program
// from outside the image, or whose range or any routine call or copy over it (the
// address XOR applied) runs past 4 GB. Only the blocks the pass will process count.
void check_block_list(const BlockDescriptor* list);
// Run-sequence step 27: every pass over the block list, with the retries of /Rn.
void flash_all_blocks();
// One pass over the list; 0, or 1 when a block failed and retries remain.
int16_t flash_block_list(const BlockDescriptor* list, uint8_t mfg_id, uint8_t part_id);
// One block; 0, or -21 when the device row is unusable.
int16_t process_block(uint16_t block_number, const BlockDescriptor& block, uint16_t device_row_index,
                      uint16_t column);

// Default block lists for platform files that carry none (version 0.10).
#pragma once
#include <stdint.h>

#include "platform/platform_file.h"

constexpr uint16_t kDefaultBlockRecords = 8;

// Fills the static table of 8 records for the part at device_index and returns it;
// the list ends at the first all-zero record.
const BlockDescriptor* make_default_blocks(uint32_t flash_base, uint32_t image_size,
                                           uint16_t device_index);

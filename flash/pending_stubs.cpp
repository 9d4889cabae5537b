// TEMPORARY: weak stand-ins for the flash subsystem until it lands; every one is
// replaced by the real definition at link time once it exists.
#include "flash/algorithms.h"
#include "flash/block_layouts.h"
#include "flash/device_table.h"
#include "flash/identify.h"
#include "run/errors.h"

namespace {
FlashDevice stub_row{};
BlockDescriptor stub_blocks[kDefaultBlockRecords];
int16_t stub_fail(FlatAddress, FlatAddress, uint32_t, uint32_t) { return ERR_FLASH_WRITE; }
uint16_t stub_identify(FlatAddress, FlatAddress) { return 0xFFFF; }
const FlashAlgorithm stub_algorithm{stub_fail, stub_fail, stub_fail, stub_identify};
}  // namespace

__attribute__((weak)) const FlashDevice& device_row(uint16_t) { return stub_row; }
__attribute__((weak)) int16_t find_device(uint8_t, uint8_t) { return -1; }
__attribute__((weak)) uint16_t device_size_kb(int16_t) { return 0; }
__attribute__((weak)) const FlashAlgorithm& flash_algorithm(uint16_t) { return stub_algorithm; }
__attribute__((weak)) int16_t no_operation(FlatAddress, FlatAddress, uint32_t, uint32_t) { return 0; }
__attribute__((weak)) const BlockDescriptor* make_default_blocks(uint32_t, uint32_t, uint16_t) { return stub_blocks; }
__attribute__((weak)) void identify_part() { fatal_error(ERR_FLASH_ID_READ); }
__attribute__((weak)) void select_part() { fatal_error(ERR_PART_UNKNOWN); }

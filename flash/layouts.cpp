// Default block lists for platform files that carry none: the whole part for the
// older algorithms, and for the boot-block parts of algorithm 4 the blocks below
// the boot block, which is never in the list.
#include "flash/block_layouts.h"

#include "flash/device_table.h"
#include "lib/strings.h"

namespace {

constexpr uint16_t kFlagsZeroErase = BLOCK_ZERO | BLOCK_ERASE | BLOCK_PROGRAM;  // 23h
constexpr uint16_t kFlagsErase = BLOCK_ERASE | BLOCK_PROGRAM;                  // 22h
constexpr uint16_t kBootBlockAlgorithm = 4;

struct Piece {
    uint32_t size;
    uint32_t below_top;  // the image offset is image_size minus this
};

// Parts with an 8 KB boot block (codes 5Eh, 5Fh) and the others with 16 KB.
constexpr Piece kSmallBoot[] = {{0x1000, 0x3000}, {0x1000, 0x4000}, {0x1C000, 0x20000}};
constexpr Piece kLargeBoot[] = {{0x2000, 0x6000}, {0x2000, 0x8000}, {0x18000, 0x20000}, {0x20000, 0x40000}};
constexpr uint32_t kSecondMainBlockFrom = 0x20000;  // the fourth piece only above 128 KB

BlockDescriptor g_blocks[kDefaultBlockRecords];

}  // namespace

const BlockDescriptor* make_default_blocks(uint32_t flash_base, uint32_t image_size, uint16_t device_index) {
    mem_fill(g_blocks, 0, sizeof g_blocks);
    if (device_index >= kDeviceRowsInUse) return g_blocks;
    const FlashDevice& d = device_row(device_index);
    switch (d.algorithm) {
        case 0: case 1: case 2: case 3: case 5: case 6:
            g_blocks[0] = BlockDescriptor{image_size, 0, flash_base, 0, 0, kFlagsZeroErase};
            break;
        case kBootBlockAlgorithm: {
            const bool small = d.part_id == 0x5E || d.part_id == 0x5F;
            const Piece* pieces = small ? kSmallBoot : kLargeBoot;
            const uint16_t n = small ? 3 : (image_size > kSecondMainBlockFrom ? 4 : 3);
            // An image too small for a piece leaves it out rather than wrap its offset.
            for (uint16_t i = 0, k = 0; i < n; ++i) {
                if (pieces[i].below_top > image_size) continue;
                const uint32_t offset = image_size - pieces[i].below_top;
                g_blocks[k++] = BlockDescriptor{pieces[i].size, offset, flash_base + offset, 0, 0, kFlagsErase};
            }
            break;
        }
        default: break;  // nothing is flashed without a platform block list
    }
    return g_blocks;
}

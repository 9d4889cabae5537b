// The table of platform files and their validation outcomes.
#include "tests/support/platform_cases.h"

namespace testplat {

namespace {
constexpr uint16_t SAVE = platbuild::kBlockSave;
constexpr uint16_t RESTORE = platbuild::kBlockRestore;
constexpr uint16_t ERASE = platbuild::kBlockErase;
constexpr uint16_t PROGRAM = platbuild::kBlockProgram;
constexpr uint32_t kOverride = 0x00040000;  // /O
}  // namespace

Descriptor block(uint16_t flags, uint32_t n) { return {0x1000, 0x1000 * n, 0xFFFE0000 + 0x1000 * n, 0, 0, flags}; }

std::vector<ValidationCase> validation_cases() {
    std::vector<ValidationCase> cases;
    auto add = [&](std::string name, Description d, int error, uint32_t options = 0) {
        ValidationCase c;
        c.name = std::move(name);
        c.file = std::move(d);
        c.error = error;
        c.options = options;
        cases.push_back(std::move(c));
    };
    auto v200_blocks = [](std::vector<Descriptor> blocks) {
        Description d = valid_v200();
        d.blocks = std::move(blocks);
        return d;
    };

    ValidationCase empty;
    empty.name = "empty";
    empty.empty_file = true;
    empty.error = -8;
    cases.push_back(empty);

    Description d = valid_v200();
    d.file_size = 9000;
    d.patches.push_back(patch(8192, std::vector<uint8_t>(808, 0xEE)));
    add("longer than 8192 bytes", d, 0);

    d = valid_v200();
    d.first_signature = "zQFD";
    add("first signature zQFD", d, -10);
    d = valid_v200();
    d.second_signature = "ZQFc";
    add("second signature ZQFc", d, -10);
    d = valid_v200();
    d.version = "2.01";
    add("version 2.01", d, -11);

    add("0.10 F000:0000 65536 bytes", valid_v010(), 0);
    d = valid_v010();
    d.rom_size = 65537;
    add("0.10 F000:0000 65537 bytes", d, -12);
    d = valid_v010();
    d.rom_address = 0x90000000;
    add("0.10 at 9000:0000", d, -12);
    d = valid_v010();
    d.rom_address = 0;
    add("0.10 without rom_address", d, -12);
    d = valid_v010();
    d.rom_address = 0xA0000000;
    d.rom_size = 0x60000;
    add("0.10 A000:0000 to the 1 MB line", d, 0);
    d = valid_v010();
    d.rom_size = 0xFFFFFFFF;  // linear + size wraps around 32 bits
    add("0.10 size that wraps the end address", d, -12);
    d = valid_v010();
    d.blocks = {block(SAVE, 1), block(SAVE, 2)};  // would fail the pairing
    d.device_table_offset = 0x1000;
    d.image_buffer = 0x200000;
    add("0.10 with tables loses them", d, 0);

    d = valid_v200();
    d.image_buffer = 0;
    add("2.00 without image buffer", d, -13);
    d = valid_v200();
    d.blocks.clear();
    add("2.00 without block table", d, -13);

    d = valid_v010();
    for (uint32_t slot : {260u, 263u, 269u, 272u}) d.patches.push_back(patch(slot, {0xEB, 0x01, 0x90}));
    d.patches.push_back(patch(266, {0x00, 0x00, 0x00}));
    add("0.10 EBh slots, 266 zero", d, 0);
    d.patches.back() = patch(266, {0xCC, 0xCC, 0xCC});
    add("0.10 EBh slots, 266 anything", d, 0);
    d = valid_v010();
    d.patches.push_back(patch(269, {0x90}));
    add("0.10 90h at 269", d, -18);
    d = valid_v010();
    d.patches.push_back(patch(260, {0xC3}));
    add("0.10 C3h at 260", d, -18);

    d = valid_v200();
    d.patches.push_back(patch32(260, 0));
    add("2.00 entry 0 zero", d, -19);
    d = valid_v200();
    d.patches.push_back(patch32(260, 0x0001012C));
    add("2.00 entry 0 with high bits", d, -19);
    d = valid_v200();
    d.patches.push_back(patch32(260, 0x2000));
    add("2.00 entry 0 beyond the image", d, -19);

    add("SAVE, ERASE|PROGRAM, RESTORE", v200_blocks({block(SAVE, 1), block(ERASE | PROGRAM, 2), block(RESTORE, 3)}), 0);
    add("two pairs", v200_blocks({block(SAVE, 1), block(RESTORE, 2), block(ERASE, 3), block(SAVE, 4), block(RESTORE, 5)}), 0);
    add("SAVE, SAVE", v200_blocks({block(SAVE, 1), block(SAVE, 2), block(RESTORE, 3)}), -17);
    add("RESTORE first", v200_blocks({block(RESTORE, 1), block(SAVE, 2)}), -17);
    // Nothing is pending at the end: only the RESTORE with no SAVE before it is wrong.
    add("RESTORE before a pair", v200_blocks({block(RESTORE, 1), block(SAVE, 2), block(RESTORE, 3)}), -17);
    add("SAVE with 0030h", v200_blocks({block(SAVE | PROGRAM, 1), block(RESTORE, 2)}), -16);
    add("RESTORE with 0042h", v200_blocks({block(SAVE, 1), block(RESTORE | ERASE, 2)}), -16);
    add("trailing SAVE", v200_blocks({block(ERASE | PROGRAM, 1), block(SAVE, 2)}), -17);
    {
        // The walk stops at the first zero size, image offset or flash address.
        Descriptor zero_offset = block(ERASE, 3);
        zero_offset.image_offset = 0;
        add("walk ends at a zero image offset", v200_blocks({block(SAVE, 1), block(RESTORE, 2), zero_offset, block(SAVE, 4)}), 0);
        Descriptor zero_address = block(ERASE, 1);
        zero_address.flash_address = 0;
        add("walk ends at a zero flash address", v200_blocks({zero_address, block(SAVE, 2)}), 0);
    }

    // Tables that run off the 8,192 bytes read end there.
    d = v200_blocks({block(SAVE, 1), block(RESTORE, 2)});
    d.blocks_offset = 8192 - 32;
    d.terminate_blocks = false;
    add("table ending at the image end", d, 0);
    d = v200_blocks({block(SAVE, 1)});
    d.blocks_offset = 8192 - 16;
    d.terminate_blocks = false;
    add("SAVE in the last descriptor", d, -17);
    d = v200_blocks({});
    d.block_table_offset = 8192 - 8;  // half a descriptor inside the image
    d.file_size = 8200;
    d.patches.push_back(patch(8192 - 8, {0x00, 0x10, 0, 0, 0x00, 0x10, 0, 0}));
    d.patches.push_back(patch(8192, {0x00, 0x00, 0xFE, 0xFF, 0, 0, 0x10, 0}));  // a SAVE, were it read whole
    add("descriptor across the image end", d, 0);
    d = v200_blocks({});
    d.block_table_offset = 0x12349000;  // low 16 bits beyond the image
    add("block table beyond the image", d, 0);

    d = v200_blocks({block(SAVE, 1), block(SAVE, 2)});
    d.options = 0x100;
    add("/O still validates the table", d, -17, kOverride);
    d = valid_v200();
    d.image_buffer = 0;
    add("/O still needs the image buffer", d, -13, kOverride);
    return cases;
}

}  // namespace testplat

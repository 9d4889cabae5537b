// Every algorithm 0-25 on a pcsim model of one of its parts: a part holding other
// data is zeroed, erased and programmed over a range the way the block engine
// drives the routines (zero from one 00h byte with step 0, erase, program from the
// image with step 1), and must then hold exactly the image in the range and what
// the routines leave elsewhere, byte for byte. The simulated time is reported.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "flash/algorithms.h"
#include "flash/device_table.h"
#include "machine/machine.h"
#include "state/errors.h"
#include "sim/flash/flash_board.h"
#include "sim/flash/flash_parts.h"
#include "tests/unit/harness.h"

namespace {

constexpr FlatAddress kImage = 0x200000;  // the image in extended memory
constexpr FlatAddress kZeroByte = 0x1F0000;

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(g());
    return v;
}

enum Rest : uint8_t { kRestKept, kRestErased };

struct AlgorithmCase {
    uint16_t algorithm;
    uint16_t row;        // the part, by its row of the device table
    uint32_t offset, size;
    Rest rest;           // what the bytes outside the range hold afterwards
    int width = 0;       // 16: the part on a 16-bit bus
    int sdp = -1;        // software data protection at power-up (-1: the part's own)
    // Where the table and the part disagree: the status the first failing step
    // returns (0: none fails), and why.
    int16_t fails_with = 0;
    const char* why = "";
};

struct Flashed {
    int16_t zero = 0, erase = 0, program = 0;
    bool fail_set = false;
    uint64_t spent_ns = 0;
    std::vector<uint8_t> before, image, after, read_back;
    std::string part;
};

Flashed flash_range(const AlgorithmCase& c, uint32_t seed, bool write_enable = true) {
    const FlashDevice& d = device_row(c.row);
    const pcsim::ChipPart* part = pcsim::find_chip_part(d.mfg_id, d.part_id);
    Flashed f;
    if (!part) return f;
    f.part = part->name;
    pcsim::Board b = pcsim::demo_board();
    b.keys = "";
    b.time_limit_ms = 600000;
    b.write_enable.initially_on = write_enable;
    pcsim::ChipConfig chip = pcsim::chip_entry(part->name);
    if (c.width) chip.width = c.width;
    chip.sdp = c.sdp;
    chip.contents = random_bytes(part->size(), seed);
    f.before = chip.contents;
    pcsim::add_chip(b, chip);
    pcsim::Machine m(b);
    const FlatAddress base = m.flash().base(0);
    f.image = random_bytes(c.size, seed + 1);
    const FlashAlgorithm& a = flash_algorithm(c.algorithm);
    harness::run_to_completion(m, [&] {
        flat_mode_enter();
        for (uint32_t i = 0; i < c.size; ++i) flat_write8(kImage + i, f.image[i]);
        flat_write8(kZeroByte, 0);
        const FlatAddress dst = base + c.offset;
        const uint64_t start = m.clock().now();
        if (a.zero != no_operation) f.zero = a.zero(dst, kZeroByte, c.size, 0);
        if (f.zero == 0) f.erase = a.erase(dst, kImage, c.size, 0);
        if (f.zero == 0 && f.erase == 0) f.program = a.program(dst, kImage, c.size, 1);
        f.spent_ns = m.clock().now() - start;
        f.fail_set = run_flag(fail_address_set);
        // Let a part that writes its last page by itself finish, then read it back.
        m.clock().advance(50 * pcsim::kMs);
        for (uint32_t i = 0; i < c.size; ++i) f.read_back.push_back(flat_read8(dst + i));
    });
    f.after = pcsim::chip(m).contents();
    return f;
}

FlashRoutine zero_3_slot() { return flash_algorithm(3).zero; }
FlashRoutine zero_8_slot() { return flash_algorithm(8).zero; }

size_t first_difference(const std::vector<uint8_t>& a, const uint8_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return i;
    return n;
}

// One case per algorithm; a range of whole erase units (or pages) of the part.
const AlgorithmCase kCases[] = {
    {0, 2, 0, 0x20000, kRestKept},             // 28F010A: whole chip
    {1, 0, 0, 0x8000, kRestKept},              // 28F256: whole chip
    {2, 4, 0x4000, 0x4000, kRestKept},         // 29F010: one 16 KB sector
    {3, 23, 0x1000, 0x400, kRestKept},         // 29C010: eight 128-byte pages
    {4, 62, 0x38000, 0x2000, kRestKept},       // 28F002 BX-T: an 8 KB parameter block
    {5, 109, 0x2000, 0x400, kRestKept},        // 29EE010: eight pages
    {6, 112, 0x1000, 0x400, kRestKept, 0, 0},  // 28SF040, unprotected: four 256-byte sectors
    {7, 91, 0, 0x20000, kRestKept},            // MX 28F1000: whole chip
    {8, 28, 0x800, 0x800, kRestKept},          // 29C020: eight 256-byte pages
    {9, 107, 0x78000, 0x2000, kRestKept},      // M29F400T: an 8 KB sector
    {10, 7, 0x38000, 0x2000, kRestKept},       // 29F002T: an 8 KB sector
    {11, 92, 0, 0x40000, kRestKept, 0, -1, ERR_FLASH_ERASE,
     "the model takes the first generation's commands, not 20h/D0h: after 1000 issues"},
    {12, 124, 0x1000, 0x400, kRestKept},       // W29C020: eight pages
    {13, 114, 0x3000, 0x1000, kRestErased},    // 39SF010: chip erase, then one 4 KB range
    {14, 103, 0x4000, 0x4000, kRestKept},      // LH28F020: one 16 KB block
    {15, 15, 0x78000, 0x2000, kRestKept},      // 29F400: an 8 KB sector
    {16, 83, 0x70000, 0x2000, kRestKept, 0, -1, ERR_FLASH_WRITE,
     "a part with a 16-bit bus only, driven by byte programs: the zero step fails"},
    {17, 99, 0x400, 0x400, kRestKept},         // V29C51002T: two 512-byte sectors
    {18, 102, 0x38000, 0x2000, kRestKept},     // Pm29F002T: an 8 KB sector
    {19, 119, 0x1000, 0x100, kRestKept, 0, -1, ERR_ERASE_SEQUENCE,
     "BF/04 is a 28SF040 command set, which has no status register for erase_4"},
    {20, 115, 0x2000, 0x2000, kRestKept},      // 39SF020: two 4 KB sectors
    {21, 69, 0x78000, 0x2000, kRestKept, 16},  // 28F400 BX-T on a 16-bit bus: an 8 KB block
    {22, 100, 0x800, 0x800, kRestKept},        // V29C51004T: two 1 KB sectors
    {23, 127, 0x38000, 0x2000, kRestKept},     // W49F002: an 8 KB sector
    {24, 41, 0x10000, 0x10000, kRestKept},     // EN29F040: one 64 KB sector
    {25, 97, 0x20000, 0x10000, kRestKept},     // MX 29F040: one 64 KB sector
};

class EveryAlgorithm : public ::testing::TestWithParam<AlgorithmCase> {};

TEST_P(EveryAlgorithm, TurnsADirtyPartIntoTheImage) {
    const AlgorithmCase& c = GetParam();
    pcsim::Machine host(harness::quiet_board());
    harness::run_to_completion(host, [] {});
    ASSERT_EQ(device_row(c.row).algorithm, c.algorithm) << "row " << c.row;
    const Flashed f = flash_range(c, 1000 + c.algorithm);
    ASSERT_FALSE(f.part.empty()) << "no model for row " << c.row;
    if (c.fails_with) {
        const int16_t first = f.zero ? f.zero : f.erase ? f.erase : f.program;
        EXPECT_EQ(first, c.fails_with) << f.part << ": " << c.why;
        EXPECT_TRUE(f.fail_set) << f.part;
        return;
    }
    EXPECT_EQ(f.zero, 0);
    EXPECT_EQ(f.erase, 0);
    EXPECT_EQ(f.program, 0);
    const size_t diff = first_difference(f.image, f.after.data() + c.offset, c.size);
    EXPECT_EQ(diff, c.size) << f.part << ": range differs at +" << std::hex << diff;
    EXPECT_EQ(first_difference(f.image, f.read_back.data(), c.size), c.size) << f.part << ": the part does not read its array";
    for (size_t i = 0; i < f.after.size(); ++i) {
        if (i >= c.offset && i < c.offset + c.size) continue;
        const uint8_t want = c.rest == kRestErased ? 0xFF : f.before[i];
        if (f.after[i] != want) {
            ADD_FAILURE() << f.part << ": outside the range at " << std::hex << i << " " << int(f.after[i]) << " not "
                          << int(want);
            break;
        }
    }
    RecordProperty("simulated_ms", std::to_string(f.spent_ns / 1000000));
    printf("algorithm %2u on %-12s %6u bytes: %8.3f s simulated\n", unsigned(c.algorithm), f.part.c_str(),
           unsigned(c.size), f.spent_ns / 1e9);
}

// The same ranges on a board whose chipset write enable was never set: no write
// cycle reaches the part, and the first routine that is not a no-operation must
// fail with its own error and the failure record, never report success.
TEST_P(EveryAlgorithm, FailsWithItsErrorWhileTheWriteEnableIsOff) {
    const AlgorithmCase& c = GetParam();
    pcsim::Machine host(harness::quiet_board());
    harness::run_to_completion(host, [] {});
    const FlashAlgorithm& a = flash_algorithm(c.algorithm);
    int16_t want = ERR_FLASH_WRITE;
    if (a.zero == zero_3_slot() || a.zero == zero_8_slot() || (a.zero == no_operation && a.erase != no_operation))
        want = ERR_FLASH_ERASE;
    const Flashed f = flash_range(c, 2000 + c.algorithm, false);
    const int16_t first = f.zero ? f.zero : f.erase ? f.erase : f.program;
    // A status-register part that takes no write keeps showing its array, and the
    // routines read those bytes as its status: which error the user gets depends on
    // them (erase_4 can even take a byte for "erased"; the program step then
    // fails), but the sequence never ends in success.
    const bool status_register = c.algorithm == 4 || c.algorithm == 14 || c.algorithm == 16 ||
                                 c.algorithm == 19 || c.algorithm == 21;
    if (status_register) {
        EXPECT_TRUE(first <= ERR_FLASH_WRITE && first >= ERR_ERASE_SEQUENCE) << f.part << " " << first;
    } else {
        EXPECT_EQ(first, want) << f.part;
    }
    EXPECT_TRUE(f.fail_set) << f.part;
    EXPECT_EQ(f.after, f.before) << f.part << ": the part changed without a write cycle";
}

void PrintTo(const AlgorithmCase& c, std::ostream* os) { *os << "algorithm " << c.algorithm << " row " << c.row; }

INSTANTIATE_TEST_SUITE_P(Algorithms, EveryAlgorithm, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AlgorithmCase>& i) {
                             return "Algorithm" + std::to_string(i.param.algorithm);
                         });

}  // namespace

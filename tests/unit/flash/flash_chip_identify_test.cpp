// Identification against pcsim's chip models: for every built-in row of the
// device table, a model of that part at the top of 4 GB is probed with the
// addresses a platform file for that board would give, and the row found must be
// the first row with the part's codes. Where the chip's documented codes and the
// table disagree, the case states what the user gets.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "flash/device_table.h"
#include "flash/identify.h"
#include "machine/machine.h"
#include "sim/flash/flash_board.h"
#include "sim/flash/flash_parts.h"
#include "tests/unit/harness.h"

namespace {

struct Probed {
    uint16_t codes = 0;
    uint64_t spent_ns = 0;
    std::string part;
};

Probed probe_model_of(uint16_t row) {
    const FlashDevice& d = device_row(row);
    Probed p;
    const pcsim::ChipPart* part = pcsim::find_chip_part(d.mfg_id, d.part_id);
    if (!part) return p;
    p.part = part->name;
    pcsim::Board b = pcsim::demo_board();
    b.write_enable.initially_on = true;
    pcsim::ChipConfig chip = pcsim::chip_entry(part->name);
    // The word-programming algorithm needs the part on a 16-bit bus.
    if (d.algorithm == 21 && (part->flags & pcsim::kByteWord)) chip.width = 16;
    pcsim::add_chip(b, chip);
    b.keys = "";
    b.time_limit_ms = 60000;
    pcsim::Machine m(b);
    const FlatAddress base = m.flash().base(0);
    // The device code's address: the next byte, or where the part keeps it.
    FlatAddress device_at = base + 1;
    if (d.algorithm == 24) device_at = base;      // read 100h beyond it
    if (d.algorithm == 16) device_at = base + 2;  // the second word
    if (part->flags & pcsim::kIdA0Ignored) device_at = base + 2;
    harness::run_to_completion(m, [&] {
        flat_mode_enter();
        const uint64_t before = m.clock().now();
        p.codes = probe_part_id(base, device_at);
        p.spent_ns = m.clock().now() - before;
    });
    return p;
}

TEST(ProbeOnChipModels, EveryBuiltInRowIsFoundAtItsFirstRow) {
    // Rows whose model answers other than the row: the outcome, and why.
    const std::map<uint16_t, std::pair<uint16_t, const char*>> stated = {
        {32, {0x081F, "1F/99 is only the table's convention: the part answers 1F/08, the chip-erase row 31"}},
        {22, {0, "the part decodes A11-A0 in command cycles, so 2AAAh is not its unlock address: -28"}},
        {83, {0x9489, "a word-wide part: row 60's byte reads at the second word see 89h/94h first: 28F001 BX-T"}},
        // Page-write parts: identify_0's command bytes of the row before reach them
        // without the protection prefix, which keeps them busy for a write cycle,
        // and identify_5 and identify_12 have no wait: the part is not found, -28.
        {109, {0, "busy after row 108's unprefixed writes: -28"}},
        {110, {0, "busy after row 109's writes: -28"}},
        {111, {0, "busy after row 110's writes: -28"}},
        {113, {0, "busy after row 112's unprefixed writes: -28"}},
    };
    pcsim::Machine host(harness::quiet_board());
    harness::run_to_completion(host, [] {});  // the table is read below, outside any run
    for (uint16_t row = 0; row < kBuiltinDeviceRows; ++row) {
        const FlashDevice& d = device_row(row);
        const Probed p = probe_model_of(row);
        ASSERT_FALSE(p.part.empty()) << "no model for row " << row;
        uint16_t want = uint16_t(d.part_id << 8 | d.mfg_id);
        auto it = stated.find(row);
        if (it != stated.end()) want = it->second.first;
        EXPECT_EQ(p.codes, want) << "row " << row << " " << d.name << " model " << p.part << std::hex << " got "
                                 << p.codes << (it != stated.end() ? it->second.second : "");
        if (p.codes) {
            const int16_t found = find_device(uint8_t(p.codes), uint8_t(p.codes >> 8));
            EXPECT_LE(found, int16_t(row)) << "row " << row;  // never a later duplicate
        }
    }
}

}  // namespace

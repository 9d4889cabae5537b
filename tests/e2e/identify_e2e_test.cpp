// Identification by the real TORVEX.EXE on pcsim boards with a flash chip: the
// part found and its block flashed with its algorithm, and the runs that end
// before any block is touched (no row answers, codes the table does not hold).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "sim/flash/flash_board.h"
#include "tests/support/e2e.h"
#include "tests/support/platform_image.h"

namespace {

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + seed);
    return v;
}

TEST(IdentifyOnTorvex, PartShownOrTheRunEndsBeforeAnyBlock) {
    struct Case {
        const char* name;
        bool write_enable;
        uint8_t preset_mfg, preset_part;
        const char* tail;
        int status;          // exit status; -1: the run goes on to the blocks
    } cases[] = {
        {"found", true, 0, 0, "", -1},
        // The identification commands are writes too: with the write enable left
        // off they never reach the part, which goes on showing its array.
        {"write enable off", false, 0, 0, "/EXIT", 256 - 28},
        {"presets not in the table", true, 0x12, 0x34, "/A /EXIT", 256 - 21},
    };
    for (const Case& c : cases) {
        pcsim::Board b = e2e::board_for(std::string("Identify_") + c.name, "TORVEX.EXE");
        b.write_enable.initially_on = c.write_enable;
        pcsim::ChipConfig chip = pcsim::chip_entry("AM29F010");
        chip.contents = pattern(0x20000, 0x31);
        pcsim::add_chip(b, chip);
        b.keys = "Y Space";
        b.time_limit_ms = 120000;
        testplat::Description d = testplat::valid_v200();
        d.blocks = {{0x4000, 0, 0xFFFE0000, 0, 0, 0x22}};  // the first sector, erased and programmed
        d.preset_mfg_id = c.preset_mfg;
        d.preset_part_id = c.preset_part;
        testplat::write_file(b.dos.directory + "/PLATFORM.BIN", testplat::build(d));
        testplat::write_file(b.dos.directory + "/BIOS.ROM", pattern(0x20000, 0x55));
        pcsim::Machine m(b);
        const pcsim::RunEnd end = e2e::run(m, "TORVEX.EXE", c.tail);
        const std::vector<uint8_t> post = m.record().post_values();
        if (c.status >= 0) {
            EXPECT_EQ(end.kind, pcsim::EndKind::Exit) << c.name << ": " << end.detail;
            EXPECT_EQ(end.status, c.status) << c.name;
            EXPECT_EQ(pcsim::chip(m).contents(), pattern(0x20000, 0x31)) << c.name;
            EXPECT_EQ(std::count(post.begin(), post.end(), uint8_t(0x0F)), 0) << c.name;
        } else {
            // Found as row 4 (algorithm 2): its sector erased and programmed.
            EXPECT_NE(std::find(post.begin(), post.end(), uint8_t(0x0F)), post.end()) << c.name;
            const auto& flash = pcsim::chip(m).contents();
            const auto image = pattern(0x20000, 0x55), old = pattern(0x20000, 0x31);
            EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x4000, flash.begin())) << c.name << ": " << end.detail;
            EXPECT_TRUE(std::equal(old.begin() + 0x4000, old.end(), flash.begin() + 0x4000)) << c.name;
        }
    }
}

}  // namespace

namespace {

// A word-wide part on a 16-bit bus: identified by its word reads (row 69,
// algorithm 21) and one 8 KB block erased and programmed with 16-bit cycles by
// the real executable.
TEST(IdentifyOnTorvex, WordWidePartProgrammedInWords) {
    pcsim::Board b = e2e::board_for("Identify_word_part", "TORVEX.EXE");
    b.write_enable.initially_on = true;
    pcsim::ChipConfig chip = pcsim::chip_entry("I28F400BXT");
    chip.width = 16;
    chip.contents = pattern(0x80000, 0x31);
    pcsim::add_chip(b, chip);
    b.keys = "Y Space";
    b.time_limit_ms = 120000;
    testplat::Description d = testplat::valid_v200();
    d.blocks = {{0x2000, 0x18000, 0xFFFF8000, 0, 0, 0x22}};  // chip offset 78000h, a parameter block
    testplat::write_file(b.dos.directory + "/PLATFORM.BIN", testplat::build(d));
    const std::vector<uint8_t> image = pattern(0x20000, 0x55);
    testplat::write_file(b.dos.directory + "/BIOS.ROM", image);
    pcsim::Machine m(b);
    const pcsim::RunEnd end = e2e::run(m, "TORVEX.EXE", "");
    const std::vector<uint8_t> post = m.record().post_values();
    EXPECT_NE(std::find(post.begin(), post.end(), uint8_t(0x0F)), post.end()) << end.detail;
    const auto& flash = pcsim::chip(m).contents();
    const auto old = pattern(0x80000, 0x31);
    EXPECT_TRUE(std::equal(image.begin() + 0x18000, image.begin() + 0x1A000, flash.begin() + 0x78000)) << end.detail;
    EXPECT_TRUE(std::equal(old.begin(), old.begin() + 0x78000, flash.begin()));
    EXPECT_TRUE(std::equal(old.begin() + 0x7A000, old.end(), flash.begin() + 0x7A000));
}

}  // namespace

namespace {

// A page-write part with software data protection off (an SST29EE010 as it
// comes): the probe's unprefixed command bytes (FFh and 90h of the rows before
// its own, and other rows' sequences it does not know) are page loads to it, so
// the probe rewrites the window's first page and others before anything is
// erased, and then finds the part busy: no row answers, -28.
// Codes preset with /A, or returned by the platform's platform_read_id, keep
// the probe off the part: only the listed block's pages are written.
TEST(IdentifyOnTorvex, APageWritePartWithoutProtectionNeedsItsCodesPreset) {
    struct Case {
        const char* name;
        const char* tail;
        bool preset, read_id;
        int status;  // exit status
    } cases[] = {
        {"probed", "/EXIT", false, false, 256 - 28},
        {"codes preset, /A", "/A /EXIT", true, false, 0},
        {"codes from platform_read_id", "/EXIT", false, true, 0},
    };
    constexpr uint32_t kAt = 0x4000, kLen = 0x1000, kPage = 128;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pcsim::Board b = e2e::board_for(std::string("Identify_pagewrite_") + std::to_string(&c - cases), "TORVEX.EXE");
        b.write_enable.initially_on = true;
        pcsim::ChipConfig chip = pcsim::chip_entry("SST29EE010");
        const std::vector<uint8_t> old = pattern(0x20000, 0x31), image = pattern(0x20000, 0x55);
        chip.contents = old;
        pcsim::add_chip(b, chip);
        b.keys = "Y Space";
        b.time_limit_ms = 120000;
        testplat::Description d = testplat::valid_v200();
        d.blocks = {{kLen, kAt, 0xFFFE0000 + kAt, 0, 0, 0x20}};  // programmed, page by page
        if (c.preset) {
            d.preset_mfg_id = 0xBF;
            d.preset_part_id = 0x07;
        }
        if (c.read_id) d.procedures.push_back({{"platform_read_id"}, 0x210, "", "mov ax, 0x07BF\nretf\n", {}});
        testplat::write_file(b.dos.directory + "/PLATFORM.BIN", testplat::build(d));
        testplat::write_file(b.dos.directory + "/BIOS.ROM", image);
        pcsim::Machine m(b);
        const pcsim::RunEnd end = e2e::run(m, "TORVEX.EXE", c.tail);
        EXPECT_EQ(end.kind, pcsim::EndKind::Exit) << end.detail;
        EXPECT_EQ(end.status, c.status);
        const auto& flash = pcsim::chip(m).contents();
        std::vector<uint32_t> pages;  // the pages written, in order
        for (const auto& e : pcsim::chip(m).log())
            if (e.kind == "page") pages.push_back(e.offset);
        if (c.status) {
            // The window's first page first, then the pages of the command
            // addresses of other rows' sequences (555h, 2AAAh, AAAAh), which
            // this part does not take as commands. Nothing else changes.
            ASSERT_FALSE(pages.empty());
            EXPECT_EQ(pages[0], 0u) << "the window's first page";
            const std::set<uint32_t> rewritten(pages.begin(), pages.end());
            EXPECT_EQ(rewritten, (std::set<uint32_t>{0, 0x500, 0x2A80, 0xAA80}));
            EXPECT_FALSE(std::equal(old.begin(), old.begin() + kPage, flash.begin())) << "page 0 rewritten";
            for (uint32_t i = 0; i < old.size(); ++i)
                if (!rewritten.count(i & ~(kPage - 1))) ASSERT_EQ(flash[i], old[i]) << std::hex << i;
        } else {
            EXPECT_EQ(pages.size(), kLen / kPage);
            for (uint32_t p : pages) EXPECT_TRUE(p >= kAt && p < kAt + kLen) << std::hex << p;
            std::vector<uint8_t> want = old;
            std::copy(image.begin() + kAt, image.begin() + kAt + kLen, want.begin() + kAt);
            EXPECT_TRUE(flash == want);
        }
    }
}

}  // namespace

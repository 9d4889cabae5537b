// Flash chips on a board: the board file's chip entries, write enable and port
// time; the write enable in front of the chips (PCI register bit or port bit);
// windows and aliasing; the part table; the run record's chip log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sim/board/clock.h"
#include "sim/flash/flash_board.h"
#include "sim/board/machine.h"
#include "sim/board/report.h"
#include "tests/support/paths.h"

using namespace pcsim;

namespace {

void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(FlashBoardFile, ChipEntriesWriteEnableAndPortTimeAreRead) {
    std::string dir = testpaths::scratch_dir("FlashBoardFile.Read");
    write_file(dir + "/image.bin", std::string(256 * 1024, '\x5A'));
    write_file(dir + "/board.json", R"({
        "chips": [
            {"part": "AM29F002T", "label": "bios", "base": "0xFFF80000", "decoded_size": 524288,
             "contents": "image.bin", "width": 8,
             "pins": {"vpp": "high", "wp": "low", "tbl": "low", "rp": "12v"},
             "locked_blocks": ["0x3C000"], "boot_lockout": true, "sdp": false,
             "faults": {"stuck_bits": [{"offset": 16, "mask": "0x81", "level": 0}], "unerasable": [65536],
                        "slow_ms": 90000, "fail_first": 3, "power_loss_after": 12, "vpp_low": true}},
            {"part": "bf/5a", "base": "0xFF000000", "fill": 0}
        ],
        "write_enable": {"via": "port", "port": "0x4D0", "bit": 3, "initially_on": true, "initial_value": "0x21"},
        "port_access_ns": 1000
    })");
    Board b = board_from_file(dir + "/board.json");
    ASSERT_EQ(b.chips.size(), 2u);
    const ChipConfig& c = b.chips[0];
    EXPECT_EQ(c.part, "AM29F002T");
    EXPECT_EQ(c.label, "bios");
    EXPECT_TRUE(c.base_set);
    EXPECT_EQ(c.base, 0xFFF80000u);
    EXPECT_EQ(c.decoded_size, 0x80000u);
    EXPECT_EQ(c.contents_file, dir + "/image.bin");
    EXPECT_FALSE(c.pins.vpp) << "faults.vpp_low";
    EXPECT_FALSE(c.pins.wp);
    EXPECT_FALSE(c.pins.tbl);
    EXPECT_TRUE(c.pins.rp_vhh);
    EXPECT_TRUE(c.locks_given);
    EXPECT_EQ(c.locked_blocks, std::vector<uint32_t>{0x3C000});
    EXPECT_TRUE(c.boot_lockout);
    EXPECT_EQ(c.sdp, 0);
    ASSERT_EQ(c.faults.stuck_bits.size(), 1u);
    EXPECT_EQ(c.faults.stuck_bits[0].offset, 16u);
    EXPECT_EQ(c.faults.stuck_bits[0].mask, 0x81);
    EXPECT_EQ(c.faults.stuck_bits[0].level, 0);
    EXPECT_EQ(c.faults.unerasable, std::vector<uint32_t>{0x10000});
    EXPECT_EQ(c.faults.slow_ms, 90000u);
    EXPECT_EQ(c.faults.power_loss_after, 12u);
    EXPECT_EQ(c.faults.fail_first, 3u);
    EXPECT_EQ(b.chips[1].fill, 0);
    EXPECT_EQ(b.write_enable.kind, WriteEnableKind::Port);
    EXPECT_EQ(b.write_enable.port, 0x4D0);
    EXPECT_EQ(b.write_enable.bit, 3);
    EXPECT_TRUE(b.write_enable.initially_on);
    EXPECT_EQ(b.write_enable.initial_value, 0x21);
    EXPECT_EQ(b.port_access_ns, 1000u);

    Machine m(b);
    m.memory().set_a20(true);
    // The 256 KB chip fills its 512 KB window twice, its top at the window's top.
    EXPECT_EQ(m.memory().read8(0xFFF80000), 0x5A);
    EXPECT_EQ(m.memory().read8(0xFFFC0000), 0x5A);
    EXPECT_EQ(chip(m, "bios").contents().size(), 256u * 1024);
    uint64_t t = m.clock().now();
    m.ports().in8(0x80);
    EXPECT_EQ(m.clock().now() - t, 1000u);
}

TEST(FlashBoardFile, DefaultsAreTheNominalPortTimeAndAClosedPciWriteEnable) {
    Board b = board_from_json(R"({"chips": [{"part": "SST39SF020A"}]})");
    EXPECT_EQ(b.port_access_ns, 375u) << "eight port reads: 3 us";
    EXPECT_EQ(b.write_enable.kind, WriteEnableKind::Pci);
    EXPECT_FALSE(b.write_enable.initially_on);
    Machine m(b);
    EXPECT_EQ(m.flash().base(0), 0xFFFC0000u);
    EXPECT_FALSE(m.flash().write_enable());
}

TEST(FlashBoardFile, BadEntriesAreRefusedByName) {
    struct Case {
        std::string json;
        const char* message;
    } cases[] = {
        {R"({"chips": {}})", "chips: expected a list"},
        {R"({"chips": [{}]})", "chips[0].part: missing"},
        {R"({"chips": [{"part": "NOSUCH"}]})", "chips[0].part: unknown part"},
        {R"({"chips": [{"part": "AM29F002T", "colour": 1}]})", "chips[0].colour: unknown field"},
        {R"({"chips": [{"part": "AM29F002T", "contents": ")" + std::string(300, 'c') + R"("}]})",
         "chips[0].contents: no such file"},  // too long a name to look up
        {R"({"chips": [{"part": "AM29F002T", "base": "FFFC0000"}]})", "chips[0].base: expected"},
        {R"({"chips": [{"part": "AM29F002T", "decoded_size": 100000}]})", "chips[0].decoded_size: must be a multiple"},
        {R"({"chips": [{"part": "AM29F002T", "base": "0xFFFF0000"}]})", "chips[0].base: the window ends beyond 4 GB"},
        {R"({"chips": [{"part": "AM29F002T", "base": "0x00200000"}]})", "chips[0].base: the window overlaps RAM"},
        {R"({"chips": [{"part": "AM29F002T", "width": 16}]})", "chips[0].width: AM29F002T has an 8-bit data bus only"},
        {R"({"chips": [{"part": "AM29F002T", "pins": {"wp": 0}}]})", "chips[0].pins.wp: expected \"low\" or \"high\""},
        {R"({"chips": [{"part": "AM29F002T", "faults": {"stuck_bits": [{"offset": 1}]}}]})",
         "chips[0].faults.stuck_bits[0].mask: missing"},
        {R"({"chips": [{"part": "AM29F002T", "faults": {"slow": 1}}]})", "chips[0].faults.slow: unknown field"},
        {R"({"chips": [{"part": "AM29F002T"}, {"part": "SST39SF020A"}]})", "chips[1]: window overlaps chips[0]"},
        {R"({"chips": [{"part": "I82802AC", "base": "0xFF800000"}, {"part": "SST39SF020A", "base": "0xFF400000"}]})",
         "window overlaps"},
        {R"({"write_enable": {"via": "magic"}})", "write_enable.via: expected"},
        {R"({"write_enable": {"via": "port"}})", "write_enable.port: missing"},
        {R"({"write_enable": {"via": "port", "port": "0x80"}})", "write_enable.port: port is used by a device"},
        {R"({"write_enable": {"bit": 8}})", "write_enable.bit: expected a whole number from 0 to 7"},
        {R"({"port_access_ns": 0})", "port_access_ns: expected a whole number"},
    };
    for (const Case& k : cases) {
        try {
            board_from_json(k.json);
            ADD_FAILURE() << "accepted: " << k.json;
        } catch (const BoardError& e) {
            EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << k.json << " -> " << e.what();
        }
    }
}

// A program sequence to an AMD-style part at the top of 4 GB.
void program(Machine& m, uint32_t base, uint32_t off, uint8_t v) {
    m.memory().write8(base + 0x5555, 0xAA);
    m.memory().write8(base + 0x2AAA, 0x55);
    m.memory().write8(base + 0x5555, 0xA0);
    m.memory().write8(base + off, v);
    m.clock().advance(100 * kUs);
}

TEST(WriteEnable, NoWriteCycleReachesAChipUntilTheChipsetBitIsSet) {
    Board b = demo_board();
    b.write_enable = WriteEnableConfig{};  // PCI 0:1F.0 register DCh bit 0, off
    add_chip(b, chip_entry("AM29F040"));
    Machine m(b);
    m.memory().set_a20(true);
    FlashChip& c = chip(m);
    uint32_t base = m.flash().base(0);
    program(m, base, 0x10, 0x00);
    EXPECT_EQ(c.contents()[0x10], 0xFF);
    EXPECT_EQ(c.blocked_writes(), 4u);
    EXPECT_EQ(c.log().at(0).kind, "blocked");
    // Wrong register, then the wrong bit: still off.
    PortBus& p = m.ports();
    p.out(0xCF8, 0x8000F8D8, 4);
    p.out8(0xCFC, 0x01);
    p.out(0xCF8, 0x8000F8DC, 4);
    p.out8(0xCFC, 0x02);
    EXPECT_FALSE(m.flash().write_enable());
    // A read-modify-write of the right bit, as a platform procedure does it.
    uint8_t v = p.in8(0xCFC);
    EXPECT_EQ(v, 0x02) << "the register reads back";
    p.out8(0xCFC, uint8_t(v | 1));
    EXPECT_TRUE(m.flash().write_enable());
    EXPECT_EQ(uint8_t(p.in(0xCFC, 4)), 0x03) << "a dword read covers the register byte";
    program(m, base, 0x10, 0x00);
    EXPECT_EQ(c.contents()[0x10], 0x00);
    EXPECT_FALSE(m.record().pci_log.empty()) << "the PCI log still sees the writes";

    // A port bit: byte register at the board's port.
    Board pb = demo_board();
    pb.write_enable.kind = WriteEnableKind::Port;
    pb.write_enable.port = 0x4D0;
    pb.write_enable.bit = 2;
    add_chip(pb, chip_entry("AM29F040"));
    Machine pm(pb);
    pm.memory().set_a20(true);
    program(pm, pm.flash().base(0), 0x20, 0x00);
    EXPECT_EQ(chip(pm).contents()[0x20], 0xFF);
    pm.ports().out8(0x4D0, 0x04);
    program(pm, pm.flash().base(0), 0x20, 0x00);
    EXPECT_EQ(chip(pm).contents()[0x20], 0x00);
    EXPECT_EQ(pm.ports().in8(0x4D0), 0x04);
}

TEST(PartTable, EveryRowIsConsistentAndTheDeviceTableCodesAllHaveAModel) {
    for (const ChipPart& p : chip_parts()) {
        SCOPED_TRACE(p.name);
        std::vector<EraseUnit> units = erase_units(p);  // throws when the layout does not add up
        EXPECT_FALSE(units.empty());
        if (p.family == ChipFamily::PageWrite) {
            EXPECT_TRUE(p.page == 128 || p.page == 256);
        }
        if (p.family == ChipFamily::Jedec || p.family == ChipFamily::PageWrite) {
            EXPECT_EQ(p.unlock1 & p.cmd_mask, p.unlock1) << "the documented address is one the part decodes";
            EXPECT_NE(p.unlock1, p.unlock2);
        }
        if (p.boot_kb) {
            EXPECT_TRUE(p.flags & (kBootTop | kBootBottom | kFwh | kTblWp));
        }
        EXPECT_EQ(find_chip_part(p.name), &p);
        Board b = chip_test_board(p.name);
        EXPECT_NO_THROW(Machine m(b));
    }
    // Every code pair of the utility's built-in device table finds a model.
    const char* codes[] = {
        "01/A1", "01/25", "01/A2", "01/A7", "01/20", "01/29", "01/2A", "01/B0", "01/34", "01/DC", "01/5D", "01/B5",
        "01/4F", "01/77", "01/23", "01/D6", "01/A4", "01/D2", "01/41", "52/B0", "37/86", "37/8C", "1F/D5", "1F/35",
        "1F/04", "1F/17", "1F/DA", "1F/BA", "1F/0B", "1F/08", "1F/99", "1F/C4", "1F/A4", "1F/12", "1F/13", "DC/02",
        "DC/04", "AD/40", "1C/04", "04/51", "04/B0", "04/23", "04/A4", "AD/B0", "AD/A4", "D5/B4", "D5/BD", "31/B8",
        "31/94", "31/B4", "31/B1", "31/7C", "31/BD", "89/B9", "89/B8", "89/B4", "89/BD", "89/94", "89/95", "89/7C",
        "89/7D", "89/74", "89/75", "89/78", "89/79", "89/D4", "89/70", "89/71", "89/98", "89/D2", "89/A6", "89/A2",
        "89/AA", "89/A0", "89/90", "89/64", "89/9C", "89/AF", "89/AD", "89/AC", "89/14", "89/15", "1C/D0", "C2/11",
        "C2/2A", "C2/2D", "C2/18", "C2/B0", "C2/45", "C2/A4", "C2/36", "40/02", "40/03", "9D/1D", "B0/32", "20/07",
        "20/B0", "20/E2", "20/D5", "20/2C", "BF/07", "BF/10", "BF/5D", "BF/04", "BF/12", "BF/B5", "BF/B6", "BF/D6",
        "BF/D7", "BF/77", "BF/57", "BF/58", "BF/59", "BF/60", "DA/45", "DA/B0", "DA/32", "DA/0B", "DA/46", "DA/C1",
        "01/51"};
    for (const char* code : codes) EXPECT_NE(find_chip_part(code), nullptr) << code;
    // Where the documents and the utility's table disagree, the model follows the documents.
    EXPECT_STREQ(find_chip_part("BF/59")->name, "SST49LF008C");
    EXPECT_EQ(find_chip_part("BF/59")->family, ChipFamily::IntelStatus);
    EXPECT_EQ(find_chip_part("89/14")->kb, 4096u) << "a 32 Mbit part";
    EXPECT_EQ(find_chip_part("89/94")->family, ChipFamily::IntelStatus);
    EXPECT_EQ(find_chip_part("89/64")->dev_word, 0x8894);
    EXPECT_STREQ(find_chip_part("1F/99")->name, "AT49F002T");
}

TEST(ChipReport, TheRunRecordCarriesEachChipsLogAndContents) {
    Board b = chip_test_board("SST39SF020A");
    b.chips[0].label = "bios";
    Machine m(b);
    m.memory().set_a20(true);
    uint32_t base = m.flash().base(0);
    program(m, base, 0x0, 0x12);
    program(m, base, 0x1, 0x34);
    m.finish(RunEnd{EndKind::Exit, 0, ""});
    std::string text = report_text(m);
    EXPECT_NE(text.find("flash chip: bios (SST39SF020A, JEDEC byte program) at FFFC0000h, 2 operations"),
              std::string::npos) << text;
    EXPECT_NE(text.find("flash log: bios: "), std::string::npos) << text;
    EXPECT_NE(text.find(" program 000000h +2 busy 0.028 ms"), std::string::npos) << text;
    nlohmann::json j = report_json(m);
    ASSERT_EQ(j["flash_chips"].size(), 1u);
    EXPECT_EQ(j["flash_chips"][0]["label"], "bios");
    EXPECT_EQ(j["flash_chips"][0]["operations"], 2);
    EXPECT_EQ(j["flash_chips"][0]["log"][0]["kind"], "program");
    EXPECT_EQ(j["flash_chips"][0]["log"][0]["length"], 2);
}

}  // namespace

// A guest program (tests/sim/asm/chip_flat.asm) under the CPU emulator writes to a
// flash chip through flat mode: its first program sequence never reaches the chip
// because the chipset's BIOS write enable is off; after it sets the PCI bit, the
// second one programs the chip.
#include <gtest/gtest.h>

#include <fstream>

#include "sim/flash/flash_board.h"
#include "sim/board/machine.h"

using namespace pcsim;

namespace {

TEST(ChipGuest, WritesReachTheChipOnlyOnceTheWriteEnableIsSet) {
    Board b = chip_test_board("SST39SF020A");
    b.write_enable.initially_on = false;
    Machine m(b);
    std::ifstream f(std::string(SIM_ASM_DIR) + "/chip_flat.bin", std::ios::binary);
    std::vector<uint8_t> code((std::istreambuf_iterator<char>(f)), {});
    ASSERT_FALSE(code.empty());
    std::copy(code.begin(), code.end(), m.memory().low() + 0x20000);
    m.memory().set_a20(true);
    m.cpu().seg[SEG_SS].selector = 0x3000;
    m.cpu().sp = 0xFFF0;
    m.cpu().seg[SEG_DS].selector = 0x4000;
    uint16_t result = m.far_call(0x2000, 0, nullptr, 0);
    FlashChip& c = chip(m);
    EXPECT_EQ(result, 0x34);
    EXPECT_EQ(c.contents()[0x100], 0xFF) << "written while the write enable was off";
    EXPECT_EQ(c.contents()[0x101], 0x34);
    EXPECT_EQ(c.blocked_writes(), 4u);
    EXPECT_EQ(c.operations(), 1u);
    EXPECT_TRUE(m.flash().write_enable());
}

}  // namespace

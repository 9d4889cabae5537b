// The physical memory map: RAM, ROM, the A20 wrap and device windows.
#include <gtest/gtest.h>

#include "sim/board/machine.h"

namespace {

using pcsim::Board;
using pcsim::Machine;
using pcsim::SimpleMemoryDevice;

Board small_board() {
    Board b = pcsim::demo_board();
    b.extended_kb = 1024;
    b.conventional_kb = 512;
    b.bios_image = std::vector<uint8_t>(0x10000, 0xC3);
    return b;
}

TEST(MemoryMap, RamRomAndHoles) {
    Machine m(small_board());
    auto& mem = m.memory();
    mem.write8(0x7FFFF, 0x11);
    EXPECT_EQ(mem.read8(0x7FFFF), 0x11);
    mem.write8(0x80000, 0x22);  // beyond the board's 512 KB
    EXPECT_EQ(mem.read8(0x80000), 0xFF);
    mem.write8(0xB8000, 0x33);  // text memory takes writes
    EXPECT_EQ(mem.read8(0xB8000), 0x33);
    mem.write8(0xFFFF0, 0x44);  // the BIOS is ROM
    EXPECT_EQ(mem.read8(0xFFFF0), 0xC3);
    EXPECT_EQ(mem.read8(0xD0000), 0xFF);  // nothing answers there
    mem.set_a20(true);
    mem.write8(0x1FFFFF, 0x55);  // the last byte of 1 MB extended memory
    EXPECT_EQ(mem.read8(0x1FFFFF), 0x55);
    EXPECT_EQ(mem.read8(0x200000), 0xFF);
}

TEST(MemoryMap, DeviceWindowsServeTheirRangeAndChargeTheirTime) {
    Machine m(small_board());
    auto rom = std::make_shared<SimpleMemoryDevice>(std::vector<uint8_t>(0x20000, 0xA5), false, 120);
    auto ram = std::make_shared<SimpleMemoryDevice>(std::vector<uint8_t>(0x1000, 0x00), true);
    m.memory().map_device(0xFFFE0000, 0x20000, rom, "flash");
    m.memory().map_device(0xFED00000, 0x1000, ram, "scratch");
    m.memory().set_a20(true);
    uint64_t t0 = m.clock().now();
    EXPECT_EQ(m.memory().read8(0xFFFFFFFF), 0xA5);
    EXPECT_EQ(m.clock().now() - t0, 120u);
    m.memory().write8(0xFFFE0010, 0x00);  // a ROM ignores writes
    EXPECT_EQ(m.memory().read8(0xFFFE0010), 0xA5);
    m.memory().write8(0xFED00FFF, 0x5A);
    EXPECT_EQ(ram->bytes[0xFFF], 0x5A);
    EXPECT_EQ(m.memory().read8(0xFED01000), 0xFF);
    // With A20 closed, bit 20 of every address is 0: FFFFFFFFh lands at FFEFFFFFh,
    // where nothing answers.
    m.memory().set_a20(false);
    EXPECT_EQ(m.memory().read8(0xFFFFFFFF), 0xFF);
}

TEST(MemoryMap, RefusesWindowsThatOverlap) {
    Machine m(small_board());
    auto dev = std::make_shared<SimpleMemoryDevice>(std::vector<uint8_t>(0x10000), true);
    m.memory().map_device(0xFFFF0000, 0x10000, dev, "a");
    EXPECT_THROW(m.memory().map_device(0xFFFF8000, 0x1000, dev, "b"), std::runtime_error);
    EXPECT_THROW(m.memory().map_device(0x00180000, 0x1000, dev, "in RAM"), std::runtime_error);
}

}  // namespace

namespace {

// The running BIOS is the board's image byte for byte: the service stubs that
// served vectors point at lie outside it, so a search or sum of the running BIOS
// reads only the board maker's bytes.
TEST(MemoryMap, RunningBiosIsTheBoardsWholeImage) {
    Board b = small_board();
    b.bios_image.resize(0x20000);
    for (size_t i = 0; i < b.bios_image.size(); ++i) b.bios_image[i] = uint8_t(i * 7 + (i >> 9));
    Machine m(b);
    for (uint32_t i = 0; i < 0x20000; ++i) ASSERT_EQ(m.memory().read8(0xE0000 + i), b.bios_image[i]) << std::hex << i;
    const uint32_t v21 = m.vector(0x21);
    const uint32_t linear = (v21 >> 16) * 16 + (v21 & 0xFFFF);
    EXPECT_LT(linear, 0xE0000u) << "a served vector points into the BIOS region";
    EXPECT_GE(linear, 0xC8000u) << "a served vector points into RAM or the video BIOS";
    // The handlers are ROM as their region is: a guest write does not change them.
    m.memory().write8(linear, 0x90);
    EXPECT_EQ(m.memory().read8(linear), 0xCF);
}

}  // namespace

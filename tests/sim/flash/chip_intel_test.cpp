// The status-register chip models driven by raw bus cycles: identification,
// program and erase with the status register over simulated time, the error
// bits that only 50h clears, VPP and boot-block protection, suspend, FWH lock
// registers, word-wide identification, the Sharp block locks, faults.
#include <gtest/gtest.h>

#include "sim/flash/chip_intel.h"
#include "sim/board/clock.h"
#include "tests/sim/flash/chip_fixture.h"

using namespace chiptest;

namespace {

constexpr uint64_t kProgramNs = 10 * kUs, kBlockNs = 1000 * kMs;

using Intel = ChipTest;

TEST_F(Intel, IdentifierThenArray) {
    struct Case {
        const char* part;
        uint32_t dev_at;
        uint8_t dev;
    } cases[] = {
        {"I28F002BXT", 1, 0x7C},
        {"I82802AB", 1, 0xAD},
        {"I28F320J5", 2, 0x14},  // A0 ignored: the device code is at byte 2
        {"SST49LF008C", 1, 0x59},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.part);
        place(k.part, [](ChipConfig& c) { c.fill = 0x44; });
        w(0x0, 0x90);
        EXPECT_EQ(r(0x0), c().part().mfg);
        EXPECT_EQ(r(k.dev_at), k.dev);
        w(0x0, 0xFF);
        EXPECT_EQ(r(k.dev_at), 0x44);
    }
}

TEST_F(Intel, WordWidePartAnswers0089hAnd8894h) {
    place("I28F400B3T");
    w16(0x0, 0x90);
    EXPECT_EQ(r16(0x0), 0x0089);
    EXPECT_EQ(r16(0x2), 0x8894);
    EXPECT_EQ(r(0x2), 0x94) << "a byte read sees one lane of the word";
    place("I28F400BXT", [](ChipConfig& c) { c.width = 16; });
    w16(0x0, 0x90);
    EXPECT_EQ(r(0x2), 0x70) << "the device code at byte 2 in 16-bit mode";
}

TEST_F(Intel, ProgramReadsStatusUntilReadArrayAndFfIsIgnoredWhileBusy) {
    place("I28F004BXT");
    cycles({{0x100, 0x40}, {0x100, 0x3C}});
    EXPECT_EQ(r(0x100), 0x00) << "SR.7 0: busy";
    w(0x0, 0xFF);  // not taken while the write state machine runs
    wait(kProgramNs);
    EXPECT_EQ(r(0x100), 0x80) << "still the status register: FFh was ignored";
    w(0x0, 0xFF);
    EXPECT_EQ(r(0x100), 0x3C);
    cycles({{0x200, 0x10}, {0x200, 0x00}});  // 10h is the alternative program setup
    wait(kProgramNs);
    w(0x0, 0xFF);
    EXPECT_EQ(r(0x200), 0x00);
}

TEST_F(Intel, EraseAndCommandSequenceErrorKeptUntilClearStatus) {
    place("I28F008SA", [](ChipConfig& c) { c.fill = 0x00; });
    cycles({{0x20000, 0x20}, {0x2FFFF, 0xD0}});
    wait(kBlockNs - 1 * kUs);
    EXPECT_EQ(r(0x0) & 0x80, 0);
    wait(1 * kUs);
    EXPECT_EQ(r(0x0), 0x80);
    w(0x0, 0xFF);
    EXPECT_EQ(r(0x20000), 0xFF);
    EXPECT_EQ(r(0x2FFFF), 0xFF);
    EXPECT_EQ(r(0x30000), 0x00);
    EXPECT_EQ(r(0x1FFFF), 0x00);
    cycles({{0x0, 0x20}, {0x0, 0xFF}});  // erase setup not confirmed
    w(0x0, 0x70);
    EXPECT_EQ(r(0x0), 0xB0) << "SR.5 and SR.4: command sequence error";
    cycles({{0x0, 0xFF}, {0x0, 0x70}});
    EXPECT_EQ(r(0x0), 0xB0) << "read array does not clear it";
    cycles({{0x0, 0x50}, {0x0, 0x70}});
    EXPECT_EQ(r(0x0), 0x80);
    EXPECT_EQ(at(0x0), 0x00) << "the failed sequence erased nothing";
}

TEST_F(Intel, ProtectionAbortsWithItsStatusBits) {
    struct Case {
        const char* part;
        std::function<void(ChipConfig&)> tweak;
        uint32_t off;
        uint8_t program_sr, erase_sr;
    } cases[] = {
        {"I28F004BXT", [](ChipConfig& c) { c.pins.vpp = false; }, 0x0, 0x98, 0xA8},
        {"I28F004BXT", {}, 0x7C000, 0x90, 0xA0},  // the boot block without 12 V on RP#
        {"I28F004B3T", [](ChipConfig& c) { c.pins.wp = false; }, 0x7E000, 0x92, 0xA2},
        {"I82802AB", {}, 0x0, 0x90, 0xA0},  // FWH lock registers come up locked
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.part) + " " + std::to_string(k.off));
        place(k.part, [&](ChipConfig& c) {
            c.fill = 0x00;
            if (k.tweak) k.tweak(c);
        });
        cycles({{k.off, 0x40}, {k.off, 0x00}});
        wait(kProgramNs);
        EXPECT_EQ(r(k.off), k.program_sr);
        cycles({{0x0, 0x50}, {k.off, 0x20}, {k.off, 0xD0}});
        wait(kBlockNs);
        EXPECT_EQ(r(k.off), k.erase_sr);
        cycles({{0x0, 0x50}, {0x0, 0xFF}});
        EXPECT_EQ(r(k.off), 0x00) << "nothing erased";
    }
    // VPP restored: the part still refuses until SR.3 is cleared.
    place("I28F008SA", [](ChipConfig& c) { c.pins.vpp = false; });
    cycles({{0x0, 0x40}, {0x0, 0x00}});
    wait(kProgramNs);
    c().pins().vpp = true;
    cycles({{0x0, 0x40}, {0x0, 0x00}});
    wait(kProgramNs);
    EXPECT_EQ(r(0x0), 0x98);
    EXPECT_EQ(at(0x0), 0xFF);
    cycles({{0x0, 0x50}, {0x0, 0x40}, {0x0, 0x00}});
    wait(kProgramNs);
    EXPECT_EQ(r(0x0), 0x80);
    EXPECT_EQ(at(0x0), 0x00);
    // 12 V on RP# opens the boot block.
    place("I28F004BXT", [](ChipConfig& c) {
        c.fill = 0xFF;
        c.pins.rp_vhh = true;
    });
    cycles({{0x7C000, 0x40}, {0x7C000, 0x12}});
    wait(kProgramNs);
    EXPECT_EQ(r(0x7C000), 0x80);
    EXPECT_EQ(at(0x7C000), 0x12);
}

TEST_F(Intel, FirmwareHubLockRegistersFourMegabytesBelow) {
    place("I82802AB");
    uint32_t regs = base() - kFwhRegisterDistance;
    EXPECT_EQ(m->memory().read8(regs + 0x10002), 0x01) << "write-locked after reset";
    m->memory().write8(regs + 0x10002, 0x00);
    cycles({{0x10000, 0x40}, {0x10000, 0x55}});
    wait(kProgramNs);
    EXPECT_EQ(r(0x10000), 0x80);
    EXPECT_EQ(at(0x10000), 0x55);
    cycles({{0x0, 0x40}, {0x0, 0x55}});  // block 0 still locked
    wait(kProgramNs);
    EXPECT_EQ(r(0x0), 0x90);
    // Lock-down holds until reset.
    m->memory().write8(regs + 0x20002, 0x02);
    m->memory().write8(regs + 0x20002, 0x00);
    EXPECT_EQ(m->memory().read8(regs + 0x20002), 0x02);
    // TBL# low guards the top block whatever its register says.
    place("I82802AB", [](ChipConfig& c) {
        c.locks_given = true;
        c.pins.tbl = false;
    });
    cycles({{0x70000, 0x40}, {0x70000, 0x55}, {0x60000, 0x40}, {0x60000, 0x55}});
    wait(kProgramNs);
    EXPECT_EQ(at(0x70000), 0xFF);
    cycles({{0x0, 0x50}, {0x60000, 0x40}, {0x60000, 0x55}});
    wait(kProgramNs);
    EXPECT_EQ(at(0x60000), 0x55);
}

TEST_F(Intel, SuspendedEraseLetsOtherBlocksBeReadThenResumes) {
    place("I28F008SA", [](ChipConfig& c) { c.fill = 0x66; });
    cycles({{0x10000, 0x20}, {0x10000, 0xD0}});
    wait(400 * kMs);
    w(0x0, 0xB0);
    wait(20 * kUs);
    EXPECT_EQ(r(0x0), 0xC0) << "ready, erase suspended";
    w(0x0, 0xFF);
    EXPECT_EQ(r(0x0), 0x66);
    cycles({{0x0, 0x40}, {0x0, 0x00}});  // no program while an erase is suspended here
    EXPECT_EQ(r(0x0), 0x66);
    w(0x0, 0xD0);
    EXPECT_EQ(r(0x0) & 0xC0, 0x00) << "erasing again";
    wait(kBlockNs - 400 * kMs);
    EXPECT_EQ(r(0x0), 0x80);
    w(0x0, 0xFF);
    EXPECT_EQ(r(0x10000), 0xFF);
}

TEST_F(Intel, SharpBlocksAreLockedUntilProtectResetOrSet) {
    place("LH28F020SU", [](ChipConfig& c) {
        c.locks_given = true;
        c.locked_blocks = {0x4000};  // the lock bit of block 1
    });
    cycles({{0x0, 0x40}, {0x0, 0x00}});
    wait(kProgramNs);
    EXPECT_EQ(r(0x0), 0x90) << "after reset every block reads locked";
    cycles({{0x0, 0x50}, {0x0, 0x47}, {0x0, 0xD0}});  // confirm not at 0FFh
    EXPECT_EQ(r(0x0) & 0x30, 0x30);
    cycles({{0x0, 0x50}, {0x0, 0x57}, {0x0FF, 0xD0}});  // Protect Set: the lock bits count
    wait(kProgramNs);
    cycles({{0x0, 0x40}, {0x0, 0x00}});
    wait(kProgramNs);
    cycles({{0x4000, 0x40}, {0x4000, 0x00}});
    wait(kProgramNs);
    EXPECT_EQ(at(0x0), 0x00);
    EXPECT_EQ(at(0x4000), 0xFF) << "block 1's lock bit holds";
    cycles({{0x0, 0x50}, {0x0, 0x47}, {0x0FF, 0xD0}});  // Protect Reset: all writable
    wait(kProgramNs);
    cycles({{0x4000, 0x40}, {0x4000, 0x00}});
    wait(kProgramNs);
    EXPECT_EQ(at(0x4000), 0x00);
}

TEST_F(Intel, FaultsSetTheErrorBits) {
    place("I28F008SA", [](ChipConfig& c) {
        c.fill = 0xFF;
        c.faults.stuck_bits = {StuckBits{0x5, 0x80, 1}};
        c.faults.unerasable = {0x30000};
    });
    cycles({{0x5, 0x40}, {0x5, 0x00}});
    wait(20 * kProgramNs);
    EXPECT_EQ(r(0x5), 0x90) << "a bit that will not program: SR.4";
    EXPECT_EQ(at(0x5), 0x80);
    cycles({{0x0, 0x50}, {0x30000, 0x20}, {0x30000, 0xD0}});
    wait(20 * kBlockNs);
    EXPECT_EQ(r(0x0), 0xA0) << "a block that will not erase: SR.5";
}

}  // namespace

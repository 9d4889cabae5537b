// The JEDEC AAh/55h chip models driven by raw bus cycles as their datasheets
// describe them: decoded command addresses, program and erase with their status
// bits over simulated time, the sector-erase window, suspend, protection, faults.
#include <gtest/gtest.h>

#include "sim/flash/chip_jedec.h"
#include "sim/board/clock.h"
#include "tests/sim/flash/chip_fixture.h"

using namespace chiptest;

namespace {

constexpr uint64_t kAmdProgramNs = 10 * kUs, kAmdSectorNs = 1000 * kMs;

class Jedec : public ChipTest {
protected:
    void program(uint32_t off, uint8_t v, uint32_t u1 = 0x5555, uint32_t u2 = 0x2AAA) {
        cycles({{u1, 0xAA}, {u2, 0x55}, {u1, 0xA0}, {off, v}});
    }
    void erase_setup(uint32_t u1 = 0x5555, uint32_t u2 = 0x2AAA) {
        cycles({{u1, 0xAA}, {u2, 0x55}, {u1, 0x80}, {u1, 0xAA}, {u2, 0x55}});
    }
};

// Autoselect with each unlock-address convention on parts that decode different
// address bits: a part must refuse the addresses it does not decode to.
TEST_F(Jedec, CommandAddressesFollowTheDecodedBits) {
    struct Pair {
        uint32_t u1, u2;
    };
    const Pair k5555{0x5555, 0x2AAA}, k555{0x555, 0x2AA}, kAAA{0xAAA, 0x555}, kAAAA{0xAAAA, 0x5555},
        k2AAA{0x2AAA, 0x5555}, k555AAA{0x555, 0xAAA};
    struct Case {
        const char* part;
        int width;
        Pair pair;
        bool answers;
    } cases[] = {
        {"SST39SF020A", 8, k5555, true},  {"SST39SF020A", 8, k555, false},  // A14-A0
        {"AM29F002T", 8, k5555, true},    {"AM29F002T", 8, k555, true},     // A10-A0
        {"AM29F002T", 8, kAAA, false},
        {"A290021T", 8, k555, true},      {"A290021T", 8, k5555, false},    // A11-A0: 2AAAh is AAAh
        {"AM29F400T", 8, kAAA, true},     {"AM29F400T", 8, kAAAA, true},    // byte mode, A10-A-1
        {"AM29F400T", 8, k2AAA, true},    {"AM29F400T", 8, k5555, false},
        {"AM29F400T", 8, k555, false},
        {"M29F002T", 8, k555AAA, true},   {"M29F002T", 8, k555, false},
        {"W49F002U", 8, k555, false},     {"EN29F040", 8, k5555, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.part) + " at " + std::to_string(k.pair.u1));
        place(k.part);
        cycles({{k.pair.u1, 0xAA}, {k.pair.u2, 0x55}, {k.pair.u1, 0x90}});
        const ChipPart& p = c().part();
        uint32_t mfg_at = (p.flags & kIdAt100h) ? 0x100 : 0;
        if (k.answers) {
            EXPECT_EQ(r(mfg_at), p.mfg);
            EXPECT_EQ(r(mfg_at + 1), p.dev);
        } else {
            EXPECT_EQ(r(mfg_at), 0xFF) << "the array, not the codes";
        }
    }
}

TEST_F(Jedec, ProgramShowsDq7AndDq6UntilItsTimeHasPassed) {
    place("AM29F002T");
    program(0x1234, 0x5A);
    uint64_t start = now();
    uint8_t a = r(0x1234), b = r(0x1234);
    EXPECT_EQ(a & 0x80, 0x80) << "DQ7: complement of bit 7 of 5Ah";
    EXPECT_NE(a & 0x40, b & 0x40) << "DQ6 toggles on each read";
    EXPECT_EQ(a & 0x20, 0) << "no time-out";
    wait(start + kAmdProgramNs - now() - 2 * FlashChip::kFlashAccessNs);
    EXPECT_NE(r(0x1234), 0x5A) << "still busy just before the programming time";
    wait(FlashChip::kFlashAccessNs);
    EXPECT_EQ(r(0x1234), 0x5A);
    EXPECT_EQ(at(0x1234), 0x5A);
    ASSERT_EQ(logged("program"), 1u);
}

TEST_F(Jedec, ProgrammingOnlyClearsBitsAndAOneOverAZeroTimesOutWithDq5) {
    place("AM29F040", [](ChipConfig& c) { c.fill = 0x0F; });
    program(0x10, 0x03);
    wait(kAmdProgramNs);
    EXPECT_EQ(r(0x10), 0x03);
    program(0x20, 0xF0);  // 0Fh can become 00h, never F0h
    wait(kAmdProgramNs);
    uint8_t s = r(0x20);
    EXPECT_EQ(s & 0x20, 0) << "DQ5 only once the part's time limit has passed";
    wait(kAmdProgramNs * 20);
    s = r(0x20);
    EXPECT_EQ(s & 0xA0, 0x20) << "DQ5 set, DQ7 still the complement of bit 7 of F0h";
    EXPECT_NE(r(0x21), 0x0F) << "only status until reset";
    w(0x0, 0xF0);
    EXPECT_EQ(r(0x20), 0x00);
    EXPECT_EQ(r(0x21), 0x0F);
}

TEST_F(Jedec, SectorEraseTakesMoreSectorsWithinItsWindowThenStarts) {
    place("AM29F040", [](ChipConfig& c) { c.fill = 0x00; });
    erase_setup();
    w(0x10000, 0x30);
    EXPECT_EQ(r(0x10000) & 0x08, 0) << "DQ3 0: more sectors are accepted";
    wait(30 * kUs);
    w(0x30005, 0x30);  // within 50 us of the last: a second sector
    wait(jedec::kSectorEraseWindowNs);
    uint8_t s = r(0x10000);
    EXPECT_EQ(s & 0x88, 0x08) << "DQ3 1 once the erase runs; DQ7 0 while erasing";
    w(0x50000, 0x30);  // after the window: ignored
    wait(2 * kAmdSectorNs);
    EXPECT_EQ(r(0x10000), 0xFF);
    EXPECT_EQ(r(0x3FFFF), 0xFF);
    EXPECT_EQ(r(0x0FFFF), 0x00);
    EXPECT_EQ(r(0x40000), 0x00);
    EXPECT_EQ(at(0x50000), 0x00);
    EXPECT_EQ(logged("erase"), 2u);
}

TEST_F(Jedec, OtherCommandInTheWindowCancelsAndChipEraseClearsAll) {
    place("AM29F040", [](ChipConfig& c) { c.fill = 0x00; });
    erase_setup();
    w(0x10000, 0x30);
    w(0x0, 0xF0);  // not 30h or B0h: the erase does not start
    wait(kAmdSectorNs);
    EXPECT_EQ(r(0x10000), 0x00);
    erase_setup();
    w(0x5555, 0x10);
    wait(7000 * kMs - 1 * kMs);
    EXPECT_EQ(r(0x0) & 0x80, 0) << "still erasing";
    wait(2 * kMs);
    for (uint32_t off : {0x0u, 0x40000u, 0x7FFFFu}) EXPECT_EQ(r(off), 0xFF) << off;
}

TEST_F(Jedec, SuspendReadsOtherSectorsAndResumeFinishes) {
    place("AM29F040", [](ChipConfig& c) { c.fill = 0x11; });
    erase_setup();
    w(0x20000, 0x30);
    wait(jedec::kSectorEraseWindowNs + 300 * kMs);
    w(0x0, 0xB0);
    wait(jedec::kSuspendLatencyNs);
    EXPECT_EQ(r(0x0), 0x11) << "a sector not being erased reads its data";
    uint8_t a = r(0x20000), b = r(0x20000);
    EXPECT_EQ(a & 0x80, 0x80) << "DQ7 1 in the suspended sector";
    EXPECT_EQ(a & 0x40, b & 0x40) << "DQ6 stops toggling";
    wait(10 * kAmdSectorNs);
    EXPECT_EQ(r(0x0), 0x11) << "suspended: nothing finishes";
    w(0x0, 0x30);
    wait(kAmdSectorNs - 300 * kMs - 1 * kMs);
    EXPECT_NE(r(0x20000), 0xFF) << "the remaining time runs only after resume";
    wait(2 * kMs);
    EXPECT_EQ(r(0x20000), 0xFF);
}

TEST_F(Jedec, AutoselectStaysUntilResetAndBrokenSequencesDoNothing) {
    place("AM29F002T", [](ChipConfig& c) { c.fill = 0x33; });
    cycles({{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0x90}});
    EXPECT_EQ(r(0x0), 0x01);
    EXPECT_EQ(r(0x1), 0xB0);
    cycles({{0x555, 0xAA}, {0x555, 0x55}});  // a wrong second address
    EXPECT_EQ(r(0x1), 0xB0) << "autoselect needs a reset to leave";
    w(0x1234, 0xF0);
    EXPECT_EQ(r(0x1), 0x33);
    // Program with the unlock cycles out of order, then with a stray cycle between.
    cycles({{0x2AA, 0x55}, {0x555, 0xAA}, {0x555, 0xA0}, {0x100, 0x00}});
    cycles({{0x555, 0xAA}, {0x100, 0x00}, {0x2AA, 0x55}, {0x555, 0xA0}, {0x100, 0x00}});
    wait(kAmdProgramNs);
    EXPECT_EQ(at(0x100), 0x33);
    EXPECT_EQ(logged("program"), 0u);
}

TEST_F(Jedec, IdentificationQuirksOfContinuationCodesAndLockStatus) {
    place("EN29F040");
    cycles({{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0x90}});
    EXPECT_EQ(r(0x000), 0x7F);
    EXPECT_EQ(r(0x001), 0x7F);
    EXPECT_EQ(r(0x100), 0x1C);
    EXPECT_EQ(r(0x101), 0x04);
    place("A290021T");
    cycles({{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0x90}});
    EXPECT_EQ(r(0x3), 0x7F);
    place("AT49F040", [](ChipConfig& c) { c.boot_lockout = true; });
    cycles({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x90}});
    EXPECT_EQ(r(0x2) & 1, 1) << "boot block lockout reads at 00002h";
}

TEST_F(Jedec, ProtectedSectorsAreNotProgrammedOrErased) {
    place("W49F002U", [](ChipConfig& c) {
        c.fill = 0x00;
        c.boot_lockout = true;  // the top 16 KB
    });
    program(0x3C000, 0x00);
    EXPECT_EQ(logged("ignored"), 1u);
    erase_setup();
    w(0x5555, 0x10);
    wait(200 * kMs);
    EXPECT_EQ(r(0x3C000), 0x00) << "chip erase leaves the locked boot block";
    EXPECT_EQ(r(0x3BFFF), 0xFF);
    place("AT49F010");
    erase_setup();
    w(0x0, 0x30);  // a chip-erase-only part has no sector erase
    EXPECT_EQ(r(0x0), 0xFF);
    EXPECT_EQ(logged("erase"), 0u);
}

TEST_F(Jedec, FaultsEndInTimeOutsNotInSilentSuccess) {
    place("SST39SF020A", [](ChipConfig& c) {
        c.fill = 0x00;
        c.faults.unerasable = {0x1000};
        c.faults.stuck_bits = {StuckBits{0x2000, 0x01, 0}};
    });
    erase_setup();
    w(0x1000, 0x30);
    wait(jedec::kSectorEraseWindowNs + 20 * 18 * kMs);
    EXPECT_EQ(r(0x1000) & 0x20, 0x20) << "the sector that will not erase: DQ5";
    w(0x0, 0xF0);
    EXPECT_EQ(r(0x1000), 0x00);
    erase_setup();
    w(0x2000, 0x30);
    wait(jedec::kSectorEraseWindowNs + 20 * 18 * kMs);
    EXPECT_EQ(r(0x2000) & 0x20, 0x20) << "a bit stuck at 0 keeps the sector from erasing";
    w(0x0, 0xF0);
    EXPECT_EQ(r(0x2000), 0xFE);
    EXPECT_EQ(r(0x2001), 0xFF);
    EXPECT_GE(logged("fault"), 2u);
}

TEST_F(Jedec, SlowPartOutlastsTimeOutsAndPowerLossKeepsWhatWasDone) {
    place("SST39SF020A", [](ChipConfig& c) { c.faults.slow_ms = 60000; });
    program(0x0, 0x00);
    wait(30 * kSec);
    EXPECT_NE(r(0x0), 0x00) << "still busy after 30 s";
    wait(30 * kSec);
    EXPECT_EQ(r(0x0), 0x00);

    place("SST39SF020A", [](ChipConfig& c) { c.faults.power_loss_after = 2; });
    for (uint32_t i = 0; i < 2; ++i) {
        program(i, uint8_t(i + 1));
        wait(20 * kUs);
    }
    try {
        program(2, 3);
        FAIL() << "the power should have failed";
    } catch (const RunEndSignal& e) {
        EXPECT_EQ(e.end.kind, EndKind::PowerLoss);
    }
    EXPECT_EQ(at(0), 1);
    EXPECT_EQ(at(1), 2);
    EXPECT_EQ(at(2), 0xFF);
}

TEST_F(Jedec, FirmwareHubWithJedecCommands) {
    struct Case {
        const char* part;
        uint32_t block;
    } cases[] = {{"SST49LF004A", 0x10000}, {"SST49LF002A", 0x4000}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.part);
        place(k.part, [](ChipConfig& c) { c.fill = 0x00; });
        uint32_t regs = base() - kFwhRegisterDistance;
        erase_setup();
        w(k.block, 0x50);
        wait(jedec::kProtectedEraseNs);
        EXPECT_EQ(r(k.block), 0x00) << "locked after reset: the block erase is refused";
        m->memory().write8(regs + k.block + 2, 0x00);
        EXPECT_EQ(m->memory().read8(regs + k.block + 2), 0x00);
        erase_setup();
        w(k.block + 0x123, 0x50);
        wait(18 * kMs);
        EXPECT_EQ(r(k.block), 0xFF);
        EXPECT_EQ(r(2 * k.block - 1), 0xFF);
        EXPECT_EQ(r(2 * k.block), 0x00) << "one block only";
        EXPECT_EQ(r(k.block - 1), 0x00);
        for (uint32_t b = 0; b < c().size(); b += k.block) m->memory().write8(regs + b + 2, 0x00);
        erase_setup();
        w(0x5555, 0x10);  // chip erase works in the parallel programming mode only
        wait(70 * kMs);
        EXPECT_EQ(r(0x0), 0x00);
    }
}

TEST_F(Jedec, WordModePartsTakeWordCyclesWhole) {
    place("AM29F400T", [](ChipConfig& c) { c.width = 16; });
    // Word mode: commands at word addresses 555h/2AAh, i.e. bytes AAAh/554h.
    w16(0xAAA, 0xAA);
    w16(0x554, 0x55);
    w16(0xAAA, 0x90);
    EXPECT_EQ(r16(0x0), 0x0001);
    EXPECT_EQ(r16(0x2), 0x2223);
    w16(0x0, 0xF0);
    w16(0xAAA, 0xAA);
    w16(0x554, 0x55);
    w16(0xAAA, 0xA0);
    w16(0x100, 0x1234);
    wait(kAmdProgramNs);
    EXPECT_EQ(r16(0x100), 0x1234);
    EXPECT_EQ(at(0x100), 0x34);
    EXPECT_EQ(at(0x101), 0x12);
}

}  // namespace

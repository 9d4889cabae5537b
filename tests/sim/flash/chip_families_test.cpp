// The page-write, 12 V and SST28SF chip models driven by raw bus cycles: page
// loads and their byte-load window, software data protection, identification
// entries, pulse-and-verify programming and erasing, embedded operations, the
// SST28SF's seven-read unprotect; and every part of the table answering its
// family's identification entry with its documented codes.
#include <gtest/gtest.h>

#include "sim/board/clock.h"
#include "tests/sim/flash/chip_fixture.h"

using namespace chiptest;

namespace {

// Loads bytes `gap` apart, starting at off.
void load(ChipTest& t, uint32_t off, const std::vector<uint8_t>& bytes, uint64_t gap) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) t.wait(gap);
        t.w(off + uint32_t(i), bytes[i]);
    }
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
    return v;
}

void sdp_prefix(ChipTest& t) { t.cycles({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xA0}}); }

using PageWrite = ChipTest;

TEST_F(PageWrite, PageIsWrittenWhenTheLoadWindowPassesAndPolledMeanwhile) {
    place("SST29EE010", [](ChipConfig& c) { c.fill = 0x00; });
    std::vector<uint8_t> data = pattern(128, 0x81);
    load(*this, 0x80, data, 50 * kUs);
    uint8_t a = r(0x80), b = r(0x80);
    EXPECT_EQ(a & 0x80, uint8_t(~data.back() & 0x80)) << "DQ7: complement of the last byte loaded";
    EXPECT_NE(a & 0x40, b & 0x40) << "DQ6 toggles";
    EXPECT_EQ(at(0x80), 0x00) << "nothing written while loading";
    wait(100 * kUs + 5 * kMs);
    for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(r(0x80 + i), data[i]) << i;
    EXPECT_EQ(r(0x7F), 0x00) << "the page before is untouched";
    EXPECT_EQ(r(0x100), 0x00) << "the page after is untouched";
    // A part that erases its page itself: FFh over 00h is fine, and bytes not
    // loaded are left erased.
    load(*this, 0x100, {0xFF, 0xFF}, 1 * kUs);
    wait(100 * kUs + 5 * kMs);
    EXPECT_EQ(r(0x100), 0xFF);
    EXPECT_EQ(r(0x17F), 0xFF);
    EXPECT_EQ(logged("page"), 2u);
}

TEST_F(PageWrite, ALateByteStartsTheWriteAndIsLost) {
    place("W29C020", [](ChipConfig& c) { c.fill = 0x00; });
    w(0x0, 0x11);
    wait(201 * kUs);  // past the 200 us byte-load window
    w(0x1, 0x22);     // during the write cycle: ignored
    wait(10 * kMs);
    EXPECT_EQ(r(0x0), 0x11);
    EXPECT_EQ(r(0x1), 0xFF) << "unloaded: erased";
    place("AT29C010A", [](ChipConfig& c) { c.fill = 0x00; });
    w(0x5, 0x55);
    wait(150 * kUs + 10 * kMs + 1 * kUs);
    EXPECT_EQ(r(0x5), 0x55);
    int same = 0;
    for (uint32_t i = 0; i < 128; ++i) same += r(i) == 0xFF;
    EXPECT_LT(same, 127) << "the AT29's unloaded bytes are indeterminate, not left erased";
}

TEST_F(PageWrite, ProtectionNeedsThePrefixOnEveryPage) {
    place("AT29C020", [](ChipConfig& c) { c.fill = 0x00; });
    sdp_prefix(*this);  // protection on, and this page loads
    load(*this, 0x200, pattern(256, 1), 10 * kUs);
    wait(150 * kUs + 10 * kMs);
    EXPECT_EQ(r(0x200), 1);
    EXPECT_TRUE(logged_text("software data protection on"));
    // Without the prefix nothing changes, but the part is busy for a write cycle.
    w(0x300, 0x77);
    EXPECT_NE(r(0x300) & 0x80, 0x77 & 0x80) << "polling: the complement";
    wait(10 * kMs);
    EXPECT_EQ(r(0x300), 0x00);
    sdp_prefix(*this);
    w(0x300, 0x77);
    wait(150 * kUs + 10 * kMs);
    EXPECT_EQ(r(0x300), 0x77);
    // Protection off: a plain load works again.
    cycles({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}, {0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x20}});
    w(0x400, 0x44);
    wait(150 * kUs + 10 * kMs);
    EXPECT_EQ(r(0x400), 0x44);
    EXPECT_EQ(at(0x5555), 0x00) << "command cycles are never loaded";
}

TEST_F(PageWrite, IdentificationEntriesAndThePageLatch) {
    place("W29EE011");
    cycles({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}, {0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x60}});
    EXPECT_EQ(r(0x0), 0xDA);
    EXPECT_EQ(r(0x1), 0xC1);
    cycles({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xF0}});
    EXPECT_EQ(r(0x0), 0xFF);
    cycles({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x90}});  // not this part's entry
    EXPECT_NE(r(0x1), 0xC1);
    place("W29C040", [](ChipConfig& c) { c.boot_lockout = true; });
    cycles({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x90}});
    EXPECT_EQ(r(0x1), 0x46);
    EXPECT_EQ(r(0x2), 0xFF) << "locked boot block";
    // A load that strays into another page is written into the page it began in.
    place("SST29EE010");
    w(0x10, 0x10);
    w(0x95, 0x95);
    wait(100 * kUs + 5 * kMs);
    EXPECT_EQ(r(0x10), 0x10);
    EXPECT_EQ(r(0x15), 0x95);
    EXPECT_EQ(r(0x95), 0xFF);
    EXPECT_TRUE(logged_text("page address changed"));
}

TEST_F(PageWrite, FaultsLeaveThePageWrongNotSilentlyRight) {
    place("W29C020", [](ChipConfig& c) {
        c.fill = 0x0F;
        c.faults.unerasable = {0x80};
        c.faults.stuck_bits = {StuckBits{0x1, 0x80, 0}};
    });
    load(*this, 0x80, {0xF0, 0xFF}, 1 * kUs);
    wait(200 * kUs + 10 * kMs);
    load(*this, 0x0, {0xFF, 0xFF}, 1 * kUs);
    wait(200 * kUs + 10 * kMs);
    EXPECT_EQ(r(0x80), 0x00) << "a page that will not erase only loses bits";
    EXPECT_EQ(r(0x81), 0x0F);
    EXPECT_EQ(r(0x1), 0x7F) << "the stuck bit";
    // A 5 V part whose supply is below its write-inhibit level takes no write.
    for (const char* part : {"W29C020", "SST39SF020A", "SST28SF040A"}) {
        SCOPED_TRACE(part);
        place(part, [](ChipConfig& c) { c.pins.vpp = false; });
        cycles({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x90}});
        EXPECT_EQ(r(0x1), 0xFF);
        EXPECT_TRUE(logged_text("writes inhibited"));
    }
}

using TwelveVolt = ChipTest;

TEST_F(TwelveVolt, ProgramPulseCountsOnlyWhenLongEnough) {
    place("I28F010");
    w(0x0, 0x90);
    EXPECT_EQ(r(0x0), 0x89);
    EXPECT_EQ(r(0x1), 0xB4);
    w(0x0, 0x00);
    EXPECT_EQ(r(0x1), 0xFF);
    cycles({{0x0, 0x40}, {0x100, 0x12}, {0x0, 0xC0}});  // a pulse of a bus cycle
    EXPECT_EQ(r(0x0), 0xFF) << "program verify reads the byte programmed: not yet";
    cycles({{0x0, 0x40}, {0x100, 0x12}});
    wait(10 * kUs);
    w(0x0, 0xC0);
    EXPECT_EQ(r(0x555), 0x12) << "verify reads the programmed address whatever is read";
    cycles({{0x0, 0x40}, {0x200, 0xFF}, {0x0, 0xFF}});  // FFh FFh: no change, back to read
    EXPECT_EQ(r(0x100), 0x12);
    EXPECT_EQ(at(0x200), 0xFF);
}

TEST_F(TwelveVolt, EraseNeedsItsPulseTimeAndZeroedCells) {
    place("I28F010", [](ChipConfig& c) { c.fill = 0x00; });
    int pulses = 0;
    for (; pulses < 1000; ++pulses) {
        cycles({{0x0, 0x20}, {0x0, 0x20}});
        wait(10 * kMs);
        w(0x0, 0xA0);
        if (r(0x0) == 0xFF) break;
    }
    EXPECT_EQ(pulses + 1, 100) << "1 s of 10 ms pulses";
    w(0x0, 0x00);
    EXPECT_EQ(r(0x1FFFF), 0xFF);
    EXPECT_FALSE(logged_text("over-erase"));
    place("I28F010", [](ChipConfig& c) { c.fill = 0x55; });
    cycles({{0x0, 0x20}, {0x0, 0x20}});
    EXPECT_TRUE(logged_text("over-erase")) << "cells not zeroed first";
    place("I28F010", [](ChipConfig& c) { c.pins.vpp = false; });
    cycles({{0x0, 0x90}});
    EXPECT_EQ(r(0x0), 0xFF) << "VPP low: the command register is off, the part reads as a ROM";
}

TEST_F(TwelveVolt, EmbeddedOperationsPollWithDq7AndTimeOutWithDq5) {
    place("AM28F010A", [](ChipConfig& c) { c.faults.stuck_bits = {StuckBits{0x40, 0x02, 1}}; });
    cycles({{0x0, 0x10}, {0x20, 0x05}});
    EXPECT_EQ(r(0x20) & 0x80, 0x80) << "DQ7: complement of 05h's bit 7";
    wait(14 * kUs);
    EXPECT_EQ(r(0x20), 0x05);
    cycles({{0x0, 0x40}, {0x30, 0x00}});  // no pulse commands on this part
    wait(14 * kUs);
    EXPECT_EQ(at(0x30), 0xFF);
    cycles({{0x0, 0xFF}, {0x0, 0xFF}, {0x0, 0x10}, {0x40, 0x00}});
    wait(20 * 14 * kUs);
    EXPECT_EQ(r(0x40) & 0x20, 0x20) << "the stuck bit: DQ5";
    cycles({{0x0, 0xFF}, {0x0, 0xFF}});
    EXPECT_EQ(r(0x40), 0x02);
    cycles({{0x0, 0x30}, {0x0, 0x30}});
    EXPECT_EQ(r(0x0) & 0x80, 0x00) << "DQ7 0 while erasing";
    wait(5 * kSec);
    EXPECT_EQ(r(0x20), 0xFF);
    // The Macronix parts take both command sets.
    place("MX28F1000");
    cycles({{0x0, 0x40}, {0x10, 0x66}});
    wait(14 * kUs);
    w(0x0, 0xC0);
    EXPECT_EQ(r(0x0), 0x66);
    cycles({{0x0, 0x00}, {0x0, 0x10}, {0x11, 0x77}});
    wait(14 * kUs);
    EXPECT_EQ(r(0x11), 0x77);
}

using Sst28sf = ChipTest;

TEST_F(Sst28sf, ProtectedUntilTheSevenReadsThenSectorsOf256Bytes) {
    place("SST28SF040A", [](ChipConfig& c) { c.fill = 0x00; });
    auto unprotect = [&](uint32_t last) {
        for (uint32_t a : {0x1823u, 0x1820u, 0x1822u, 0x0418u, 0x041Bu, 0x0419u}) r(a);
        r(last);
    };
    cycles({{0x1234, 0x20}, {0x1234, 0xD0}});
    wait(2 * kMs);
    EXPECT_EQ(r(0x1234), 0x00) << "powered up protected";
    r(0x1823);
    r(0x0);  // a stray read breaks the sequence
    for (uint32_t a : {0x1820u, 0x1822u, 0x0418u, 0x041Bu, 0x0419u, 0x041Au}) r(a);
    cycles({{0x1234, 0x20}, {0x1234, 0xD0}});
    wait(2 * kMs);
    EXPECT_EQ(r(0x1234), 0x00) << "still protected";
    unprotect(0x041A);
    cycles({{0x1234, 0x20}, {0x1234, 0xD0}});
    EXPECT_EQ(r(0x1234) & 0x80, 0x00) << "DQ7 0 while erasing";
    wait(2 * kMs);
    EXPECT_EQ(r(0x1200), 0xFF);
    EXPECT_EQ(r(0x12FF), 0xFF);
    EXPECT_EQ(r(0x11FF), 0x00);
    EXPECT_EQ(r(0x1300), 0x00);
    cycles({{0x1250, 0x10}, {0x1250, 0x3C}});
    wait(35 * kUs);
    EXPECT_EQ(r(0x1250), 0x3C);
    w(0x0, 0x90);
    EXPECT_EQ(r(0x0), 0xBF);
    EXPECT_EQ(r(0x1), 0x04);
    w(0x0, 0xFF);
    unprotect(0x040A);
    cycles({{0x1251, 0x10}, {0x1251, 0x00}});
    wait(35 * kUs);
    EXPECT_EQ(r(0x1251), 0xFF) << "protected again";
}

// Every part answers its family's documented identification entry.
using PartIdentification = ChipTest;

TEST_F(PartIdentification, EveryPartAnswersItsFamilysEntry) {
    for (const ChipPart& p : chip_parts()) {
        SCOPED_TRACE(p.name);
        ChipTest& t = *this;
        t.place(p.name);
        bool wide = t.c().width() == 16;
        auto put = [&](uint32_t off, uint8_t v) { wide ? t.w16(off * 2, v) : t.w(off, v); };
        switch (p.family) {
            case ChipFamily::Jedec:
            case ChipFamily::PageWrite: {
                uint32_t u1 = wide ? p.unlock1 >> 1 : p.unlock1, u2 = wide ? p.unlock2 >> 1 : p.unlock2;
                put(u1, 0xAA), put(u2, 0x55);
                if (p.flags & kSixByteIdOnly) put(u1, 0x80), put(u1, 0xAA), put(u2, 0x55), put(u1, 0x60);
                else put(u1, 0x90);
                break;
            }
            default: put(0, 0x90); break;
        }
        uint32_t at = (p.flags & kIdAt100h) ? 0x100 : 0;
        if (wide) {
            EXPECT_EQ(t.r16(0), p.mfg);
            EXPECT_EQ(t.r16(2), p.dev_word);
        } else {
            EXPECT_EQ(t.r(at), p.mfg);
            EXPECT_EQ(t.r(at + ((p.flags & kIdA0Ignored) ? 2 : 1)), p.dev);
        }
    }
}

}  // namespace

namespace {

using Retries = ChipTest;

// The first two programs of each family fail the way the family reports it;
// the third succeeds, as a weak cell that needs retries.
TEST_F(Retries, InjectedFailuresEndInTheFamilysErrorThenSucceed) {
    struct Case {
        const char* part;
        std::function<void(ChipTest&)> program;  // programs 5Ah at 100h
        uint64_t settle_ns;
        std::function<bool(ChipTest&)> reports_failure;
        std::function<void(ChipTest&)> reset;
    } cases[] = {
        {"AM29F040",
         [](ChipTest& t) { t.cycles({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xA0}, {0x100, 0x5A}}); }, 1 * kMs,
         [](ChipTest& t) { return (t.r(0x100) & 0x20) != 0; }, [](ChipTest& t) { t.w(0x0, 0xF0); }},
        {"I28F008SA", [](ChipTest& t) { t.cycles({{0x100, 0x40}, {0x100, 0x5A}}); }, 1 * kMs,
         [](ChipTest& t) { return t.r(0x100) == 0x90; }, [](ChipTest& t) { t.cycles({{0x0, 0x50}, {0x0, 0xFF}}); }},
        {"AM28F010A", [](ChipTest& t) { t.cycles({{0x0, 0x10}, {0x100, 0x5A}}); }, 1 * kMs,
         [](ChipTest& t) { return (t.r(0x100) & 0x20) != 0; }, [](ChipTest& t) { t.cycles({{0x0, 0xFF}, {0x0, 0xFF}}); }},
        {"W29C020", [](ChipTest& t) { t.w(0x100, 0x5A); }, 20 * kMs,
         [](ChipTest& t) { return t.r(0x100) != 0x5A; }, [](ChipTest&) {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.part);
        place(k.part, [](ChipConfig& c) { c.faults.fail_first = 2; });
        for (int attempt = 1; attempt <= 3; ++attempt) {
            SCOPED_TRACE(attempt);
            k.program(*this);
            wait(k.settle_ns);
            EXPECT_EQ(k.reports_failure(*this), attempt <= 2);
            k.reset(*this);
            EXPECT_EQ(at(0x100), attempt <= 2 ? 0xFF : 0x5A);
        }
        EXPECT_EQ(logged("fault") >= 2, true);
    }
}

}  // namespace

// Datasheet facts of single parts, one row each with the document it comes from
// (the part table's source for that row says the same): erase layouts, typical
// times and the maxima that end a failing operation, programs while an erase is
// suspended, StrataFlash's write buffer, the 49LF0x0C's 4 KB sector erase.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "sim/board/clock.h"
#include "sim/flash/chip_jedec.h"
#include "tests/sim/flash/chip_fixture.h"

using namespace chiptest;

namespace {

void jedec_program(ChipTest& t, uint32_t off, uint8_t v, uint32_t u1 = 0x5555, uint32_t u2 = 0x2AAA) {
    t.cycles({{u1, 0xAA}, {u2, 0x55}, {u1, 0xA0}, {off, v}});
}
void jedec_sector_erase(ChipTest& t, uint32_t off, uint32_t u1 = 0x5555, uint32_t u2 = 0x2AAA) {
    t.cycles({{u1, 0xAA}, {u2, 0x55}, {u1, 0x80}, {u1, 0xAA}, {u2, 0x55}, {off, 0x30}});
}

// Erases the unit holding `at` and checks that exactly [first, first + size) reads FFh.
void expect_erased_exactly(ChipTest& t, uint32_t first, uint32_t size) {
    t.r(first);  // a bus cycle brings the chip's timed state up to the clock
    EXPECT_EQ(t.at(first), 0xFF);
    EXPECT_EQ(t.at(first + size - 1), 0xFF);
    if (first) EXPECT_EQ(t.at(first - 1), 0x00) << "the unit below";
    if (first + size < t.c().size()) EXPECT_EQ(t.at(first + size), 0x00) << "the unit above";
}

// Waits until just before `start + ns`: the next read is the last one inside it.
void wait_to_just_before(ChipTest& t, uint64_t start, uint64_t ns) {
    t.wait(start + ns - t.now() - 2 * FlashChip::kFlashAccessNs);
}

// A 1 programmed into a 0 cannot succeed: the part is busy until its time limit,
// then reports DQ5.
void expect_program_limit(ChipTest& t, uint64_t limit_ns, uint32_t u1, uint32_t u2) {
    jedec_program(t, 0x100, 0xFF, u1, u2);
    const uint64_t start = t.now();
    wait_to_just_before(t, start, limit_ns);
    EXPECT_EQ(t.r(0x100) & 0x20, 0) << "no DQ5 before the maximum";
    t.wait(FlashChip::kFlashAccessNs);
    EXPECT_EQ(t.r(0x100) & 0x20, 0x20) << "DQ5 once the maximum has passed";
    t.w(0, 0xF0);
}

// A program that takes the typical time.
void expect_program_time(ChipTest& t, uint64_t ns, uint32_t u1, uint32_t u2) {
    jedec_program(t, 0x100, 0x12, u1, u2);
    const uint64_t start = t.now();
    wait_to_just_before(t, start, ns);
    EXPECT_NE(t.r(0x100), 0x12) << "still busy just before its time";
    t.wait(FlashChip::kFlashAccessNs);
    EXPECT_EQ(t.r(0x100), 0x12);
}

struct Fact {
    const char* part;
    const char* fact;
    const char* source;
    std::function<void(ChipConfig&)> setup;
    std::function<void(ChipTest&)> check;
};

void zeroed(ChipConfig& c) { c.fill = 0x00; }

const Fact kFacts[] = {
    {"AT49F001", "16 KB boot, two 8 KB parameter blocks, main blocks of 32 KB and 64 KB, each erased by SA/30h",
     "AT49F001(N)(T) data sheet 1008C/1008D, features and sector erase", zeroed,
     [](ChipTest& t) {
         for (uint32_t first : {0x4000u, 0x6000u, 0x8000u, 0x10000u}) {
             SCOPED_TRACE(first);
             t.place("AT49F001", zeroed);
             jedec_sector_erase(t, first + 0x123);
             t.wait(10 * kSec + jedec::kSectorEraseWindowNs);
             uint32_t size = first == 0x8000 ? 0x8000 : first == 0x10000 ? 0x10000 : 0x2000;
             expect_erased_exactly(t, first, size);
         }
     }},
    {"AT49F001", "10 us per byte typical", "AT49F001(N)(T) data sheet, features", {},
     [](ChipTest& t) { expect_program_time(t, 10 * kUs, 0x5555, 0x2AAA); }},
    {"SST39SF020A", "a byte program is completed within 20 us: a failing one ends there",
     "SST39SF010A/020A/040 data sheet S71147, product description", zeroed,
     [](ChipTest& t) { expect_program_limit(t, 20 * kUs, 0x5555, 0x2AAA); }},
    {"AM29LV040B", "byte program 300 us maximum", "Am29LV040B data sheet, erase and programming performance", zeroed,
     [](ChipTest& t) { expect_program_limit(t, 300 * kUs, 0x555, 0x2AA); }},
    {"AM29LV040B", "sector erase 15 s maximum", "Am29LV040B data sheet, erase and programming performance",
     [](ChipConfig& c) { c.faults.unerasable = {0x10000}; },
     [](ChipTest& t) {
         jedec_sector_erase(t, 0x10000, 0x555, 0x2AA);
         t.wait(jedec::kSectorEraseWindowNs + 15 * kSec - 1 * kMs);
         EXPECT_EQ(t.r(0x10000) & 0x20, 0) << "still erasing";
         t.wait(2 * kMs);
         EXPECT_EQ(t.r(0x10000) & 0x20, 0x20);
     }},
    {"MX29F002T", "byte program 7 us typical", "MX29F002T/B data sheet, features", {},
     [](ChipTest& t) { expect_program_time(t, 7 * kUs, 0x555, 0x2AA); }},
    {"AM29F002T", "erase suspend: programs into sectors not being erased; the erase then resumes",
     "Am29F002B/NB data sheet 21527, erase suspend/erase resume",
     [](ChipConfig& c) {
         c.contents.assign(0x40000, 0x00);
         c.contents[0x30] = 0xFF;
     },
     [](ChipTest& t) {
         jedec_sector_erase(t, 0x10000, 0x555, 0x2AA);
         t.wait(jedec::kSectorEraseWindowNs + 100 * kMs);
         t.w(0, 0xB0);
         t.wait(jedec::kSuspendLatencyNs);
         t.cycles({{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0xA0}, {0x30, 0x30}});  // data 30h is no resume
         t.wait(10 * kUs);
         EXPECT_EQ(t.r(0x30), 0x30);
         t.cycles({{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0xA0}, {0x10005, 0x00}});
         EXPECT_EQ(t.r(0x10005) & 0x80, 0x80) << "still suspended: DQ7 1 in the erasing sector";
         EXPECT_TRUE(t.logged_text("program into a sector whose erase is suspended"));
         EXPECT_EQ(t.r(0x20000), 0x00);
         t.w(0, 0x30);  // resume
         t.wait(1000 * kMs);
         EXPECT_EQ(t.r(0x10000), 0xFF) << "the erase finished after the resume";
         EXPECT_EQ(t.r(0x20000), 0x00) << "other sectors as they were";
     }},
    {"AM29F002T", "a program made during the suspend programs, and the part goes back to the suspend",
     "Am29F002B/NB data sheet 21527, erase suspend/erase resume", {},
     [](ChipTest& t) {
         t.place("AM29F002T", [](ChipConfig& c) { c.fill = 0x00; });
         t.c().contents()[0x20] = 0xFF;
         jedec_sector_erase(t, 0x10000, 0x555, 0x2AA);
         t.wait(jedec::kSectorEraseWindowNs + 100 * kMs);
         t.w(0, 0xB0);
         t.wait(jedec::kSuspendLatencyNs);
         t.cycles({{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0xA0}, {0x20, 0x5A}});
         EXPECT_EQ(t.r(0x20) & 0x80, 0x80) << "DQ7: complement of bit 7 of 5Ah while programming";
         t.wait(10 * kUs);
         EXPECT_EQ(t.r(0x20), 0x5A);
         EXPECT_EQ(t.r(0x10000) & 0x80, 0x80) << "the erase is suspended again";
         t.wait(10 * kSec);
         EXPECT_NE(t.r(0x10000), 0xFF) << "nothing erases while suspended";
         t.w(0, 0x30);
         t.wait(1000 * kMs);
         EXPECT_EQ(t.r(0x10000), 0xFF);
     }},
    {"AM29F010", "no program during an erase suspend (the sheet reached documents reads only)",
     "Am29F010 row: no erase-suspend program in its documents", {},
     [](ChipTest& t) {
         t.place("AM29F010", [](ChipConfig& c) { c.fill = 0x00; });
         t.c().contents()[0x20] = 0xFF;
         jedec_sector_erase(t, 0x10000);
         t.wait(jedec::kSectorEraseWindowNs + 100 * kMs);
         t.w(0, 0xB0);
         t.wait(jedec::kSuspendLatencyNs);
         jedec_program(t, 0x20, 0x5A);
         t.wait(10 * kUs);
         EXPECT_EQ(t.at(0x20), 0xFF);
     }},
    {"SST49LF008C", "4 KB sector erase by 30h/D0h besides the block erase",
     "SST49LF004C/008C data sheet, uniform 4 KB sectors; SST49LF016C data sheet, sector/block erase", {},
     [](ChipTest& t) {
         t.place("SST49LF008C", [](ChipConfig& c) {
             c.fill = 0x00;
             c.locks_given = true;  // every lock register open
         });
         t.cycles({{0x23456, 0x30}, {0x23456, 0xD0}});
         t.wait(1 * kSec);
         expect_erased_exactly(t, 0x23000, 0x1000);
         t.cycles({{0x0, 0x50}, {0x23456, 0x20}, {0x23456, 0xD0}});
         t.wait(1 * kSec);
         expect_erased_exactly(t, 0x20000, 0x10000);
     }},
    {"SST49LF008C", "top blocks of 32 KB, 8 KB, 8 KB and the 16 KB boot block that TBL# guards",
     "SST49LF004C/008C data sheet, overlay blocks and TBL#", {},
     [](ChipTest& t) {
         struct Unit {
             uint32_t first, size;
         } units[] = {{0xF0000, 0x8000}, {0xF8000, 0x2000}, {0xFA000, 0x2000}, {0xFC000, 0x4000}};
         for (const Unit& u : units) {
             SCOPED_TRACE(u.first);
             t.place("SST49LF008C", [](ChipConfig& c) {
                 c.fill = 0x00;
                 c.locks_given = true;
             });
             t.cycles({{u.first + 0x10, 0x20}, {u.first + 0x10, 0xD0}});
             t.wait(1 * kSec);
             expect_erased_exactly(t, u.first, u.size);
         }
         t.place("SST49LF008C", [](ChipConfig& c) {
             c.fill = 0x00;
             c.locks_given = true;
             c.pins.tbl = false;
         });
         t.cycles({{0xFC000, 0x20}, {0xFC000, 0xD0}});
         t.wait(1 * kSec);
         EXPECT_EQ(t.r(0xFC000), 0xA0) << "the boot block: erase error";
         t.cycles({{0x0, 0x50}, {0xFA000, 0x20}, {0xFA000, 0xD0}});
         t.wait(1 * kSec);
         t.w(0, 0xFF);
         EXPECT_EQ(t.r(0xFA000), 0xFF) << "below the boot block TBL# guards nothing";
     }},
    {"SST49LF008C", "erase suspend: a program elsewhere runs; one into the suspended sector is refused",
     "SST49LF016C data sheet DS25029, erase-suspend/erase-resume commands", {},
     [](ChipTest& t) {
         t.place("SST49LF008C", [](ChipConfig& c) {
             c.fill = 0xFF;
             c.locks_given = true;
         });
         t.cycles({{0x40000, 0x20}, {0x40000, 0xD0}});
         t.wait(100 * kMs);
         t.w(0, 0xB0);
         t.wait(20 * kUs);
         EXPECT_EQ(t.r(0), 0xC0) << "ready, erase suspended";
         t.cycles({{0x100, 0x40}, {0x100, 0x5A}});
         EXPECT_EQ(t.r(0x100) & 0x80, 0x00) << "busy with the program";
         t.w(0, 0xD0);  // no resume while that program runs
         t.wait(1 * kMs);
         EXPECT_EQ(t.r(0x100), 0xC0) << "program done, the erase still suspended";
         t.cycles({{0x40010, 0x40}, {0x40010, 0x00}});
         EXPECT_TRUE(t.logged_text("whose erase is suspended"));
         t.w(0, 0xD0);
         t.wait(1 * kSec);
         t.w(0, 0xFF);
         EXPECT_EQ(t.r(0x100), 0x5A);
         EXPECT_EQ(t.r(0x40010), 0xFF);
     }},
    {"W29C040", "identification reads the boot lockouts at 00002h (first 16 KB) and 7FFF2h (last 16 KB); "
                "a lockout disables chip erase",
     "W29C040 data sheet pages 4 and 8", [](ChipConfig& c) { c.boot_lockout = true; },
     [](ChipTest& t) {
         t.cycles({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x90}});
         EXPECT_EQ(t.r(0x00002), 0xFF) << "first boot block locked out";
         EXPECT_EQ(t.r(0x7FFF2), 0xFE) << "last boot block programmable";
         EXPECT_EQ(t.r(0x00102), 0x00) << "no lockout status elsewhere";
         t.cycles({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xF0}});
         t.cycles({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}, {0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x10}});
         t.wait(100 * kMs);
         EXPECT_TRUE(t.logged_text("chip erase with the boot block locked"));
     }},
    {"W29C020", "identification reads the lockout of the first 8 KB boot block at 00002h, of the last at 3FFF2h",
     "W29C020 data sheet, product identification", {},
     [](ChipTest& t) {
         t.cycles({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x90}});
         EXPECT_EQ(t.r(0x00002), 0xFE);
         EXPECT_EQ(t.r(0x3FFF2), 0xFE);
     }},
    {"I28F320J5", "Write to Buffer: E8h, XSR.7, count - 1, the data, D0h programs them as one operation",
     "28F320J3A and 28F160S5/320S5 data sheets, write to buffer command", {},
     [](ChipTest& t) {
         t.w(0x20000, 0xE8);
         EXPECT_EQ(t.r(0x20000), 0x80) << "XSR: buffer available";
         t.cycles({{0x20000, 0x03}, {0x20010, 0x11}, {0x20011, 0x22}, {0x20013, 0x44}, {0x20012, 0x33},
                   {0x20000, 0xD0}});
         t.wait(1 * kMs);
         EXPECT_EQ(t.r(0x0), 0x80);
         t.w(0, 0xFF);
         EXPECT_EQ(t.r(0x20010), 0x11);
         EXPECT_EQ(t.r(0x20011), 0x22);
         EXPECT_EQ(t.r(0x20012), 0x33);
         EXPECT_EQ(t.r(0x20013), 0x44);
         EXPECT_EQ(t.r(0x20014), 0xFF);
         EXPECT_EQ(t.c().operations(), 1u);
     }},
    {"I28F320J5", "anything but D0h after the data, an address outside the range or a count beyond 32 bytes: "
                  "invalid command sequence, nothing programmed",
     "28F160S5/320S5 data sheet, write to buffer command", {},
     [](ChipTest& t) {
         struct Bad {
             std::initializer_list<std::pair<uint32_t, uint8_t>> cycles;
         } bad[] = {
             {{{0x20000, 0xE8}, {0x20000, 0x00}, {0x20010, 0x11}, {0x20000, 0xFF}}},
             {{{0x20000, 0xE8}, {0x20000, 0x01}, {0x20010, 0x11}, {0x20012, 0x22}, {0x20000, 0xD0}}},
             {{{0x20000, 0xE8}, {0x20000, 0x20}}},
         };
         for (const Bad& b : bad) {
             t.place("I28F320J5");
             t.cycles(b.cycles);
             t.w(0, 0x70);
             EXPECT_EQ(t.r(0), 0xB0);
             EXPECT_EQ(t.at(0x20010), 0xFF);
             EXPECT_EQ(t.c().operations(), 0u);
         }
     }},
};

void PrintTo(const Fact& f, std::ostream* os) { *os << f.part << ": " << f.fact; }

class ChipFacts : public ChipTest, public ::testing::WithParamInterface<Fact> {};

TEST_P(ChipFacts, HoldOnTheModel) {
    const Fact& f = GetParam();
    SCOPED_TRACE(std::string(f.part) + ": " + f.fact + " [" + f.source + "]");
    place(f.part, f.setup);
    f.check(*this);
}

INSTANTIATE_TEST_SUITE_P(Datasheets, ChipFacts, ::testing::ValuesIn(kFacts),
                         [](const ::testing::TestParamInfo<Fact>& i) {
                             return std::string(i.param.part) + "_" + std::to_string(i.index);
                         });

}  // namespace

// The flash routines against pcsim's chip models at the edges of their ranges
// and with faults injected: ranges that cross sectors, pages and 64 KB, counts
// that are not whole units, and for each command-set family the faults a part
// can have. Each ends in the routine's error with the failure record, or in an
// outcome the case states (a fault the routine cannot see).
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "flash/algorithms.h"
#include "flash/routines.h"
#include "machine/machine.h"
#include "state/errors.h"
#include "state/run_state.h"
#include "sim/flash/flash_board.h"
#include "tests/unit/harness.h"

namespace {

constexpr FlatAddress kImage = 0x200000;
constexpr FlatAddress kZeroByte = 0x1F0000;

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(g());
    return v;
}

// One routine call on a chip: which routine, where, over what, from which source.
struct Call {
    FlashRoutine routine;
    uint32_t offset, count;
    bool zero_source = false;  // the 00h byte with step 0, as a zero slot is called
};

struct CallsRun {
    pcsim::RunEnd end;
    std::vector<int16_t> statuses;
    bool fail_set = false;
    uint32_t fail_offset = 0;  // from the chip's base
    uint64_t spent_ns = 0;
    std::vector<uint8_t> before, image, after;
    std::vector<pcsim::ChipLogEntry> log;
};

CallsRun run_calls(const std::string& part, const std::vector<Call>& calls,
              const std::function<void(pcsim::ChipConfig&)>& setup = {}, uint32_t seed = 7) {
    pcsim::Board b = pcsim::demo_board();
    b.keys = "";
    b.time_limit_ms = 600000;
    b.write_enable.initially_on = true;
    pcsim::ChipConfig chip = pcsim::chip_entry(part);
    const pcsim::ChipPart* p = pcsim::find_chip_part(part);
    chip.contents = random_bytes(p->size(), seed);
    if (setup) setup(chip);
    pcsim::add_chip(b, chip);
    pcsim::Machine m(b);
    const FlatAddress base = m.flash().base(0);
    CallsRun r;
    r.before = pcsim::chip(m).contents();
    r.image = random_bytes(p->size(), seed + 1);
    r.end = harness::run_on(m, [&] {
        flat_mode_enter();
        for (uint32_t i = 0; i < r.image.size(); ++i) flat_write8(kImage + i, r.image[i]);
        flat_write8(kZeroByte, 0);
        const uint64_t start = m.clock().now();
        for (const Call& c : calls) {
            const int16_t s = c.zero_source ? c.routine(base + c.offset, kZeroByte, c.count, 0)
                                            : c.routine(base + c.offset, kImage + c.offset, c.count, 1);
            r.statuses.push_back(s);
            if (s) break;
        }
        r.spent_ns = m.clock().now() - start;
        r.fail_set = run_flag(fail_address_set);
        r.fail_offset = run_state().fail_address - base;
    });
    r.after = pcsim::chip(m).contents();
    r.log = pcsim::chip(m).log();
    return r;
}

bool all_equal(const std::vector<uint8_t>& v, uint32_t from, uint32_t n, uint8_t value) {
    for (uint32_t i = from; i < from + n; ++i)
        if (v[i] != value) return false;
    return true;
}

bool same(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t from, uint32_t n) {
    for (uint32_t i = from; i < from + n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

TEST(RoutineEdges, EraseTwoOverTwoSectorsErasesTheFirstAndFailsAfterItsWindow) {
    const CallsRun r = run_calls("AM29F010", {{erase_2, 0x4000, 0x8000}});
    ASSERT_EQ(r.statuses.size(), 1u);
    EXPECT_EQ(r.statuses[0], ERR_FLASH_ERASE);
    EXPECT_TRUE(r.fail_set);
    EXPECT_EQ(r.fail_offset, 0x4000u);
    EXPECT_GE(r.spent_ns, 3 * pcsim::kSec);
    EXPECT_LT(r.spent_ns, 5 * pcsim::kSec);
    EXPECT_TRUE(all_equal(r.after, 0x4000, 0x4000, 0xFF));
    EXPECT_TRUE(same(r.after, r.before, 0x8000, 0x4000));  // the second sector as it was
}

TEST(RoutineEdges, SectorRangesAndCountsThatAreNotWholeSectors) {
    struct Case {
        const char* name;
        const char* part;
        Call call;
        uint32_t erased_from, erased_size;  // what must read FFh; the rest is kept
    } cases[] = {
        {"erase_20 from 800h into a sector, 1000h bytes: that sector only", "SST39SF020A", {erase_20, 0x2800, 0x1000},
         0x2000, 0x1000},
        {"erase_20 across 64 KB", "SST39SF020A", {erase_20, 0xF000, 0x2000}, 0xF000, 0x2000},
        {"erase_20 from FFFFh, 2 bytes: one sector, from F000h; 10000h is kept", "SST39SF020A",
         {erase_20, 0xFFFF, 2}, 0xF000, 0x1000},
        {"erase_17 over 600 bytes: the two sectors it touches", "V29C51002T", {erase_17, 0x400, 600}, 0x400, 0x400},
        {"erase_22 over one sector", "V29C51004T", {erase_22, 0x800, 0x400}, 0x800, 0x400},
        {"erase_13 erases the whole chip whatever the destination", "SST39SF010A", {erase_13, 0x5000, 0x10}, 0,
         0x20000},
    };
    for (const Case& c : cases) {
        const CallsRun r = run_calls(c.part, {c.call});
        EXPECT_EQ(r.statuses[0], 0) << c.name;
        EXPECT_TRUE(all_equal(r.after, c.erased_from, c.erased_size, 0xFF)) << c.name;
        EXPECT_TRUE(same(r.after, r.before, 0, c.erased_from)) << c.name;
        const uint32_t end = c.erased_from + c.erased_size;
        EXPECT_TRUE(same(r.after, r.before, end, uint32_t(r.after.size()) - end)) << c.name;
    }
}

TEST(RoutineEdges, ProgramRangesAcrossPagesAnd64KB) {
    struct Case {
        const char* name;
        const char* part;
        std::vector<Call> calls;
        uint32_t from, size;  // the range that must hold the image; the rest is kept
        std::function<void(pcsim::ChipConfig&)> setup = {};
    } cases[] = {
        {"program_2 across 64 KB", "AM29F040", {{erase_2, 0x00000, 0x10000}, {erase_2, 0x10000, 0x10000},
                                                 {program_2, 0xFFF0, 0x20}}, 0xFFF0, 0x20},
        {"program_20 across 64 KB", "SST39SF020A", {{erase_20, 0xF000, 0x2000}, {program_20, 0xFFF0, 0x20}}, 0xFFF0,
         0x20},
        {"program_3 from inside a page to inside another", "AT29C010A", {{program_3, 0x1040, 0x100}}, 0x1040, 0x100},
        {"program_8 over one byte", "AT29C020", {{program_8, 0x2345, 1}}, 0x2345, 1},
        {"program_5 across 64 KB in pages", "SST29EE020", {{program_5, 0xFF80, 0x100}}, 0xFF80, 0x100},
        // Words on a 16-bit bus: an odd count ends with a word whose high byte is
        // FFh, so the erased byte above the range stays erased.
        {"program_21 with an odd count", "I28F400BXT", {{program_21, 0x78000, 5}}, 0x78000, 5,
         [](pcsim::ChipConfig& c) {
             c.width = 16;
             c.contents.assign(c.contents.size(), 0xFF);
         }},
    };
    for (const Case& c : cases) {
        const CallsRun r = run_calls(c.part, c.calls, c.setup);
        for (int16_t s : r.statuses) EXPECT_EQ(s, 0) << c.name;
        EXPECT_TRUE(same(r.after, r.image, c.from, c.size)) << c.name;
        if (c.calls.size() == 1) {  // no erase: every byte outside the range is kept
            EXPECT_TRUE(same(r.after, r.before, 0, c.from)) << c.name;
            EXPECT_TRUE(same(r.after, r.before, c.from + c.size, uint32_t(r.after.size()) - c.from - c.size)) << c.name;
        }
    }
}

// Faults, family by family: the first failing status and the failure address.
using Setup = std::function<void(pcsim::ChipConfig&)>;
struct FaultCase {
    const char* name;
    const char* part;
    std::vector<Call> calls;
    Setup setup;
    int16_t status;        // of the last call made
    uint32_t fail_offset;  // when status is not 0
    uint64_t max_ns = 0;   // simulated time the calls may take at most (0: not checked)
};

const FaultCase kFaultCases[] = {
    // JEDEC byte-program parts. A bit that will not program makes the routine
    // re-issue the byte: its three time-out windows (4 s each, after the 1 s
    // sector erase) end that, it does not run on.
    {"JEDEC: a bit that will not program", "AM29F010", {{erase_2, 0, 0x4000}, {program_2, 0, 0x100}},
     [](pcsim::ChipConfig& c) { c.faults.stuck_bits = {{0x40, 0xFF, 1}}; c.contents.assign(0x20000, 0xFF); },
     ERR_FLASH_WRITE, 0x40, 14 * pcsim::kSec},
    {"JEDEC: a sector that will not erase", "AM29F010", {{erase_2, 0x8000, 0x4000}},
     [](pcsim::ChipConfig& c) { c.faults.unerasable = {0x9000}; }, ERR_FLASH_ERASE, 0x8000},
    {"JEDEC: operations slower than any time-out (erase)", "AM29F002T", {{erase_10, 0x38000, 0x2000}},
     [](pcsim::ChipConfig& c) { c.faults.slow_ms = 60000; }, ERR_FLASH_ERASE, 0x38000},
    {"JEDEC: operations slower than any time-out (program)", "SST39SF020A", {{program_20, 0x100, 4}},
     [](pcsim::ChipConfig& c) { c.faults.slow_ms = 60000; c.contents.assign(0x40000, 0xFF); }, ERR_FLASH_WRITE,
     0x100},
    {"JEDEC: supply below the write-inhibit level", "SST39SF020A", {{erase_20, 0x1000, 0x1000}},
     [](pcsim::ChipConfig& c) { c.pins.vpp = false; }, ERR_FLASH_ERASE, 0x1000},
    // Page-write parts.
    {"page write: the page's last byte will not program", "AT29C010A", {{program_3, 0x1000, 0x80}},
     [](pcsim::ChipConfig& c) { c.faults.stuck_bits = {{0x107F, 0xFF, 0}}; }, ERR_FLASH_WRITE, 0x1000},
    {"page write: slower than any time-out", "W29C020", {{program_5, 0x1000, 0x80}},
     [](pcsim::ChipConfig& c) { c.faults.slow_ms = 60000; }, ERR_FLASH_WRITE, 0x1000},
    {"page zero: supply too low", "AT29C020", {{zero_8, 0x1000, 0x100, true}},
     [](pcsim::ChipConfig& c) { c.pins.vpp = false; }, ERR_FLASH_ERASE, 0x1000},
    // First-generation pulse parts.
    {"pulse program: a bit that will not program", "AM28F256", {{program_1, 0x10, 4}},
     [](pcsim::ChipConfig& c) { c.faults.stuck_bits = {{0x11, 0xFF, 1}}; c.contents.assign(0x8000, 0xFF); },
     ERR_FLASH_WRITE, 0x11},
    {"pulse program: VPP low", "AM28F256", {{program_1, 0x10, 4}},
     [](pcsim::ChipConfig& c) { c.pins.vpp = false; c.contents.assign(0x8000, 0xFF); }, ERR_FLASH_WRITE, 0x10},
    {"pulse erase: a byte that will not erase spends the pulses of the whole call", "AM28F256",
     {{program_1, 0, 0x8000, true}, {erase_1, 0, 0x8000}},
     [](pcsim::ChipConfig& c) { c.faults.unerasable = {0x100}; }, ERR_FLASH_ERASE, 0},
    // Embedded 12 V parts.
    {"embedded: a sector that will not erase", "AM28F010A", {{erase_0, 0, 0x20000}},
     [](pcsim::ChipConfig& c) { c.faults.unerasable = {0}; }, ERR_FLASH_ERASE, 0},
    {"embedded: VPP low", "AM28F010A", {{program_0, 0x10, 4}},
     [](pcsim::ChipConfig& c) { c.pins.vpp = false; c.contents.assign(0x20000, 0xFF); }, ERR_FLASH_WRITE, 0x10},
    // Single-command-byte parts.
    {"28SF040 left protected: the erase fails", "SST28SF040A", {{erase_6, 0x1000, 0x100}}, {}, ERR_FLASH_ERASE,
     0x1000},
    // Unprotected, the erase ends and bit 7 reads ready, but the byte is 0FEh: a
    // ready status that is not FFh is no erased sector.
    {"28SF040: ready, but the polled byte will not erase", "SST28SF040A", {{erase_6, 0x1000, 0x100}},
     [](pcsim::ChipConfig& c) {
         c.sdp = 0;
         c.faults.stuck_bits = {{0x1000, 0x01, 0}};
     },
     ERR_FLASH_ERASE, 0x1000},
    // Status-register parts.
    {"status register: VPP low on program", "I28F002BXT", {{program_4, 0x38000, 4}},
     [](pcsim::ChipConfig& c) { c.pins.vpp = false; }, ERR_VPP, 0x38000},
    {"status register: VPP low on erase", "I28F002BXT", {{erase_4, 0x38000, 0x2000}},
     [](pcsim::ChipConfig& c) { c.pins.vpp = false; }, ERR_VPP, 0x38000},
    {"status register: the locked boot block will not program", "I28F002BXT", {{program_4, 0x3C000, 4}},
     [](pcsim::ChipConfig& c) { c.contents.assign(0x40000, 0xFF); }, ERR_FLASH_WRITE, 0x3C000},
    // The part reports an erase error (SR.5) alone, which erase_4 counts as a
    // window run out: -35 after the fourth.
    {"status register: the locked boot block will not erase", "I28F002BXT", {{erase_4, 0x3C000, 0x4000}}, {},
     ERR_FLASH_ERASE, 0x3C000},
    {"status register: a block that will not erase", "I28F002BXT", {{erase_4, 0x38000, 0x2000}},
     [](pcsim::ChipConfig& c) { c.faults.unerasable = {0x38000}; }, ERR_FLASH_ERASE, 0x38000},
    {"status register: slower than any time-out", "I28F002BXT", {{erase_4, 0x38000, 0x2000}},
     [](pcsim::ChipConfig& c) { c.faults.slow_ms = 60000; }, ERR_FLASH_ERASE, 0x38000},
    {"status register, words: VPP low", "I28F400BXT", {{program_21, 0x78000, 4}},
     [](pcsim::ChipConfig& c) { c.width = 16; c.pins.vpp = false; }, ERR_VPP, 0x78000},
    // Firmware hubs: the lock registers come up locked.
    {"firmware hub: a locked block will not program", "I82802AB", {{program_4, 0x10000, 4}},
     [](pcsim::ChipConfig& c) { c.contents.assign(c.contents.size(), 0xFF); }, ERR_FLASH_WRITE, 0x10000},
    {"firmware hub: a locked block will not erase (an erase error: windows run out)", "I82802AB",
     {{erase_4, 0x10000, 0x10000}}, {}, ERR_FLASH_ERASE, 0x10000},
    {"JEDEC firmware hub: a locked sector will not erase", "SST49LF004A", {{erase_20, 0x1000, 0x1000}}, {},
     ERR_FLASH_ERASE, 0x1000},
    {"two-step erase: VPP low", "LH28F020SU", {{erase_14, 0x4000, 0x4000}},
     [](pcsim::ChipConfig& c) { c.pins.vpp = false; }, ERR_VPP, 0x4000},
};

class EachFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(EachFault, EndsInItsError) {
    const FaultCase& c = GetParam();
    const CallsRun r = run_calls(c.part, c.calls, c.setup);
    ASSERT_FALSE(r.statuses.empty()) << c.name << ": " << r.end.detail;
    EXPECT_EQ(r.statuses.back(), c.status) << c.name;
    EXPECT_EQ(r.fail_set, c.status != 0) << c.name;
    if (c.status) EXPECT_EQ(r.fail_offset, c.fail_offset) << c.name << std::hex << " at " << r.fail_offset;
    if (c.max_ns) EXPECT_LT(r.spent_ns, c.max_ns) << c.name;
}

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(RoutineFaults, EachFault, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& i) { return "Case" + std::to_string(i.index); });

// Operations that fail the first times and then work, as a weak cell does: the
// status-register retries recover; everything else ends in its error.
TEST(RoutineFaults, FailuresThatPassOnARetry) {
    struct Case {
        const char* name;
        const char* part;
        std::vector<Call> calls;
        uint32_t fail_first;
        int16_t status;
    } cases[] = {
        // A JEDEC part that has set DQ5 takes no command until it is reset, and
        // the routines issue again without a reset: the clock ends them.
        {"program_2: DQ5, issued again without a reset", "AM29F010", {{program_2, 0x100, 8}}, 2, ERR_FLASH_WRITE},
        {"program_13: no DQ5 rule, polls on to its windows", "AT49F020", {{program_13, 0x100, 8}}, 1, ERR_FLASH_WRITE},
        {"erase_2: bit 5, issued again without a reset", "AM29F010", {{erase_2, 0x4000, 0x4000}}, 1, ERR_FLASH_ERASE},
        {"program_4: three program errors in a call are retried", "I28F002BXT", {{program_4, 0x38000, 8}}, 3, 0},
        {"program_4: a fourth fails the call", "I28F002BXT", {{program_4, 0x38000, 8}}, 4, ERR_FLASH_WRITE},
        {"erase_4: an erase error is never issued again", "I28F002BXT", {{erase_4, 0x38000, 0x2000}}, 1,
         ERR_FLASH_ERASE},
    };
    for (const Case& c : cases) {
        const CallsRun r = run_calls(c.part, c.calls, [&](pcsim::ChipConfig& chip) {
            chip.faults.fail_first = c.fail_first;
            chip.contents.assign(chip.contents.size(), 0xFF);
        });
        ASSERT_FALSE(r.statuses.empty()) << c.name;
        EXPECT_EQ(r.statuses.back(), c.status) << c.name;
        if (c.status == 0 && c.calls[0].routine != erase_2 && c.calls[0].routine != erase_4)
            EXPECT_TRUE(same(r.after, r.image, c.calls[0].offset, c.calls[0].count)) << c.name;
    }
}

TEST(RoutineFaults, FaultsTheRoutineCannotSee) {
    // program_5 looks at the page's first byte and polls its last: a bit stuck in
    // between goes unseen, and the routine reports success; the block engine's
    // verify is what can catch it.
    const CallsRun page = run_calls("SST29EE010", {{program_5, 0x1000, 0x80}},
                               [](pcsim::ChipConfig& c) { c.faults.stuck_bits = {{0x1040, 0x01, 1}}; });
    ASSERT_EQ(page.statuses.size(), 1u);
    EXPECT_EQ(page.statuses[0], 0);
    EXPECT_EQ(page.after[0x1040] & 1, 1);
    EXPECT_TRUE(same(page.after, page.image, 0x1000, 0x40));

    // erase_1 spends its thousand pulses on the byte that will not erase: one
    // allowance for the call, not for each byte.
    const CallsRun pulses = run_calls("AM28F256", {{erase_1, 0, 0x8000}},
                                 [](pcsim::ChipConfig& c) { c.faults.unerasable = {0x100}; });
    size_t erases = 0;
    for (const auto& e : pulses.log) erases += e.kind == "erase";
    EXPECT_EQ(pulses.statuses[0], ERR_FLASH_ERASE);
    EXPECT_EQ(erases, 1000u);
}

// The pulse-programming routines give a byte that will not program 25 pulses,
// no more: the 26th is one the part's algorithm does not allow.
TEST(RoutineFaults, PulseProgrammingStopsAfterTwentyFivePulses) {
    struct Case {
        const char* name;
        const char* part;
        FlashRoutine routine;
    } cases[] = {
        {"program_1", "AM28F256", program_1},
        {"program_11", "MX28F2000", program_11},
    };
    for (const Case& c : cases) {
        const CallsRun r = run_calls(c.part, {{c.routine, 0x10, 1}}, [](pcsim::ChipConfig& chip) {
            chip.faults.stuck_bits = {{0x10, 0xFF, 1}};
            chip.contents.assign(chip.contents.size(), 0xFF);
        });
        ASSERT_EQ(r.statuses.size(), 1u) << c.name;
        EXPECT_EQ(r.statuses[0], ERR_FLASH_WRITE) << c.name;
        EXPECT_EQ(r.fail_offset, 0x10u) << c.name;
        size_t pulses = 0;
        for (const auto& e : r.log) pulses += e.kind == "program";
        EXPECT_EQ(pulses, 25u) << c.name;
    }
}

TEST(RoutineFaults, PowerLostMidRangeEndsTheRunWithWhatThePartHad) {
    const CallsRun r = run_calls("SST39SF020A", {{erase_20, 0x1000, 0x1000}, {program_20, 0x1000, 0x100}},
                            [](pcsim::ChipConfig& c) { c.faults.power_loss_after = 11; });
    EXPECT_EQ(r.end.kind, pcsim::EndKind::PowerLoss) << r.end.detail;
    // The erase and ten bytes were done when the power failed.
    EXPECT_TRUE(same(r.after, r.image, 0x1000, 10));
    EXPECT_TRUE(all_equal(r.after, 0x100A, 0x1000 - 10, 0xFF));
}

}  // namespace

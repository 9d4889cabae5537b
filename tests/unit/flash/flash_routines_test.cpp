// The flash routines on the host build against windows that are not chip models:
// a window that takes no write (a board whose flash write enable is off), where
// every zero, erase and program routine must fail with its own code and fill the
// failure record; and a status-register part reduced to a script of status
// bytes, for the status rules of the status-register routines.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "flash/algorithms.h"
#include "flash/routines.h"
#include "machine/machine.h"
#include "state/errors.h"
#include "state/run_state.h"
#include "sim/board/clock.h"
#include "sim/cpu/memory.h"
#include "tests/unit/harness.h"

namespace {

constexpr FlatAddress kWindow = 0xFFFC0000;
constexpr uint32_t kWindowSize = 0x40000;
constexpr FlatAddress kSource = 0x200000;  // extended memory
constexpr uint64_t kBusNs = 1000;          // a read or write of the flash window

struct Outcome {
    int16_t status = 0;
    bool fail_set = false;
    uint32_t fail_address = 0;
    uint16_t fail_segment = 0xFFFF;
    uint64_t spent_ns = 0;
};

// Runs a routine on a machine with the window mapped and the source filled.
Outcome run_routine(pcsim::Machine& m, FlashRoutine routine, FlatAddress dst, uint32_t count, uint32_t step,
                    uint8_t source_byte = 0xA5) {
    Outcome o;
    harness::run_to_completion(m, [&] {
        flat_mode_enter();
        for (uint32_t i = 0; i < count + 256; ++i) flat_write8(kSource + i, source_byte);
        run_state().fail_segment = 0xFFFF;
        const uint64_t before = m.clock().now();
        o.status = routine(dst, kSource, count, step);
        o.spent_ns = m.clock().now() - before;
        o.fail_set = run_flag(fail_address_set);
        o.fail_address = run_state().fail_address;
        o.fail_segment = run_state().fail_segment;
    });
    return o;
}

pcsim::Board long_board() {
    pcsim::Board b = harness::quiet_board();
    b.time_limit_ms = 600000;
    return b;
}

TEST(FlashRoutines, AWindowThatTakesNoWriteFailsEveryRoutine) {
    struct Case {
        const char* name;
        FlashRoutine routine;
        uint32_t offset, count;
        int16_t status;
        uint32_t fail_offset;  // from the window's base
    } cases[] = {
        {"program_0", program_0, 0x10, 4, ERR_FLASH_WRITE, 0x10},
        {"program_1", program_1, 0x10, 4, ERR_FLASH_WRITE, 0x10},
        {"program_2", program_2, 0x10, 4, ERR_FLASH_WRITE, 0x10},
        {"program_3", program_3, 0x100, 256, ERR_FLASH_WRITE, 0x100},
        {"program_4", program_4, 0x10, 4, ERR_FLASH_WRITE, 0x10},
        {"program_5", program_5, 0x100, 256, ERR_FLASH_WRITE, 0x100},
        {"program_6", program_6, 0x10, 4, ERR_FLASH_WRITE, 0x10},
        {"program_8", program_8, 0x100, 512, ERR_FLASH_WRITE, 0x100},
        {"program_9", program_9, 0x10, 4, ERR_FLASH_WRITE, 0x10},
        {"program_10", program_10, 0x10, 4, ERR_FLASH_WRITE, 0x10},
        {"program_11", program_11, 0x10, 4, ERR_FLASH_WRITE, 0x10},
        {"program_13", program_13, 0x10, 4, ERR_FLASH_WRITE, 0x10},
        {"program_15", program_15, 0x10, 4, ERR_FLASH_WRITE, 0x10},
        {"program_17", program_17, 0x10, 4, ERR_FLASH_WRITE, 0x10},
        {"program_19", program_19, 0x10, 4, ERR_FLASH_WRITE, 0x10},
        {"program_20", program_20, 0x10, 4, ERR_FLASH_WRITE, 0x10},
        {"program_21", program_21, 0x10, 4, ERR_FLASH_WRITE, 0x10},
        {"program_23", program_23, 0x10, 4, ERR_FLASH_WRITE, 0x10},
        {"zero_3", zero_3, 0x100, 256, ERR_FLASH_ERASE, 0x100},
        {"zero_8", zero_8, 0x100, 512, ERR_FLASH_ERASE, 0x100},
        {"erase_0", erase_0, 0x10, 16, ERR_FLASH_ERASE, 0x10},
        {"erase_1", erase_1, 0x10, 16, ERR_FLASH_ERASE, 0x10},
        {"erase_2", erase_2, 0x10, 16, ERR_FLASH_ERASE, 0x10},
        {"erase_4", erase_4, 0x10, 16, ERR_FLASH_ERASE, 0x10},
        {"erase_6", erase_6, 0x100, 512, ERR_FLASH_ERASE, 0x100},
        {"erase_9", erase_9, 0x10, 16, ERR_FLASH_ERASE, 0x10},
        {"erase_10", erase_10, 0x10, 16, ERR_FLASH_ERASE, 0x10},
        {"erase_11", erase_11, 0x10, 16, ERR_FLASH_ERASE, 0x10},
        {"erase_13", erase_13, 0x10, 16, ERR_FLASH_ERASE, 0x10},
        {"erase_14", erase_14, 0x10, 16, ERR_FLASH_ERASE, 0x10},
        {"erase_15", erase_15, 0x10, 16, ERR_FLASH_ERASE, 0x10},
        {"erase_17", erase_17, 0x400, 1024, ERR_FLASH_ERASE, 0x400},
        {"erase_18", erase_18, 0x10, 16, ERR_FLASH_ERASE, 0x10},
        {"erase_20", erase_20, 0x1800, 0x1000, ERR_FLASH_ERASE, 0x1000},  // the sector holding it
        {"erase_22", erase_22, 0x800, 2048, ERR_FLASH_ERASE, 0x800},
        {"erase_23", erase_23, 0x10, 16, ERR_FLASH_ERASE, 0x10},
        {"erase_25", erase_25, 0x10, 16, ERR_FLASH_ERASE, 0x10},
    };
    // The array reads 5Ah: bits 7 and 5 clear, never blank, never the source.
    for (const Case& c : cases) {
        pcsim::Machine m(long_board());
        m.memory().map_device(kWindow, kWindowSize,
                              std::make_shared<pcsim::SimpleMemoryDevice>(std::vector<uint8_t>(kWindowSize, 0x5A), false, kBusNs),
                              "write-protected");
        const Outcome o = run_routine(m, c.routine, kWindow + c.offset, c.count, 1);
        EXPECT_EQ(o.status, c.status) << c.name;
        EXPECT_TRUE(o.fail_set) << c.name;
        EXPECT_EQ(o.fail_address, kWindow + c.fail_offset) << c.name;
        EXPECT_EQ(o.fail_segment, 0) << c.name;
    }
}

// A status-register part as a script: after a 70h write each read takes the next
// status byte of the script (the last one repeats); after FFh reads give the array
// (FFh). Every write is logged.
class StatusScript : public pcsim::MemoryDevice {
public:
    uint64_t access_ns() const override { return kBusNs; }
    std::deque<uint8_t> statuses;
    std::vector<std::pair<uint32_t, uint8_t>> writes;
    uint32_t status_reads = 0;
    uint8_t read(uint32_t) override {
        if (!status_mode_) return 0xFF;
        ++status_reads;
        const uint8_t s = statuses.front();
        if (statuses.size() > 1) statuses.pop_front();
        return s;
    }
    void write(uint32_t offset, uint8_t value) override {
        writes.emplace_back(offset, value);
        if (value == 0x70) status_mode_ = true;
        if (value == 0xFF) status_mode_ = false;
    }

private:
    bool status_mode_ = false;
};

struct Scripted {
    pcsim::Machine machine{long_board()};
    std::shared_ptr<StatusScript> part = std::make_shared<StatusScript>();
    explicit Scripted(std::deque<uint8_t> statuses) {
        part->statuses = std::move(statuses);
        machine.memory().map_device(kWindow, kWindowSize, part, "status script");
    }
};

TEST(StatusRegisterRoutines, EraseFourStatusRules) {
    struct Case {
        const char* name;
        std::deque<uint8_t> statuses;
        int16_t status;
        uint32_t status_reads;
    } cases[] = {
        {"ready at once", {0x80}, 0, 1},
        {"busy, then ready", {0x00, 0x00, 0x80}, 0, 3},
        {"ready with bit 4 alone is success", {0x90}, 0, 1},
        {"erase error four times: windows run out", {0xA0}, ERR_FLASH_ERASE, 4},
        {"erase error three times, then ready", {0xA0, 0xA0, 0xA0, 0x80}, 0, 4},
        {"erase and program error: sequence", {0xB0}, ERR_ERASE_SEQUENCE, 1},
        {"VPP low", {0x88}, ERR_VPP, 1},
        {"VPP low wins over the sequence error", {0xB8}, ERR_VPP, 1},
    };
    for (const Case& c : cases) {
        Scripted s(c.statuses);
        const Outcome o = run_routine(s.machine, erase_4, kWindow + 0x2000, 0x2000, 0);
        EXPECT_EQ(o.status, c.status) << c.name;
        EXPECT_EQ(s.part->status_reads, c.status_reads) << c.name;
        EXPECT_EQ(o.fail_set, c.status != 0) << c.name;
        if (c.status) EXPECT_EQ(o.fail_address, kWindow + 0x2000) << c.name;
        // Read array, clear status, erase, confirm; the erase is never issued again;
        // the part is put back to reading its array at the end.
        const auto& w = s.part->writes;
        ASSERT_GE(w.size(), 5u) << c.name;
        EXPECT_EQ(w[0].second, 0xFF);
        EXPECT_EQ(w[1].second, 0x50);
        EXPECT_EQ(w[2].second, 0x20);
        EXPECT_EQ(w[3].second, 0xD0);
        EXPECT_EQ(w.back(), std::make_pair(uint32_t(0x2000), uint8_t(0xFF))) << c.name;
        size_t erases = 0;
        for (const auto& x : w) erases += x.second == 0x20;
        EXPECT_EQ(erases, 1u) << c.name;
    }
}

TEST(StatusRegisterRoutines, ProgramFourRetriesThreeTimesInACall) {
    struct Case {
        const char* name;
        std::deque<uint8_t> statuses;
        int16_t status;
        uint32_t fail_offset;
        uint32_t setups;  // 40h writes
    } cases[] = {
        {"every byte at once", {0x80}, 0, 0, 4},
        {"bit 4 on three bytes, each retried once", {0x90, 0x80, 0x90, 0x80, 0x90, 0x80, 0x80}, 0, 0, 7},
        {"a fourth bit-4 status fails the call", {0x90, 0x80, 0x90, 0x80, 0x90, 0x80, 0x90}, ERR_FLASH_WRITE, 3, 7},
        {"bit 3 is retried, then VPP low", {0x88}, ERR_VPP, 0, 4},
        {"bit 3 and 4 together: VPP low", {0x98}, ERR_VPP, 0, 4},
    };
    for (const Case& c : cases) {
        Scripted s(c.statuses);
        const Outcome o = run_routine(s.machine, program_4, kWindow + 0x100, 4, 1);
        EXPECT_EQ(o.status, c.status) << c.name;
        if (c.status) EXPECT_EQ(o.fail_address, kWindow + 0x100 + c.fail_offset) << c.name;
        uint32_t setups = 0;
        for (const auto& x : s.part->writes) setups += x.second == 0x40;
        EXPECT_EQ(setups, c.setups) << c.name;
        EXPECT_EQ(s.part->writes.back().second, 0xFF) << c.name;  // back to the array
    }
}

TEST(StatusRegisterRoutines, WordProgramAndTwoStepEraseFailures) {
    struct Case {
        const char* name;
        FlashRoutine routine;
        std::deque<uint8_t> statuses;
        int16_t status;
    } cases[] = {
        {"program_21 ready", program_21, {0x80}, 0},
        {"program_21 VPP low", program_21, {0x88}, ERR_VPP},
        {"program_21 program error, no retry", program_21, {0x90}, ERR_FLASH_WRITE},
        {"erase_14 ready", erase_14, {0x80}, 0},
        {"erase_14 VPP low", erase_14, {0x88}, ERR_VPP},
        {"erase_14 erase error until the clock runs out", erase_14, {0xA0}, ERR_FLASH_ERASE},
        {"erase_14 erase error with bit 4, repeated likewise", erase_14, {0xB0}, ERR_FLASH_ERASE},
        {"erase_14 bit 4 alone is success", erase_14, {0x90}, 0},
    };
    for (const Case& c : cases) {
        Scripted s(c.statuses);
        const Outcome o = run_routine(s.machine, c.routine, kWindow + 0x200, 4, 1);
        EXPECT_EQ(o.status, c.status) << c.name;
        EXPECT_EQ(o.fail_set, c.status != 0) << c.name;
        EXPECT_EQ(s.part->writes.back().second, 0xFF) << c.name;
        if (c.status == ERR_FLASH_ERASE) {
            EXPECT_GE(o.spent_ns, 3 * pcsim::kSec) << c.name;  // one window of the clock
            EXPECT_LT(o.spent_ns, 5 * pcsim::kSec) << c.name;
        }
    }
}

// A part whose first program of each byte reports a time-out on DQ5 (bit 7 not
// yet the data, bit 5 set) and whose second succeeds: the DQ5 rule reads again
// and issues the byte again. cmd is the program command (A0h after the unlock
// pair, or 10h).
class Dq5Script : public pcsim::MemoryDevice {
public:
    explicit Dq5Script(uint8_t cmd) : cmd_(cmd) {}
    uint64_t access_ns() const override { return kBusNs; }
    std::map<uint32_t, int> attempts;
    uint8_t read(uint32_t offset) override {
        auto it = data_.find(offset);
        if (it == data_.end()) return 0xFF;
        return attempts[offset] == 1 ? uint8_t(((it->second ^ 0x80) & 0x80) | 0x20) : it->second;
    }
    void write(uint32_t offset, uint8_t value) override {
        if (armed_) {
            data_[offset] = value;
            ++attempts[offset];
            armed_ = false;
        } else if (value == cmd_) {
            armed_ = true;
        }
    }

private:
    uint8_t cmd_;
    bool armed_ = false;
    std::map<uint32_t, uint8_t> data_;
};

TEST(Dq5Rule, ATimedOutByteIsIssuedAgain) {
    struct Case {
        const char* name;
        FlashRoutine routine;
        uint8_t cmd;
    } cases[] = {{"program_2", program_2, 0xA0}, {"program_10", program_10, 0xA0}, {"program_0", program_0, 0x10}};
    for (const Case& c : cases) {
        pcsim::Machine m(long_board());
        auto part = std::make_shared<Dq5Script>(c.cmd);
        m.memory().map_device(kWindow, kWindowSize, part, "dq5");
        const Outcome o = run_routine(m, c.routine, kWindow + 0x40, 3, 1);
        EXPECT_EQ(o.status, 0) << c.name;
        for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(part->attempts[0x40 + i], 2) << c.name << " byte " << i;
        EXPECT_LT(o.spent_ns, pcsim::kSec) << c.name;  // no window ran out
    }
}

// A first-generation part reduced to its erase: each address reads FFh under
// erase verify (A0h) once it has had its own number of erase pulses (20h 20h
// written to it).
class PulseScript : public pcsim::MemoryDevice {
public:
    std::map<uint32_t, uint32_t> needed, pulses;
    uint64_t access_ns() const override { return kBusNs; }
    uint8_t read(uint32_t offset) override {
        if (!verify_) return 0x00;
        return pulses[offset] >= needed[offset] ? 0xFF : 0x00;
    }
    void write(uint32_t offset, uint8_t value) override {
        verify_ = value == 0xA0;
        if (value == 0x20 && last_ == 0x20) {
            ++pulses[offset];
            value = 0;  // a pair counts once
        }
        last_ = value;
    }

private:
    bool verify_ = false;
    uint8_t last_ = 0;
};

TEST(PulseErase, TheThousandPulsesAreForTheWholeRange) {
    struct Case {
        const char* name;
        std::vector<uint32_t> needed;  // pulses each byte needs, byte by byte
        int16_t status;
        uint32_t fail_offset;
    } cases[] = {
        {"four bytes needing 250 pulses each: 1000 in all", {250, 250, 250, 250}, 0, 0},
        {"four bytes needing 300 each: the allowance runs out at the fourth", {300, 300, 300, 300}, ERR_FLASH_ERASE, 3},
        {"one byte needing 1001", {1, 1001}, ERR_FLASH_ERASE, 1},
    };
    for (const Case& c : cases) {
        pcsim::Machine m(long_board());
        auto part = std::make_shared<PulseScript>();
        for (uint32_t i = 0; i < c.needed.size(); ++i) part->needed[i] = c.needed[i];
        m.memory().map_device(kWindow, kWindowSize, part, "pulses");
        const Outcome o = run_routine(m, erase_1, kWindow, uint32_t(c.needed.size()), 0);
        EXPECT_EQ(o.status, c.status) << c.name;
        if (c.status) EXPECT_EQ(o.fail_address, kWindow + c.fail_offset) << c.name;
        uint32_t total = 0;
        for (const auto& p : part->pulses) total += p.second;
        EXPECT_LE(total, 1000u) << c.name;
    }
}

// Records the window offsets of every write; reads give back what was last
// written (a part that is done at once) or FFh everywhere (a blank part).
class CycleWindow : public pcsim::MemoryDevice {
public:
    explicit CycleWindow(bool echo) : echo_(echo) {}
    uint64_t access_ns() const override { return kBusNs; }
    std::vector<std::pair<uint32_t, uint8_t>> writes;
    uint8_t read(uint32_t offset) override {
        auto it = cells_.find(offset);
        return echo_ && it != cells_.end() ? it->second : 0xFF;
    }
    void write(uint32_t offset, uint8_t value) override {
        writes.emplace_back(offset, value);
        cells_[offset] = value;
    }

private:
    bool echo_;
    std::map<uint32_t, uint8_t> cells_;
};

// Offsets that received AAh: where the routine put its unlock pairs.
std::vector<uint32_t> unlock_offsets(const CycleWindow& w) {
    std::vector<uint32_t> v;
    for (const auto& x : w.writes)
        if (x.second == 0xAA) v.push_back(x.first);
    return v;
}

TEST(CommandBase, ProgramsUnlockInTheBlockOfEachByteErasesInTheBlockOfTheFirst) {
    {
        pcsim::Machine m(long_board());
        auto w = std::make_shared<CycleWindow>(true);
        m.memory().map_device(kWindow, kWindowSize, w, "echo");
        const Outcome o = run_routine(m, program_2, kWindow + 0xFFFF, 2, 1);
        EXPECT_EQ(o.status, 0);
        // The first byte's pair in the first 64 KB, the second byte's in the next;
        // the exit sequence at the last base formed.
        EXPECT_EQ(unlock_offsets(*w), (std::vector<uint32_t>{0x5555, 0x15555, 0x15555}));
    }
    {
        pcsim::Machine m(long_board());
        auto w = std::make_shared<CycleWindow>(false);
        m.memory().map_device(kWindow, kWindowSize, w, "blank");
        const Outcome o = run_routine(m, erase_20, kWindow + 0xF000, 0x2000, 0);
        EXPECT_EQ(o.status, 0);
        // Two sectors, each with its two pairs, and the exit: all at the first base.
        EXPECT_EQ(unlock_offsets(*w), (std::vector<uint32_t>(5, 0x5555)));
        EXPECT_EQ(w->writes[5], std::make_pair(uint32_t(0xF000), uint8_t(0x30)));
        EXPECT_EQ(w->writes[11], std::make_pair(uint32_t(0x10000), uint8_t(0x30)));
    }
}

// A part that finishes every erase at once and reads FFh everywhere but at one
// byte, which stays FEh: the routine sees a ready part and must still find the
// byte that is not erased, wherever in the range it lies.
class OneByteUnerased : public pcsim::MemoryDevice {
public:
    explicit OneByteUnerased(uint32_t offset) : offset_(offset) {}
    uint64_t access_ns() const override { return kBusNs; }
    uint8_t read(uint32_t offset) override { return offset == offset_ ? 0xFE : 0xFF; }
    void write(uint32_t, uint8_t) override {}

private:
    uint32_t offset_;
};

TEST(BlankCheck, AByteLeftUnerasedFailsTheErase) {
    struct Case {
        const char* name;
        FlashRoutine routine;
        uint32_t at, count;  // the range, from the window's base
        uint32_t unerased;   // the byte that stays FEh
        int16_t status;
    } cases[] = {
        {"erase_2, the range's last byte", erase_2, 0x8000, 0x4000, 0xBFFF, ERR_FLASH_ERASE},
        {"erase_2, the byte after the range is not its business", erase_2, 0x8000, 0x4000, 0xC000, 0},
        {"erase_20, the second sector's last byte", erase_20, 0xF000, 0x2000, 0x10FFF, ERR_FLASH_ERASE},
        {"erase_0, the range's last byte", erase_0, 0, 0x20000, 0x1FFFF, ERR_FLASH_ERASE},
    };
    for (const Case& c : cases) {
        pcsim::Machine m(long_board());
        m.memory().map_device(kWindow, kWindowSize, std::make_shared<OneByteUnerased>(c.unerased), "one byte");
        const Outcome o = run_routine(m, c.routine, kWindow + c.at, c.count, 0);
        EXPECT_EQ(o.status, c.status) << c.name;
        EXPECT_EQ(o.fail_set, c.status != 0) << c.name;
    }
}

}  // namespace

// Machine services of the host build against pcsim's devices: delays, the RTC
// time-out clock, the A20 sequence, flat mode and the physical-memory services.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "lib/strings.h"
#include "sim/firmware/bios.h"

#include "machine/dos.h"
#include "machine/machine.h"
#include "run/fatal_path.h"
#include "state/errors.h"
#include "state/run_state.h"
#include "sim/board/devices.h"
#include "tests/support/paths.h"
#include "tests/unit/harness.h"

namespace {

using pcsim::EndKind;

TEST(IoDelay, CountsEightPort80ReadsPerIteration) {
    struct Case {
        DelayCode code;
        uint64_t iterations;
    } cases[] = {{0x0106, 2}, {0x010C, 4}, {0x011E, 16}, {0x0164, 34}, {0x0201, 334}, {0x020A, 3334},
                 {0x0264, 33334}, {0x0205, 0}, {0x0301, 0}, {0x0000, 0}};
    for (const Case& c : cases) {
        pcsim::Machine m(harness::quiet_board());
        uint64_t before = 0;
        harness::run_to_completion(m, [&] {
            before = m.devices().post.reads();
            io_delay(c.code);
        });
        EXPECT_EQ(m.devices().post.reads() - before, c.iterations * 8) << std::hex << c.code;
    }
}

// Polls the time-out as a flash routine does and returns the seconds register
// when it first reports expiry.
uint8_t seconds_at_expiry(pcsim::Machine& m, RtcTimeout mark) {
    while (!rtc_timeout_expired(mark)) {
    }
    return m.devices().cmos.reg(0x00);
}

TEST(RtcTimeout, ExpiresAtTheFourthTickNotTheThird) {
    pcsim::Board b = harness::quiet_board();
    b.rtc.second = 8;  // the mark is taken inside second 08
    pcsim::Machine m(b);
    harness::run_to_completion(m, [&] {
        RtcTimeout mark = rtc_timeout_start();
        EXPECT_EQ(mark, 8);
        EXPECT_EQ(seconds_at_expiry(m, mark), 0x12);
    });
}

TEST(RtcTimeout, ReadsNoSecondsWhileNoUpdateIsUnderWay) {
    pcsim::Machine m(harness::quiet_board());
    harness::run_to_completion(m, [&] {
        RtcTimeout mark = rtc_timeout_start();
        ASSERT_FALSE(m.devices().cmos.update_in_progress());
        uint64_t seconds_reads = m.devices().cmos.register_reads(0);
        for (int i = 0; i < 100; ++i) EXPECT_FALSE(rtc_timeout_expired(mark));
        EXPECT_EQ(m.devices().cmos.register_reads(0), seconds_reads);
    });
}

// A test made seldom, between the clock's updates, still sees the time-out: the
// plain test answers only during an update and misses it.
TEST(RtcTimeout, ASeldomTestSeesTheTimeOutBetweenUpdates) {
    pcsim::Machine m(harness::quiet_board());
    harness::run_to_completion(m, [&] {
        RtcTimeout mark = rtc_timeout_start();
        const uint64_t start = m.clock().now();
        bool passed = false, expired = false;
        uint64_t at = 0;
        for (int i = 0; i < 12 && !passed; ++i) {
            m.clock().advance(700 * pcsim::kMs);  // far from any 2 ms update window
            while (m.devices().cmos.update_in_progress()) m.clock().advance(pcsim::kMs);
            expired = expired || rtc_timeout_expired(mark);
            passed = rtc_timeout_passed(mark);
            at = m.clock().now();
        }
        EXPECT_TRUE(passed);
        EXPECT_FALSE(expired);
        EXPECT_GE(at - start, 3 * pcsim::kSec);  // 3 to 4 seconds, to the test's 700 ms
        EXPECT_LT(at - start, 5 * pcsim::kSec);
    });
}

TEST(RtcTimeout, AStoppedClockEndsTheWaitInsteadOfHangingIt) {
    pcsim::Board b = harness::quiet_board();
    b.rtc.update_flag_stuck = true;
    pcsim::Machine m(b);
    harness::run_to_completion(m, [&] {
        RtcTimeout mark = rtc_timeout_start();
        EXPECT_TRUE(rtc_timeout_expired(mark));
    });
}

// Records the writes to the keyboard controller's ports.
struct KbcSpy : pcsim::PortDevice {
    explicit KbcSpy(pcsim::PortDevice& real) : real(real) {}
    uint32_t in(uint16_t port, int size) override { return real.in(port, size); }
    void out(uint16_t port, uint32_t value, int size) override {
        writes.push_back({port, uint8_t(value)});
        real.out(port, value, size);
    }
    pcsim::PortDevice& real;
    std::vector<std::pair<uint16_t, uint8_t>> writes;
};

TEST(A20, OpensThroughTheKeyboardControllerOnlyWhenTheGateIsOn) {
    for (uint8_t gate : {1, 0}) {
        pcsim::Machine m(harness::quiet_board());
        KbcSpy spy(m.devices().kbc);
        m.ports().map(0x60, 0x60, &spy);
        m.ports().map(0x64, 0x64, &spy);
        harness::run_to_completion(m, [&] {
            run_state().kbc_a20_gate = gate;
            a20_enable_kbc();
        });
        if (gate) {
            std::vector<std::pair<uint16_t, uint8_t>> expected = {{0x64, 0xD1}, {0x60, 0xDF}, {0x64, 0xFF}};
            EXPECT_EQ(spy.writes, expected);
            EXPECT_TRUE(m.memory().a20());
        } else {
            EXPECT_TRUE(spy.writes.empty());
            EXPECT_FALSE(m.memory().a20());
        }
    }
}

// A status port that shows the input buffer full for the first `busy` reads.
struct BusyStatus : pcsim::PortDevice {
    explicit BusyStatus(uint32_t busy) : busy(busy) {}
    uint32_t in(uint16_t, int) override { return ++reads <= busy ? 0x02 : 0x00; }
    void out(uint16_t, uint32_t, int) override {}
    uint32_t busy, reads = 0;
};

// The wait's count bounds its reads exactly: the read that would take the
// down-counter to zero is not made.
TEST(KbcWait, ReadsTheStatusAtMostItsCount) {
    struct Case {
        uint32_t busy, bound;
        bool empty;
        uint32_t reads;
    } cases[] = {{0, 3, true, 1}, {2, 3, true, 3}, {3, 3, false, 3}, {0xFFFFFFFF, 5, false, 5}, {1, 1, false, 1}};
    for (const Case& c : cases) {
        pcsim::Machine m(harness::quiet_board());
        BusyStatus status(c.busy);
        m.ports().map(0x64, 0x64, &status);
        harness::run_to_completion(m, [&] { EXPECT_EQ(kbc_wait_input_empty_within(c.bound), c.empty) << c.busy; });
        EXPECT_EQ(status.reads, c.reads) << c.busy << " busy, bound " << c.bound;
    }
}

TEST(FlatMode, ReachesMemoryAboveOneMegabyteOnlyWhileOn) {
    pcsim::Machine m(harness::quiet_board());
    size_t codes_before = 0;
    pcsim::RunEnd end = harness::run_on(m, [&] {
        codes_before = m.record().post_codes.size();
        flat_mode_enter();
        // Bit 20 set: with A20 closed the first write would land on the second.
        flat_poke8(0x300001, 0x6B);
        flat_poke8(0x200001, 0x5A);
        EXPECT_EQ(flat_read8(0x300001), 0x6B);
        EXPECT_EQ(flat_read8(0x200001), 0x5A);
        EXPECT_TRUE(m.cpu().interrupts_enabled);
        EXPECT_FALSE(m.devices().cmos.nmi_masked());
        flat_mode_leave();
        EXPECT_EQ(m.devices().port92.value & 0x02, 0);
        flat_read8(0x300001);
    });
    EXPECT_EQ(end.kind, EndKind::Fault) << end.detail;
    EXPECT_NE(end.detail.find("00300001"), std::string::npos) << end.detail;
    std::vector<uint8_t> codes = m.record().post_values();
    codes.erase(codes.begin(), codes.begin() + long(codes_before));
    EXPECT_EQ(codes, (std::vector<uint8_t>{0x11, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5}));
    // Into protected mode and out, twice; pcsim ends the run at a switch with
    // interrupts or NMI open, so these are all the switches there were.
    ASSERT_EQ(m.record().mode_switches.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(m.record().mode_switches[i].to_protected, i % 2 == 0) << i;
}

TEST(FlatMemory, CopyCompareSearchAndRead) {
    pcsim::Machine m(harness::quiet_board());
    harness::run_to_completion(m, [&] {
        flat_mode_enter();
        const FlatAddress a = 0x200000, b = 0x210000, d = 0x220000;
        for (uint32_t i = 0; i < 16; ++i) {
            flat_poke8(a + i, uint8_t(i * 7));
            flat_poke8(b + i, uint8_t(i * 7));
        }
        EXPECT_EQ(flat_compare(a, b, 16), 0u);
        flat_poke8(b + 3, 0xEE);
        EXPECT_EQ(flat_compare(a, b, 16), 13u);
        EXPECT_EQ(flat_compare(a, b, 0), 0u);
        EXPECT_EQ(flat_copy(d, a, 4096), d + 4096);
        EXPECT_EQ(flat_copy(d, a, 0), d);
        EXPECT_EQ(flat_compare(d, a, 4096), 0u);

        flat_poke8(a + 0, 0x78);
        flat_poke8(a + 1, 0x56);
        flat_poke8(a + 2, 0x34);
        flat_poke8(a + 3, 0x12);
        EXPECT_EQ(flat_read16(a), 0x5678);
        EXPECT_EQ(flat_read32(a), 0x12345678u);
    });
}

// A window that logs the offsets it is read at, as a flash part's status sees them.
struct ReadLog : pcsim::MemoryDevice {
    uint8_t read(uint32_t offset) override {
        offsets.push_back(offset);
        return uint8_t(0x10 + offset);
    }
    void write(uint32_t, uint8_t) override {}
    std::vector<uint32_t> offsets;
};

TEST(FlatMemory, WideReadsGoUpwardByteByByte) {
    pcsim::Machine m(harness::quiet_board());
    auto log = std::make_shared<ReadLog>();
    const FlatAddress window = 0xFFF00000;
    m.memory().map_device(window, 0x1000, log, "log");
    harness::run_to_completion(m, [&] {
        flat_mode_enter();
        EXPECT_EQ(flat_read16(window + 4), 0x1514);
        EXPECT_EQ(flat_read32(window + 8), 0x1B1A1918u);
    });
    EXPECT_EQ(log->offsets, (std::vector<uint32_t>{4, 5, 8, 9, 10, 11}));
}

TEST(FlatMemory, SearchStaysInsideItsRegion) {
    pcsim::Machine m(harness::quiet_board());
    harness::run_to_completion(m, [&] {
        flat_mode_enter();
        const FlatAddress region = 0x200000, pattern = 0x250000;
        const char text[] = "$BCPSYS";
        for (uint32_t i = 0; i < sizeof text; ++i) flat_poke8(pattern + i, uint8_t(text[i]));
        for (uint32_t i = 0; i < 64; ++i) flat_poke8(region + i, '.');
        EXPECT_EQ(flat_search(region, pattern, 0), 0u);
        EXPECT_EQ(flat_search(region, pattern, 64), 0u);  // the first byte is absent
        // A match that would run past the region is not found ...
        for (uint32_t i = 0; i < 7; ++i) flat_poke8(region + 60 + i, uint8_t(text[i]));
        EXPECT_EQ(flat_search(region, pattern, 64), 0u);
        // ... one that ends on its last byte is.
        EXPECT_EQ(flat_search(region, pattern, 67), region + 60);
        for (uint32_t i = 0; i < 7; ++i) flat_poke8(region + 10 + i, uint8_t(text[i]));
        EXPECT_EQ(flat_search(region, pattern, 64), region + 10);
    });
}

// Creates a file named X on a board whose disk fails from the first DOS file
// call on (or never); returns the handle and whether DOS prompted the user.
struct CreateOutcome {
    uint16_t handle;
    bool prompted;
};

CreateOutcome create_with_fault(bool fault, bool handler, const std::string& test, int dos_major = 6) {
    pcsim::Board b = harness::quiet_board();
    b.dos.directory = testpaths::scratch_dir(test);
    b.dos.major = dos_major;
    b.faults.disk_fault_from_call = fault ? 1 : 0;
    pcsim::Machine m(b);
    CreateOutcome out{0xFFFF, false};
    harness::run_to_completion(m, [&] {
        if (dos_major == 2) set_run_flag(dos2_environment);
        if (handler) critical_error_handler_install(true);
        char* name = run_state().platform_file_name;
        name[0] = 'X';
        name[1] = 0;
        out.handle = file_create(name);
        if (out.handle) file_close(out.handle);
    });
    for (const std::string& note : m.record().notes) out.prompted |= note.find("prompted") != std::string::npos;
    return out;
}

TEST(CriticalErrors, FailTheDosCallWithoutAPrompt) {
    CreateOutcome healthy = create_with_fault(false, true, "CriticalHealthy");
    EXPECT_NE(healthy.handle, 0);
    CreateOutcome ours = create_with_fault(true, true, "CriticalOurs");
    EXPECT_EQ(ours.handle, 0);
    EXPECT_FALSE(ours.prompted);
    // Without the handler the same fault reaches DOS's prompt.
    CreateOutcome dos = create_with_fault(true, false, "CriticalDos");
    EXPECT_EQ(dos.handle, 0);
    EXPECT_TRUE(dos.prompted);
    // DOS 2 has no Fail answer (it would abort the program): the handler returns
    // to the program itself and the call fails all the same.
    CreateOutcome dos2 = create_with_fault(true, true, "CriticalDos2", 2);
    EXPECT_EQ(dos2.handle, 0);
    EXPECT_FALSE(dos2.prompted);
}

}  // namespace

namespace {

TEST(FlatMode, LeavingClosesA20ThroughPort92Regardless) {
    pcsim::Machine m(harness::quiet_board());
    harness::run_to_completion(m, [&] {
        flat_mode_enter();
        m.devices().port92.value = 0x02;  // as if A20 had been opened there too
        flat_mode_leave();
    });
    EXPECT_EQ(m.devices().port92.value & 0x02, 0);
}

TEST(Apm, AZeroVectorMeansNoInterruptAtAll) {
    for (bool zero_vector : {false, true}) {
        pcsim::Machine m(harness::quiet_board());
        if (zero_vector) m.set_vector(0x15, 0, 0);
        harness::run_to_completion(m, [] { apm_disable(); });
        EXPECT_EQ(m.bios().apm_connected(), !zero_vector);
    }
}

TEST(DosWrappers, LengthLeavesThePositionAtTheEndAndAllocationRoundsDown) {
    pcsim::Board b = harness::quiet_board();
    b.dos.directory = testpaths::scratch_dir("DosWrappers");
    {
        std::ofstream(b.dos.directory + "/DATA.BIN", std::ios::binary) << std::string(300, 'x');
    }
    pcsim::Machine m(b);
    harness::run_to_completion(m, [&] {
        char* name = run_state().platform_file_name;
        str_copy(name, "DATA.BIN", kNameSize);
        uint16_t h = file_open(name, kOpenRead);
        ASSERT_GE(h, 5);
        EXPECT_EQ(file_length(h), 300u);
        EXPECT_EQ(file_read(h, far_of(program_data().text_buffer), 16), 0);
        EXPECT_EQ(file_close(h), 1);
        EXPECT_EQ(file_close(h), 0);  // a handle closed twice fails

        // 65,536 bytes are 4,096 paragraphs; 65,551 bytes still are (the rest is dropped).
        for (uint32_t size : {65536u, 65551u}) {
            FarPtr block = conv_alloc(size);
            ASSERT_FALSE(far_is_null(block));
            EXPECT_EQ(block.offset, 0);
            const uint32_t mcb = (block.segment - 1u) * 16u;
            EXPECT_EQ(m.memory().read16(mcb + 3), 0x1000) << size;
            EXPECT_EQ(conv_free(block), 1);
        }
        // 1 MB and more do not fit DOS's 16-bit paragraph count: refused outright
        // instead of wrapping to a block of 0 or 1 paragraphs.
        for (uint32_t size : {0x100000u, 0x100010u, 0xFFFFFFF0u}) {
            EXPECT_TRUE(far_is_null(conv_alloc(size))) << std::hex << size;
        }
    });
}

}  // namespace

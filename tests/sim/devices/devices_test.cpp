// The virtual PC's I/O devices, driven through the port bus as a program would.
// Port numbers and command bytes are written out as the PC documents them, not
// taken from pcsim's headers, so a wrong constant there shows here.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "sim/board/devices.h"
#include "sim/board/machine.h"

using namespace pcsim;

namespace {

constexpr uint16_t kPic1 = 0x21, kPic2 = 0xA1, kPit2 = 0x42, kPitCtl = 0x43, kKbcData = 0x60, kPortB = 0x61,
                   kKbcCtl = 0x64, kCmosIdx = 0x70, kCmosData = 0x71, kPost = 0x80, kSysA = 0x92;

class DevicesTest : public ::testing::Test {
protected:
    void make(std::function<void(Board&)> edit = nullptr) {
        Board b = demo_board();
        b.keys = "";
        if (edit) edit(b);
        m = std::make_unique<Machine>(b);
    }
    void SetUp() override { make(); }
    uint8_t in(uint16_t p) { return m->ports().in8(p); }
    void out(uint16_t p, uint8_t v) { m->ports().out8(p, v); }
    uint8_t cmos(uint8_t i) {
        out(kCmosIdx, i);
        return in(kCmosData);
    }
    uint64_t now() { return m->clock().now(); }
    // Writes to the keyboard controller as a driver must: waits for its input
    // buffer to be empty, writes, and waits until the controller has taken the
    // byte (bounded waits).
    void send(uint16_t p, uint8_t v) {
        auto wait_empty = [&] {
            for (int i = 0; i < 1000; ++i)
                if (!(in(kKbcCtl) & 0x02)) return;
            ADD_FAILURE() << "the controller's input buffer stayed full";
        };
        wait_empty();
        out(p, v);
        wait_empty();
    }
    // Moves the clock so that the next access that costs `ahead` port cycles
    // lands exactly at t.
    void advance_to(uint64_t t, int ahead = 0) { m->clock().advance(t - now() - ahead * kPortAccessNs); }
    Devices& dev() { return m->devices(); }
    std::unique_ptr<Machine> m;
};

// ---- CMOS and RTC -------------------------------------------------------------

// UIP rises 244 us before each update cycle (on the second) and falls when the
// 1,984 us cycle ends.
TEST_F(DevicesTest, UpdateInProgressFrom244UsBeforeTheCycleToItsEnd) {
    struct Case { uint64_t at; bool uip; } cases[] = {
        {100 * kUs, false},          {500 * kMs, false},          {1 * kSec - 245 * kUs, false},
        {1 * kSec - 244 * kUs, true}, {1 * kSec, true},            {1 * kSec + 1983 * kUs, true},
        {1 * kSec + 1984 * kUs, false}, {3 * kSec - 244 * kUs, true}, {3 * kSec + 2 * kMs, false},
    };
    for (const Case& c : cases) {
        advance_to(c.at, 2);  // index write, then the data read lands at c.at
        EXPECT_EQ(cmos(0x0A) & 0x80, c.uip ? 0x80 : 0) << "at " << c.at << " ns";
        EXPECT_EQ(cmos(0x0A) & 0x7F, 0x26) << "divider and rate bits";
    }
}

TEST_F(DevicesTest, UpdateInProgressNeverClearsOnAStuckClock) {
    make([](Board& b) { b.rtc.update_flag_stuck = true; });
    for (uint64_t at : {100 * kMs, 500 * kMs, 1 * kSec + 1 * kUs, 7 * kSec}) {
        advance_to(at, 2);
        EXPECT_EQ(cmos(0x0A) & 0x80, 0x80) << "at " << at << " ns";
    }
}

struct RolloverCase {
    const char* what;
    RtcConfig start;
    uint8_t before[7], after[7];  // sec, min, hour, day, month, year, century (BCD)
};

class RtcRollover : public ::testing::TestWithParam<RolloverCase> {};

TEST_P(RtcRollover, BcdFieldsCarryOneSecondLater) {
    const RolloverCase& c = GetParam();
    Board b = demo_board();
    b.rtc = c.start;
    Machine m(b);
    static const uint8_t regs[] = {0x00, 0x02, 0x04, 0x07, 0x08, 0x09, 0x32};
    auto read_all = [&](uint8_t* out) {
        for (int i = 0; i < 7; ++i) {
            m.ports().out8(0x70, regs[i]);
            out[i] = m.ports().in8(0x71);
        }
    };
    uint8_t got[7];
    read_all(got);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 7), std::vector<uint8_t>(c.before, c.before + 7)) << c.what;
    // Inside the update cycle the seconds are new and the carry has not reached
    // the rest: an in-between time that a reader without a UIP check would take.
    m.clock().advance(1 * kSec + 500 * kUs - m.clock().now());
    read_all(got);
    std::vector<uint8_t> between(c.before, c.before + 7);
    between[0] = c.after[0];
    EXPECT_EQ(std::vector<uint8_t>(got, got + 7), between) << c.what;
    m.clock().advance(2 * kMs);
    read_all(got);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 7), std::vector<uint8_t>(c.after, c.after + 7)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Dates, RtcRollover,
    ::testing::Values(
        RolloverCase{"end of a day and a year", {2026, 12, 31, 23, 59, 59},
                     {0x59, 0x59, 0x23, 0x31, 0x12, 0x26, 0x20}, {0x00, 0x00, 0x00, 0x01, 0x01, 0x27, 0x20}},
        RolloverCase{"end of a century", {2099, 12, 31, 23, 59, 59},
                     {0x59, 0x59, 0x23, 0x31, 0x12, 0x99, 0x20}, {0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x21}},
        RolloverCase{"leap day", {2028, 2, 28, 23, 59, 59},
                     {0x59, 0x59, 0x23, 0x28, 0x02, 0x28, 0x20}, {0x00, 0x00, 0x00, 0x29, 0x02, 0x28, 0x20}},
        RolloverCase{"no leap day in a common year", {2027, 2, 28, 23, 59, 59},
                     {0x59, 0x59, 0x23, 0x28, 0x02, 0x27, 0x20}, {0x00, 0x00, 0x00, 0x01, 0x03, 0x27, 0x20}},
        RolloverCase{"minute carry only", {2026, 12, 18, 12, 9, 59},
                     {0x59, 0x09, 0x12, 0x18, 0x12, 0x26, 0x20}, {0x00, 0x10, 0x12, 0x18, 0x12, 0x26, 0x20}}));

TEST_F(DevicesTest, StatusRegistersAndWeekdayAsAfterPost) {
    EXPECT_EQ(cmos(0x0B), 0x02);  // 24-hour, BCD
    EXPECT_EQ(cmos(0x0D), 0x80);  // valid RAM and time
    EXPECT_EQ(cmos(0x06), 0x06);  // 2026-12-18 is a Friday (1 = Sunday)
}

TEST_F(DevicesTest, SettingTheClockKeepsItRunningFromTheNewTime) {
    out(kCmosIdx, 0x04);
    out(kCmosData, 0x07);  // 07:xx
    out(kCmosIdx, 0x02);
    out(kCmosData, 0x59);  // 07:59
    m->clock().advance(60 * kSec + 2 * kMs);  // past the update cycle
    EXPECT_EQ(cmos(0x04), 0x08);
    EXPECT_EQ(cmos(0x02), 0x00);
    ASSERT_EQ(dev().cmos.writes().size(), 2u);
    EXPECT_EQ(dev().cmos.writes()[0], std::make_pair(uint8_t(0x04), uint8_t(0x07)));
}

TEST_F(DevicesTest, NmiMaskFollowsBitSevenOfTheIndexWrite) {
    out(kCmosIdx, 0x8A);
    EXPECT_TRUE(dev().cmos.nmi_masked());
    EXPECT_EQ(dev().cmos.index(), 0x0A);
    EXPECT_EQ(in(kCmosData) & 0x7F, 0x26) << "the NMI bit is not part of the index";
    out(kCmosIdx, 0x00);
    EXPECT_FALSE(dev().cmos.nmi_masked());
    EXPECT_EQ(in(kCmosIdx), 0xFF) << "the index port is write-only by default";
}

TEST_F(DevicesTest, IndexPortReadsBackOnBoardsThatSaySo) {
    make([](Board& b) { b.rtc.index_readable = true; });
    out(kCmosIdx, 0x8F);
    EXPECT_EQ(in(kCmosIdx), 0x8F);
    out(kCmosIdx, in(kCmosIdx) & 0x7F);  // the read-modify-write a program does
    EXPECT_FALSE(dev().cmos.nmi_masked());
    EXPECT_EQ(dev().cmos.index(), 0x0F);
}

TEST_F(DevicesTest, RamRegistersKeepWritesAndReadsAreCountedPerRegister) {
    out(kCmosIdx, 0x0F);
    out(kCmosData, 0x0A);  // shutdown status byte
    out(kCmosIdx, 0x2E);
    out(kCmosData, 0x12);
    EXPECT_EQ(cmos(0x0F), 0x0A);
    EXPECT_EQ(cmos(0x2E), 0x12);
    cmos(0x0A);
    cmos(0x0A);
    cmos(0x0A);
    EXPECT_EQ(dev().cmos.register_reads(0x0A), 3u);
    EXPECT_EQ(dev().cmos.register_reads(0x00), 0u) << "the seconds register was not read";
    EXPECT_EQ(dev().cmos.register_reads(0x0F), 1u);
    std::vector<std::pair<uint8_t, uint8_t>> expected = {{0x0F, 0x0A}, {0x2E, 0x12}};
    EXPECT_EQ(dev().cmos.writes(), expected);
    EXPECT_EQ(dev().cmos.initial_reg(0x0F), 0x00);
}

// Register C: update-ended, periodic and alarm flags for what happened since its
// last read, the IRQ flag for those register B enables; reading clears them.
TEST_F(DevicesTest, RegisterCReportsWhatHappenedSinceItWasRead) {
    auto write = [&](uint8_t i, uint8_t v) {
        out(kCmosIdx, i);
        out(kCmosData, v);
    };
    m->clock().advance(1 * kMs);
    EXPECT_EQ(cmos(0x0C), 0x40) << "the periodic flag at POST's 1,024 Hz rate, whether enabled or not";
    write(0x0A, 0x20);          // no periodic rate
    EXPECT_EQ(cmos(0x0C), 0x00) << "nothing since";
    advance_to(1 * kSec + 1983 * kUs, 2);
    EXPECT_EQ(cmos(0x0C), 0x00) << "the first cycle has not ended";
    advance_to(1 * kSec + 1984 * kUs, 2);
    EXPECT_EQ(cmos(0x0C), 0x10) << "update ended";
    EXPECT_EQ(cmos(0x0C), 0x00) << "cleared by the read";
    write(0x0A, 0x26);          // 1,024 Hz periodic rate
    write(0x0B, 0x02 | 0x40);   // periodic interrupt enabled
    m->clock().advance(1 * kMs);
    EXPECT_EQ(cmos(0x0C), 0xC0) << "periodic, with the IRQ flag it enables";
    write(0x0A, 0x20);
    cmos(0x0C);
    // The alarm at 12:00:03 (the board starts at 12:00:00); minutes and hours
    // "don't care".
    write(0x01, 0x03);
    write(0x03, 0xC0);
    write(0x05, 0xFF);
    write(0x0B, 0x02 | 0x20);   // alarm interrupt enabled
    advance_to(2 * kSec + 2 * kMs, 2);
    EXPECT_EQ(cmos(0x0C), 0x10) << "second 2: no alarm";
    advance_to(3 * kSec + 2 * kMs, 2);
    EXPECT_EQ(cmos(0x0C), 0xB0) << "second 3: alarm and update ended, IRQ for the alarm";
}

TEST_F(DevicesTest, UipBitAndRegisterDAreReadOnly) {
    out(kCmosIdx, 0x0A);
    out(kCmosData, 0xA6);  // try to set UIP
    EXPECT_EQ(cmos(0x0A), 0x26);
    out(kCmosIdx, 0x0D);
    out(kCmosData, 0x00);
    EXPECT_EQ(cmos(0x0D), 0x80);
}

// ---- POST port, PIC, unclaimed ports --------------------------------------------

TEST_F(DevicesTest, PostPortRecordsWritesInOrderAndReadsCostOnePortCycleEach) {
    out(kPost, 0x12);
    uint64_t t1 = now();
    out(kPost, 0xF0);
    out(kPost, 0x12);
    ASSERT_EQ(m->record().post_values(), (std::vector<uint8_t>{0x12, 0xF0, 0x12}));
    EXPECT_EQ(m->record().post_codes[0].time_ns, t1);
    EXPECT_EQ(m->record().post_codes[1].time_ns, t1 + kPortAccessNs);
    constexpr int kReads = 1000;
    uint64_t before = now();
    for (int i = 0; i < kReads; ++i) EXPECT_EQ(in(kPost), 0x12);
    EXPECT_EQ(now() - before, kReads * kPortAccessNs);
    EXPECT_EQ(dev().post.reads(), uint64_t(kReads));
    EXPECT_EQ(m->record().post_codes.size(), 3u) << "reads are not codes";
}

TEST_F(DevicesTest, PicMasksReadBackWhatWasWritten) {
    out(kPic1, 0xFF);
    out(kPic2, 0x5A);
    EXPECT_EQ(in(kPic1), 0xFF);
    EXPECT_EQ(in(kPic2), 0x5A);
}

TEST_F(DevicesTest, UnclaimedPortsReadAllOnes) {
    for (uint16_t p : {0x300, 0x278, 0x3B4, 0x3B5, 0x1F0, 0x8004}) EXPECT_EQ(in(p), 0xFF) << std::hex << p;
    EXPECT_EQ(m->ports().in(0x300, 2), 0xFFFFu);
    EXPECT_EQ(m->ports().in(0x300, 4), 0xFFFFFFFFu);
}

TEST_F(DevicesTest, CrtcAnswersOnlyAtTheAdaptersPair) {
    out(0x3D4, 0x0E);
    out(0x3D5, 0x07);
    m->ports().out(0x3D4, 0x500F, 2);  // OUT DX,AX: cursor low = 50h
    out(0x3D4, 0x0E);
    EXPECT_EQ(in(0x3D5), 0x07);
    out(0x3D4, 0x0F);
    EXPECT_EQ(in(0x3D5), 0x50);
    EXPECT_EQ(in(0x3D4), 0x0F);
    EXPECT_EQ(in(0x3B5), 0xFF) << "a colour adapter does not decode the mono pair";
    make([](Board& b) { b.video = VideoAdapter::Mono; });
    out(0x3B4, 0x0A);
    out(0x3B5, 0x2D);
    EXPECT_EQ(in(0x3B5), 0x2D);
    EXPECT_EQ(in(0x3D5), 0xFF);
}

TEST_F(DevicesTest, PciConfigurationFindsNoDeviceAndLogsEveryWrite) {
    m->ports().out(0xCF8, 0x80003C48, 4);
    EXPECT_EQ(m->ports().in(0xCF8, 4), 0x80003C48u);
    EXPECT_EQ(m->ports().in(0xCFC, 4), 0xFFFFFFFFu);
    EXPECT_EQ(m->ports().in(0xCFE, 2), 0xFFFFu);
    m->ports().out(0xCFC, 0x8000, 2);
    m->ports().out(0xCF8, 0x3C04, 2);  // not a dword: does not reach the address register
    out(0x8005, 0x28);
    EXPECT_EQ(dev().pci.address(), 0x80003C48u);
    const auto& log = m->record().pci_log;
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].port, 0xCF8);
    EXPECT_EQ(log[0].value, 0x80003C48u);
    EXPECT_EQ(log[0].size, 4);
    EXPECT_EQ(log[2].port, 0xCF8);
    EXPECT_EQ(log[2].value, 0x3C04u);
    EXPECT_EQ(log[2].size, 2);
    EXPECT_EQ(log[3].port, 0x8005);
    EXPECT_EQ(log[3].value, 0x28u);
    EXPECT_EQ(in(0x8005), 0xFF);
}

// ---- timer channel 2 and the speaker -------------------------------------------------

class SpeakerTest : public DevicesTest {
protected:
    void program(uint16_t divisor) {
        out(kPitCtl, 0xB6);  // channel 2, low then high byte, mode 3
        out(kPit2, uint8_t(divisor));
        out(kPit2, uint8_t(divisor >> 8));
    }
    void speaker(bool on) { out(kPortB, on ? (in(kPortB) | 0x03) : (in(kPortB) & 0xFC)); }
};

TEST_F(SpeakerTest, ToneFrequencyAndDurationFromThePortWrites) {
    program(1193);  // 1000 Hz
    speaker(true);
    uint64_t on = now();
    m->clock().advance(250 * kMs);
    out(kPitCtl, 0xB6);  // a new control word stops the counter: the tone ends here
    uint64_t changed = now();
    out(kPit2, uint8_t(2386));
    out(kPit2, uint8_t(2386 >> 8));  // 500 Hz from this write on
    uint64_t restarted = now();
    m->clock().advance(100 * kMs);
    speaker(false);
    uint64_t off = now();
    const auto& tones = m->record().tones;
    ASSERT_EQ(tones.size(), 2u);
    EXPECT_EQ(tones[0].frequency_hz, 1000u);
    EXPECT_EQ(tones[0].start_ns, on);
    EXPECT_EQ(tones[0].duration_ns, changed - on);
    EXPECT_EQ(tones[1].frequency_hz, 500u);
    EXPECT_EQ(tones[1].start_ns, restarted);
    EXPECT_EQ(tones[1].duration_ns, off - restarted);
}

TEST_F(SpeakerTest, LowByteOnlyReloadWhileSoundingSplitsTheTone) {
    out(kPitCtl, 0x96);  // channel 2, low byte only, mode 3
    out(kPit2, 200);     // 5966 Hz
    speaker(true);
    m->clock().advance(10 * kMs);
    out(kPit2, 100);     // 11932 Hz: reload without a control word
    m->clock().advance(10 * kMs);
    m->finish(RunEnd{});  // the end of the run closes the tone still sounding
    const auto& tones = m->record().tones;
    ASSERT_EQ(tones.size(), 2u);
    EXPECT_EQ(tones[0].frequency_hz, 5966u);
    EXPECT_EQ(tones[1].frequency_hz, 11932u);
    EXPECT_EQ(tones[1].duration_ns, 10 * kMs + 0 * kUs);
    EXPECT_EQ(tones[0].start_ns + tones[0].duration_ns, tones[1].start_ns);
}

TEST_F(SpeakerTest, NoToneWithoutBothGateAndSpeakerBits) {
    program(1193);
    out(kPortB, 0x01);  // gate only: the counter runs, the speaker is off
    m->clock().advance(10 * kMs);
    out(kPortB, 0x02);  // speaker only: no wave reaches it
    m->clock().advance(10 * kMs);
    out(kPortB, 0x00);
    m->finish(RunEnd{});
    EXPECT_TRUE(m->record().tones.empty());
}

TEST_F(SpeakerTest, PortBShowsTheRefreshToggleAndOut2) {
    program(1193);  // a period of 1193 clocks, about 1 ms
    out(kPortB, 0x01);  // gate on starts the period
    uint64_t start = now();
    advance_to(start + 250 * kUs, 1);
    EXPECT_EQ(in(kPortB) & 0x20, 0x20) << "first half of the square wave";
    advance_to(start + 750 * kUs, 1);
    EXPECT_EQ(in(kPortB) & 0x20, 0x00) << "second half";
    EXPECT_EQ(in(kPortB) & 0x0F, 0x01) << "written bits read back";
    // Bit 4 toggles every 15 us.
    advance_to(30 * kMs + 1 * kUs, 1);
    uint8_t a = in(kPortB) & 0x10;
    advance_to(30 * kMs + 16 * kUs, 1);
    uint8_t b = in(kPortB) & 0x10;
    advance_to(30 * kMs + 31 * kUs, 1);
    uint8_t c = in(kPortB) & 0x10;
    EXPECT_NE(a, b);
    EXPECT_EQ(a, c);
}

// Channel 2 counts only while its gate (port 61h bit 0) is high: in mode 0 a low
// gate holds the count where it stands.
TEST_F(SpeakerTest, CounterLatchReadsTheCountDownOnlyWhileTheGateIsHigh) {
    auto latched = [&] {
        out(kPitCtl, 0x80);  // latch channel 2
        uint16_t count = in(kPit2);
        return uint16_t(count | in(kPit2) << 8);
    };
    out(kPitCtl, 0xB0);  // channel 2, low then high, mode 0
    out(kPit2, 0x00);
    out(kPit2, 0x10);  // 4096
    m->clock().advance(1 * kMs);
    EXPECT_EQ(latched(), 4096) << "gate low: no counting";
    out(kPortB, 0x01);  // gate high
    m->clock().advance(1 * kMs);  // about 1193 clocks
    out(kPortB, 0x00);  // gate low again
    const uint16_t held = latched();
    EXPECT_GE(held, 4096 - 1200);
    EXPECT_LE(held, 4096 - 1190);
    m->clock().advance(5 * kMs);
    EXPECT_EQ(latched(), held) << "held while the gate is low";
    EXPECT_EQ(in(kPortB) & 0x20, 0) << "OUT2 stays low before the terminal count";
}

// ---- keyboard controller --------------------------------------------------------

class KeyboardTest : public DevicesTest {
protected:
    void keys(const std::string& script) {
        make([&](Board& b) { b.keys = script; });
    }
    // Polls status bit 0 as a driver does, then reads the byte; bounded.
    uint8_t next_byte() {
        for (int i = 0; i < 2'000'000; ++i)
            if (in(kKbcCtl) & 0x01) return in(kKbcData);
        ADD_FAILURE() << "no byte in the output buffer";
        return 0;
    }
    KeyboardController& kbc() { return dev().kbc; }
};

TEST_F(KeyboardTest, OneScriptAnswersPortPollingAndTheBios) {
    keys("Y Enter Esc");
    EXPECT_EQ(next_byte(), 0x15) << "Y make";
    EXPECT_EQ(next_byte(), 0x95) << "Y break";
    EXPECT_EQ(kbc().bios_read_key(), 0x1C0D) << "Enter through the BIOS";
    EXPECT_EQ(next_byte(), 0x01) << "Esc make on the port after the BIOS took Enter";
    EXPECT_EQ(next_byte(), 0x81);
    EXPECT_EQ(kbc().keys_left(), 0u);
}

TEST_F(KeyboardTest, BiosReadWaitsForThePressAndConsumesTheRelease) {
    keys("wait:200 y hold:300 n");
    uint64_t start = now();
    EXPECT_EQ(kbc().bios_read_key(), 0x1579);
    EXPECT_EQ(now() - start, 200 * kMs) << "returned at the press";
    EXPECT_FALSE(in(kKbcCtl) & 0x01) << "the BIOS took the make code";
    // The next key: 50 ms after y's release (100 ms hold), held 300 ms.
    EXPECT_EQ(kbc().bios_read_key(), 0x316E);
    EXPECT_EQ(now() - start, 200 * kMs + 100 * kMs + 50 * kMs);
}

TEST_F(KeyboardTest, HeldKeyGivesItsBreakCodeOnlyAfterTheHoldTime) {
    keys("hold:500 Space");
    // The direct wait: read 60h (without looking at 64h) until a make code,
    // then until a break code.
    uint8_t v = in(kKbcData);
    EXPECT_EQ(v, 0xAA) << "the byte the keyboard's self test left";
    int reads = 0;
    while ((v = in(kKbcData)) & 0x80) ASSERT_LT(++reads, 1'000'000);
    EXPECT_EQ(v, 0x39);
    uint64_t pressed = now();
    while (!((v = in(kKbcData)) & 0x80)) ASSERT_LT(++reads, 2'000'000);
    EXPECT_EQ(v, 0xB9);
    // pressed is taken after the read that saw the make code: one port access late.
    EXPECT_GE(now() - pressed, 500 * kMs - kPortAccessNs);
    EXPECT_LT(now() - pressed, 500 * kMs + 10 * kUs);
    EXPECT_EQ(in(kKbcData), 0xB9) << "the data port keeps its last byte";
}

TEST_F(KeyboardTest, CodesDueWhileTheBufferIsFullWaitTheirTurn) {
    keys("a b");
    in(kKbcCtl);  // the first look starts the script
    m->clock().advance(10 * kSec);  // both keys long pressed and released
    std::vector<uint8_t> got;
    for (int i = 0; i < 2; ++i) got.push_back(next_byte());
    EXPECT_EQ(got, (std::vector<uint8_t>{0x1E, 0x9E}));
    // b is pressed 50 ms after a's break was read.
    uint64_t t = now();
    EXPECT_EQ(next_byte(), 0x30);
    EXPECT_NEAR(double(now() - t), double(50 * kMs), double(10 * kUs));
}

TEST_F(KeyboardTest, StoredKeysComeFirstAndTheBufferHoldsFifteen) {
    keys("x");
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(kbc().bios_store_key(uint16_t(0x1E61 + i))) << i;
    EXPECT_FALSE(kbc().bios_store_key(0x2C7A)) << "sixteenth keystroke";
    EXPECT_TRUE(kbc().bios_key_available());
    for (int i = 0; i < 15; ++i) EXPECT_EQ(kbc().bios_read_key(), 0x1E61 + i);
    EXPECT_EQ(kbc().bios_read_key(), 0x2D78);  // then the script
}

TEST_F(KeyboardTest, PollingTheBiosMovesTheClockAndFindsTheKeyOnTime) {
    keys("wait:30 Tab");
    uint64_t start = now();
    int polls = 0;
    while (!kbc().bios_key_available()) ASSERT_LT(++polls, 1'000'000);
    EXPECT_GE(now() - start, 30 * kMs);
    EXPECT_LT(now() - start, 30 * kMs + kBiosKeyPollNs + 1);
    EXPECT_EQ(kbc().bios_read_key(), 0x0F09);
}

TEST_F(KeyboardTest, WaitingForAKeyPastTheScriptEndsTheRunByTheTimeLimit) {
    make([](Board& b) {
        b.keys = "F1";
        b.time_limit_ms = 2000;
    });
    EXPECT_EQ(kbc().bios_read_key(), 0x3B00);
    try {
        kbc().bios_read_key();
        FAIL() << "returned a key that was never pressed";
    } catch (const RunEndSignal& e) {
        EXPECT_EQ(e.end.kind, EndKind::TimeLimit);
        m->finish(e.end);
    }
    EXPECT_EQ(now(), 2000 * kMs);
    // The record says why the run waited to the end (the key was released 150 ms
    // after the first look at the keyboard: its delay and hold).
    EXPECT_EQ(m->record().notes, std::vector<std::string>{"the key script ran out: its one key was taken by 150 ms, "
                                                          "and no key came after it before the time limit"});
}

// The note only where the script was used up: not with keys left, not when the
// program never looked at the keyboard, not for another ending.
TEST_F(KeyboardTest, OnlyARunThatUsedUpItsKeysAndTimedOutSaysTheScriptRanOut) {
    const struct {
        const char* keys;
        int taken;  // keys read through the BIOS before the end
        EndKind end;
        const char* note;  // nullptr: none
    } cases[] = {
        {"A B", 2, EndKind::TimeLimit,
         "the key script ran out: its 2 keys were all taken by 300 ms, and no key came after them before the time limit"},
        {"A B", 1, EndKind::TimeLimit, nullptr},
        {"A B", 0, EndKind::TimeLimit, nullptr},
        {"A B", 2, EndKind::Halt, nullptr},
        {"", -1, EndKind::TimeLimit,
         "the key script is empty: the program looked at the keyboard, and no key came before the time limit"},
    };
    for (const auto& c : cases) {
        make([&](Board& b) { b.keys = c.keys; });
        for (int i = 0; i < c.taken; ++i) kbc().bios_read_key();
        if (c.taken < 0) kbc().bios_key_available();
        m->finish(RunEnd{c.end, 0, ""});
        const std::vector<std::string> expected = c.note ? std::vector<std::string>{c.note} : std::vector<std::string>{};
        EXPECT_EQ(m->record().notes, expected) << c.keys << " " << c.taken;
    }
}

// A byte stays in the input buffer (status bit 1) until the controller takes it
// kKbcAcceptNs later; only then does it act.
TEST_F(KeyboardTest, AByteActsOnlyOnceTheControllerHasTakenIt) {
    EXPECT_EQ(in(kKbcCtl) & 0x02, 0);
    out(kKbcCtl, 0xD1);
    const uint64_t written = now();
    uint8_t s = in(kKbcCtl);
    EXPECT_EQ(s & 0x02, 0x02) << "just written";
    EXPECT_EQ(s & 0x08, 0x08) << "last write went to the command port";
    while (in(kKbcCtl) & 0x02) ASSERT_LT(now() - written, 2 * kKbcAcceptNs);
    EXPECT_GE(now() - written, kKbcAcceptNs);
    out(kKbcData, 0xDF);
    EXPECT_EQ(in(kKbcCtl) & 0x0A, 0x02) << "data write: busy, command bit clear";
    EXPECT_EQ(kbc().output_port(), 0xDD) << "not taken yet";
    EXPECT_FALSE(m->memory().a20());
    while (in(kKbcCtl) & 0x02) ASSERT_LT(now() - written, 4 * kKbcAcceptNs);
    EXPECT_EQ(kbc().output_port(), 0xDF);
    EXPECT_TRUE(m->memory().a20());
}

// A driver that does not wait for the input buffer loses bytes: the second
// replaces the first before the controller saw it, as on the 8042.
TEST_F(KeyboardTest, AByteWrittenWhileTheInputBufferIsFullReplacesTheLast) {
    out(kKbcCtl, 0xD1);
    out(kKbcData, 0xDF);  // overwrites D1h: reaches the keyboard as a command byte
    EXPECT_EQ(next_byte(), 0xFA) << "the keyboard acknowledges";
    EXPECT_EQ(kbc().output_port(), 0xDD);
    EXPECT_FALSE(m->memory().a20());
    ASSERT_EQ(m->record().notes.size(), 1u);
    EXPECT_NE(m->record().notes[0].find("DFh written to port 60h while its input buffer was full; the D1h"),
              std::string::npos)
        << m->record().notes[0];
}

TEST_F(KeyboardTest, ControllerRepliesComeThroughTheOutputBuffer) {
    out(kKbcCtl, 0xAA);
    EXPECT_EQ(next_byte(), 0x55) << "self test passed";
    out(kKbcCtl, 0xD0);
    EXPECT_EQ(next_byte(), 0xDD) << "output port: A20 off, reset inactive";
    out(kKbcData, 0xFF);  // keyboard reset
    EXPECT_EQ(next_byte(), 0xFA);
    EXPECT_EQ(next_byte(), 0xAA);
    EXPECT_EQ(in(kKbcCtl) & 0x04, 0x04) << "system flag";
}

TEST_F(KeyboardTest, ResetCommandsEndTheRun) {
    struct Case { uint8_t cmd; bool resets; } cases[] = {
        {0xFE, true}, {0xCA, true}, {0xC8, true}, {0xF0, true}, {0xFC, true}, {0xFF, false}, {0xFD, false}, {0xAE, false},
    };
    for (const Case& c : cases) {
        make();
        try {
            send(kKbcCtl, c.cmd);
            EXPECT_FALSE(c.resets) << std::hex << int(c.cmd) << " did not reset";
        } catch (const RunEndSignal& e) {
            EXPECT_TRUE(c.resets) << std::hex << int(c.cmd) << " reset";
            EXPECT_EQ(e.end.kind, EndKind::Reset);
            char hex[8];
            std::snprintf(hex, sizeof hex, "%02Xh", c.cmd);
            EXPECT_NE(e.end.detail.find(std::string("keyboard controller command ") + hex), std::string::npos)
                << e.end.detail;
        }
    }
}

TEST_F(KeyboardTest, OutputPortWithResetLineLowResets) {
    send(kKbcCtl, 0xD1);
    try {
        send(kKbcData, 0xDE);
        FAIL() << "bit 0 low did not reset";
    } catch (const RunEndSignal& e) {
        EXPECT_EQ(e.end.kind, EndKind::Reset);
        EXPECT_NE(e.end.detail.find("output port"), std::string::npos) << e.end.detail;
    }
}

// ---- A20 ----------------------------------------------------------------------

TEST_F(DevicesTest, A20ThroughTheKeyboardControllerOutputPort) {
    Memory& mem = m->memory();
    mem.write8(0x000000, 0x11);
    EXPECT_FALSE(mem.a20());
    EXPECT_EQ(mem.read8(0x100000), 0x11) << "A20 closed: 100000h wraps to 0";
    send(kKbcCtl, 0xD1);
    send(kKbcData, 0xDF);
    send(kKbcCtl, 0xFF);  // null pulse: no effect
    EXPECT_TRUE(mem.a20());
    mem.write8(0x100000, 0x22);
    EXPECT_EQ(mem.read8(0x100000), 0x22);
    EXPECT_EQ(mem.read8(0x000000), 0x11);
    send(kKbcCtl, 0xD1);
    send(kKbcData, 0xDD);
    EXPECT_FALSE(mem.a20());
    EXPECT_EQ(mem.read8(0x100000), 0x11);
}

TEST_F(DevicesTest, A20ThroughPort92AndEitherGateHoldsItOpen) {
    Memory& mem = m->memory();
    out(kSysA, in(kSysA) | 0x02);
    EXPECT_TRUE(mem.a20());
    EXPECT_EQ(in(kSysA), 0x02);
    send(kKbcCtl, 0xD1);
    send(kKbcData, 0xDF);
    out(kSysA, in(kSysA) & ~0x02);  // the fast gate closes, the controller's stays open
    EXPECT_TRUE(mem.a20());
    send(kKbcCtl, 0xD1);
    send(kKbcData, 0xDD);
    EXPECT_FALSE(mem.a20());
}

TEST_F(DevicesTest, Port92ResetsOnARisingBitZero) {
    try {
        out(kSysA, 0x01);
        FAIL() << "no reset";
    } catch (const RunEndSignal& e) {
        EXPECT_EQ(e.end.kind, EndKind::Reset);
        EXPECT_NE(e.end.detail.find("92h"), std::string::npos);
    }
}

// ---- key script ---------------------------------------------------------------

TEST(KeyScript, KeysNamesAndTiming) {
    auto keys = parse_key_script("y, Enter hold:500 F1 wait:10 wait:5 ESC 1 ? tab backspace F10");
    struct Want { uint8_t make; uint16_t bios; uint64_t delay_ms, hold_ms; } want[] = {
        {0x15, 0x1579, 50, 100}, {0x1C, 0x1C0D, 50, 100}, {0x3B, 0x3B00, 50, 500}, {0x01, 0x011B, 15, 100},
        {0x02, 0x0231, 50, 100}, {0x35, 0x353F, 50, 100}, {0x0F, 0x0F09, 50, 100}, {0x0E, 0x0E08, 50, 100},
        {0x44, 0x4400, 50, 100},
    };
    ASSERT_EQ(keys.size(), std::size(want));
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].make, want[i].make) << i;
        EXPECT_EQ(keys[i].break_code(), want[i].make | 0x80) << i;
        EXPECT_EQ(keys[i].bios_code, want[i].bios) << i;
        EXPECT_EQ(keys[i].delay_ns, want[i].delay_ms * kMs) << i;
        EXPECT_EQ(keys[i].hold_ns, want[i].hold_ms * kMs) << i;
    }
    EXPECT_TRUE(parse_key_script("  ,, ").empty());
}

TEST(KeyScript, RefusesWhatItDoesNotKnowNamingTheToken) {
    struct Case { const char* script; const char* names; } cases[] = {
        {"Y Yes", "\"Yes\""}, {"F11", "\"F11\""}, {"F0", "\"F0\""}, {"wait:", "\"wait:\""},
        {"hold:abc y", "\"hold:abc\""}, {"y wait:100", "\"wait:100\""}, {"wait:99999999999 y", "wait:99999999999"},
    };
    for (const Case& c : cases) {
        try {
            parse_key_script(c.script);
            ADD_FAILURE() << c.script << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << c.script << ": " << e.what();
        }
    }
}

}  // namespace

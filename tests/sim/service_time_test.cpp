// The simulated time that BIOS diskette transfers and DOS file calls take. The
// expected figures come from the drives' documented rates (spindle speed, data
// rate, sectors a track), the BIOS diskette parameter table's step, settle,
// motor-start and motor-off times, and the board's hard-disk rates.
#include "sim/firmware/bios.h"
#include "tests/sim/sim_fixture.h"
#include "tests/support/diskette.h"

namespace {

using namespace pcsim;

// A diskette format and the figures of the drive that reads it.
struct Format {
    const char* name;
    uint32_t bytes;
    uint16_t cylinders;
    uint8_t sectors;
    uint64_t rpm;
    uint64_t kbit_per_s;
    uint64_t step_ms;  // parameter table byte 0, DFh: step rate Dh, 6 ms at 250 kbit/s, 3 ms at 500
    uint64_t turn() const { return 60 * kSec / rpm; }
    uint64_t slot() const { return turn() / sectors; }
    uint64_t data() const { return 4096 * kSec / (kbit_per_s * 1000); }  // 512 bytes
    uint64_t track() const { return (sectors - 1) * slot() + data(); }    // a whole track, from sector 1
};
constexpr Format kFormats[] = {
    {"1.44 MB", 1474560, 80, 18, 300, 500, 3},
    {"1.2 MB", 1228800, 80, 15, 360, 500, 3},
    {"720 KB", 737280, 80, 9, 300, 250, 6},
    {"360 KB", 368640, 40, 9, 300, 250, 6},
};
constexpr uint64_t kMotorStart = kSec;       // parameter table byte 10: 8/8 s
constexpr uint64_t kSettle = 15 * kMs;       // byte 9
constexpr uint64_t kMotorOff = 2032 * kMs;   // byte 2: 37 ticks of 54.9 ms

class DisketteTime : public simtest::MachineTest {
protected:
    void use(const Format& f) {
        pc.reset();
        image = root / (std::string("d") + std::to_string(f.bytes) + ".img");
        simtest::write_host_file(image, std::string(f.bytes, '\x5A'));
        board.diskette_image = image.string();
        pc = std::make_unique<Machine>(board);
        seg = alloc();
    }
    uint16_t alloc() {
        Regs r = ah(dosfn::kAllocate);
        r.bx = 0x1000;
        pc->interrupt(0x21, r);
        return uint16_t(r.ax + 0x0FFF) & 0xF000;  // a 64 KB page: no DMA boundary inside
    }
    // The simulated time an INT 13h call takes; `ok` whether it succeeded.
    uint64_t timed(uint8_t function, uint8_t count, uint16_t cylinder, uint8_t head, uint8_t sector, bool* ok = nullptr) {
        Regs r = diskette_request(function, count, cylinder, head, sector, seg, 0);
        const uint64_t before = pc->clock().now();
        pc->interrupt(0x13, r);
        if (ok) *ok = !(r.eflags & FLAG_CF);
        return pc->clock().now() - before;
    }
    void idle(uint64_t ns) { pc->clock().advance(ns); }
    std::unique_ptr<Machine> pc;
    std::filesystem::path image;
    uint16_t seg = 0;
};

#define EXPECT_WITHIN(v, lo, hi)                                                                        \
    do {                                                                                                \
        const uint64_t v_ = (v), lo_ = (lo), hi_ = (hi);                                                \
        EXPECT_TRUE(v_ >= lo_ && v_ <= hi_) << #v << " = " << v_ << " ns, expected " << lo_ << " to " << hi_; \
    } while (0)

TEST_F(DisketteTime, TransfersTakeTheDrivesDocumentedTimes) {
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        use(f);
        bool ok = false;
        // The motor is off at power-on: the BIOS waits for it to reach speed.
        uint64_t t = timed(0x02, 1, 0, 0, 1, &ok);
        EXPECT_TRUE(ok);
        EXPECT_WITHIN(t, kMotorStart + f.data(), kMotorStart + f.turn() + f.data());
        // The same sector again: it has just passed the head, a whole turn away.
        EXPECT_WITHIN(timed(0x02, 1, 0, 0, 1), f.turn() - f.slot(), f.turn() + f.data());
        // The next sector follows at once, one slot on.
        EXPECT_WITHIN(timed(0x02, 1, 0, 0, 2), f.data(), f.slot() + f.data());
        // A whole track on the other head: every sector at the data rate, after at
        // most a turn's wait for sector 1.
        EXPECT_WITHIN(timed(0x02, f.sectors, 0, 1, 1), f.track(), f.turn() + f.track());
        // Writes and verifies move the same sectors past the head.
        EXPECT_WITHIN(timed(0x03, f.sectors, 0, 0, 1, &ok), f.track(), f.turn() + f.track());
        EXPECT_TRUE(ok);
        EXPECT_WITHIN(timed(0x04, f.sectors, 0, 1, 1), f.track(), f.turn() + f.track());
        // Out to the last cylinder: a step a cylinder, then the settle time.
        const uint64_t seek = (f.cylinders - 1u) * f.step_ms * kMs + kSettle;
        EXPECT_WITHIN(timed(0x02, 1, uint16_t(f.cylinders - 1), 0, 1), seek + f.data(), seek + f.turn() + f.data());
        // The same cylinder after a reset: the BIOS recalibrates (steps out to
        // cylinder 0) before it seeks back in.
        EXPECT_EQ(timed(0x00, 0, 0, 0, 0), 0u);
        const uint64_t there_and_back = 2 * (f.cylinders - 1u) * f.step_ms * kMs + kSettle;
        EXPECT_WITHIN(timed(0x02, 1, uint16_t(f.cylinders - 1), 0, 1), there_and_back + f.data(),
                      there_and_back + f.turn() + f.data());
        // And on to cylinder 1 without a reset: the steps between the two only.
        const uint64_t in = (f.cylinders - 2u) * f.step_ms * kMs + kSettle;
        EXPECT_WITHIN(timed(0x02, 1, 1, 0, 1), in + f.data(), in + f.turn() + f.data());
        // A second later the motor still turns; after the BIOS's motor-off delay
        // it must start again.
        idle(kSec);
        EXPECT_WITHIN(timed(0x02, 1, 1, 0, 1), f.data(), f.turn() + f.data());
        idle(kMotorOff + 10 * kMs);
        EXPECT_WITHIN(timed(0x02, 1, 1, 0, 1), kMotorStart + f.data(), kMotorStart + f.turn() + f.data());
        // A sector that is not on the track: the controller gives up once the
        // index hole has passed twice.
        EXPECT_WITHIN(timed(0x02, 1, 1, 0, uint8_t(f.sectors + 1), &ok), 2 * f.turn(), 2 * f.turn() + f.turn());
        EXPECT_FALSE(ok);
        // Refusals made before the drive moves take no time.
        EXPECT_EQ(timed(0x02, 0, 1, 0, 1, &ok), 0u);
        EXPECT_FALSE(ok);
    }
}

// The time shows where a program sees it: the BIOS tick count and the RTC.
// The real-time clock sees the drive's time. (The BIOS tick count moves only by
// the timer's interrupt, which needs guest code running: DISKTIME.EXE's run
// checks it.)
TEST_F(DisketteTime, TheClockSeesTheWholeDisketteRead) {
    const Format& f = kFormats[0];
    use(f);
    auto seconds = [&] {
        Regs r = ah(0x02);  // the RTC's time, BCD
        pc->interrupt(0x1A, r);
        auto bcd = [](uint8_t v) { return (v >> 4) * 10 + (v & 0x0F); };
        return bcd(r.ch) * 3600 + bcd(r.cl) * 60 + bcd(r.dh);
    };
    const int before = seconds();
    for (uint16_t c = 0; c < f.cylinders; ++c)
        for (uint8_t h = 0; h < 2; ++h) timed(0x02, f.sectors, c, h, 1);
    const uint64_t least = kMotorStart + 2ull * f.cylinders * f.track();
    const uint64_t most = kMotorStart + 2ull * f.cylinders * (f.turn() + f.track()) + f.cylinders * (3 * kMs + kSettle);
    const int seen = seconds() - before;
    // Whole seconds: the clock may have been just before or after a second's turn.
    EXPECT_GE(seen, int(least / kSec));
    EXPECT_LE(seen, int(most / kSec) + 1);
}

TEST_F(DisketteTime, InjectedFailuresCostTheDrivesSearch) {
    board.faults.diskette_fault_from_call = 2;
    use(kFormats[0]);
    const Format& f = kFormats[0];
    timed(0x02, 1, 0, 0, 1);
    bool ok = true;
    EXPECT_WITHIN(timed(0x02, 1, 0, 0, 1, &ok), 2 * f.turn(), 3 * f.turn());
    EXPECT_FALSE(ok);
    EXPECT_EQ(timed(0x00, 0, 0, 0, 0), 0u) << "a failing reset moves nothing";
}

// DOS's file calls on the hard disk, at the board's rates: a call that goes on
// from the last sector moved pays its sectors, any other the access time first;
// directory updates pay an access and a sector; DOS's buffer holds the last sector.
class DosDiskTime : public simtest::MachineTest {};

TEST_F(DosDiskTime, FileCallsCostTheBoardsDiskRates) {
    constexpr uint64_t kAccess = 7 * kMs, kSector = 500 * kUs;
    board.disk.access_us = kAccess / kUs;
    board.disk.sector_ns = kSector;
    simtest::write_host_file(dir / "OTHER.BIN", std::string(4096, 'o'));
    uint16_t h = 0, other = 0;
    std::string got;
    const std::string half(32768, 'h');
    const struct Step {
        const char* what;
        std::function<void()> call;
        uint64_t access, sectors;
    } steps[] = {
        {"create", [&] { h = create("BIG.BIN").ax; }, 1, 1},
        {"first write of 64 sectors", [&] { write(h, half); }, 1, 64},
        {"the next 64 sectors", [&] { write(h, half); }, 0, 64},
        {"100 bytes on", [&] { write(h, std::string(100, 't')); }, 0, 1},
        {"close of a written file", [&] { close(h); }, 1, 1},
        {"open", [&] { h = open("BIG.BIN").ax; }, 1, 1},
        {"first sector", [&] { read(h, 512, &got); }, 1, 1},
        {"into the second", [&] { read(h, 100, &got); }, 0, 1},
        {"within the buffered sector", [&] { read(h, 100, &got); }, 0, 0},
        {"the rest of it and 63 more", [&] { read(h, 32768, &got); }, 0, 64},
        {"another file in between", [&] { other = open("OTHER.BIN").ax; }, 1, 1},
        {"its sectors", [&] { read(other, 4096, &got); }, 1, 8},
        {"back in the first file", [&] { read(h, 512, &got); }, 1, 2},
        {"close of a file only read", [&] { close(h); }, 0, 0},
        {"delete", [&] { remove("OTHER.BIN"); }, 1, 1},
    };
    buffer_segment();
    for (const Step& s : steps) {
        const uint64_t before = machine().clock().now();
        s.call();
        EXPECT_EQ(machine().clock().now() - before, s.access * kAccess + s.sectors * kSector) << s.what;
    }
}

TEST_F(DosDiskTime, ProgramLoadReadsTheWholeFile) {
    board.disk.access_us = 3000;
    board.disk.sector_ns = 100 * kUs;
    simtest::write_host_file(dir / "TEN.COM", std::string(10 * 512 + 1, '\x90'));
    const uint64_t before = machine().clock().now();
    machine().dos().load_program("C:\\TEN.COM", "");
    // The directory entry, then the 11 sectors from one access.
    EXPECT_EQ(machine().clock().now() - before, 2 * 3 * kMs + (1 + 11) * 100 * kUs);
}

// Drive A: over the diskette image: DOS's reads go through the drive.
class DosDisketteTime : public simtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        const std::string img = (root / "a.img").string(), host = (root / "big").string();
        content = std::string(36 * 512, '\0');
        for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7 + (i >> 9));
        simtest::write_host_file(host, content);
        diskette::make_image(img, 1440, {{"BIG.BIN", host}});
        board.diskette_image = img;
    }
    uint64_t now() { return machine().clock().now(); }
    std::string content;
};

TEST_F(DosDisketteTime, FileReadsMoveTheSectorsPastTheHead) {
    const Format& f = kFormats[0];
    buffer_segment();
    uint64_t t = now();
    Regs r = open("A:\\BIG.BIN");
    ASSERT_FALSE(cf(r));
    // The motor starts; DOS reads the directory and the FAT.
    EXPECT_GE(now() - t, kMotorStart);
    EXPECT_LE(now() - t, kMotorStart + 4 * f.turn());
    uint16_t h = r.ax;
    // 36 sectors in one call. A 1.44 MB diskette's data area starts at sector 33
    // (boot sector, two 9-sector FATs, 14 sectors of root directory), so the file
    // lies on three tracks: sectors 16-18 of cylinder 0 head 1, all 18 of cylinder
    // 1 head 0, 1-15 of head 1. Each track's run passes at the data rate, with at
    // most a turn's wait and a cylinder's seek before it.
    t = now();
    std::string got;
    read(h, uint16_t(content.size()), &got);
    EXPECT_TRUE(got == content);
    const uint64_t runs = (2 + 17 + 14) * f.slot() + 3 * f.data();
    EXPECT_WITHIN(now() - t, runs, runs + 3 * f.turn() + 3 * kMs + kSettle);
    close(h);

    // The same file a sector a call, with 5 ms of the program's own work between
    // calls: the next sector has passed the head by then, so each call waits most
    // of a turn, as on a PC without read-ahead.
    h = open("A:\\BIG.BIN").ax;
    t = now();
    for (int i = 0; i < 36; ++i) {
        machine().clock().advance(5 * kMs);
        read(h, 512, &got);
        EXPECT_EQ(got, content.substr(i * 512, 512)) << i;
    }
    EXPECT_GE(now() - t, 36 * (f.turn() - f.slot()));
    EXPECT_LE(now() - t, 36 * (f.turn() + 5 * kMs + f.data()) + 3 * (3 * kMs + kSettle));
    // Reads within the sector DOS holds need no drive.
    Regs s = seek(h, 0, 35 * 512 + 10);
    ASSERT_FALSE(cf(s));
    t = now();
    read(h, 100, &got);
    EXPECT_EQ(now(), t) << "the last sector is still in DOS's buffer";
    close(h);
}

}  // namespace

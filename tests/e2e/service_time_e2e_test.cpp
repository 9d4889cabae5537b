// Simulated time of disk work in whole runs: a guest program that times diskette
// and file reads by the BIOS tick count and the RTC, the real TORVEX.EXE whose run
// includes its file transfers at the board's disk rates, and the real DISKSEED.EXE
// whose verification reads its files from the diskette at the drive's rates. The
// bounds come from the documented rates, never from pcsim's code.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "sim/flash/flash_board.h"
#include "tests/support/diskette.h"
#include "tests/support/diskseed_case.h"
#include "tests/support/e2e.h"
#include "tests/support/paths.h"
#include "tests/support/platform_image.h"

namespace {

using pcsim::EndKind;
using pcsim::kMs;
using pcsim::kSec;
using pcsim::kUs;

// A 3.5" 1.44 MB drive: 300 rpm, 500 kbit/s, 18 sectors a track. The BIOS
// parameter table: 3 ms a step at 500 kbit/s (step rate Dh), 15 ms head settle,
// 1 s motor start.
constexpr uint64_t kTurn = 200 * kMs;
constexpr uint64_t kSlot = kTurn / 18;
constexpr uint64_t kData = 4096 * kSec / 500000;
constexpr uint64_t kTrack = 17 * kSlot + kData;
constexpr uint64_t kStep = 3 * kMs, kSettle = 15 * kMs, kMotorStart = kSec;
// The timer ticks 1193182 / 65536 times a second.
uint64_t ticks_in(uint64_t ns) { return ns * 1193182 / 65536 / kSec; }

struct Measured {
    uint64_t ticks = 0, rtc = 0, bytes = 0;
};

Measured parse(const std::string& out) {
    Measured m;
    unsigned long t = 0, s = 0, b = 0;
    EXPECT_EQ(std::sscanf(out.c_str(), "ticks %lu rtc %lu bytes %lu", &t, &s, &b), 3) << out;
    m.ticks = t, m.rtc = s, m.bytes = b;
    return m;
}

// The guest program reads the whole diskette a track at a time: 160 transfers of
// 18 sectors, each after at most a turn's wait, a cylinder's step every second.
TEST(DiskTimeOnPcsim, TheClocksSeeAWholeDisketteRead) {
    pcsim::Board b = e2e::board_for("DiskTime_floppy", "DISKTIME.EXE");
    const std::string image = testpaths::scratch_dir("DiskTimeImage_floppy") + "/a.img";
    diskette::write_file(image, std::vector<uint8_t>(1474560, 0xE5));
    b.diskette_image = image;
    b.time_limit_ms = 120000;
    pcsim::Machine m(b);
    pcsim::RunEnd end = e2e::run(m, "DISKTIME.EXE", " FLOPPY");
    ASSERT_EQ(end.kind, EndKind::Exit) << end.detail;
    EXPECT_EQ(end.status, 0) << m.record().stdout_text;
    const Measured got = parse(m.record().stdout_text);
    EXPECT_EQ(got.bytes, 1474560u);
    const uint64_t least = kMotorStart + 160 * kTrack;
    const uint64_t most = kMotorStart + 160 * (kTurn + kTrack) + 79 * (kStep + kSettle) + 100 * kMs;
    EXPECT_GE(got.ticks, ticks_in(least));
    EXPECT_LE(got.ticks, ticks_in(most) + 1);
    EXPECT_GE(got.rtc + 1, least / kSec);
    EXPECT_LE(got.rtc, most / kSec + 1);
}

// A 256 KB file in 16 KB pieces, at 1 ms a sector and 5 ms an access: 512
// sectors, the directory entry, and an access each for the lookup and the first
// piece.
TEST(DiskTimeOnPcsim, TheClocksSeeALargeFileRead) {
    pcsim::Board b = e2e::board_for("DiskTime_file", "DISKTIME.EXE");
    b.disk.access_us = 5000;
    b.disk.sector_ns = kMs;
    diskette::write_file(b.dos.directory + "/IMAGE.BIN", std::vector<uint8_t>(256 * 1024, 0x3C));
    pcsim::Machine m(b);
    pcsim::RunEnd end = e2e::run(m, "DISKTIME.EXE", " FILE IMAGE.BIN");
    ASSERT_EQ(end.kind, EndKind::Exit) << end.detail;
    EXPECT_EQ(end.status, 0) << m.record().stdout_text;
    const Measured got = parse(m.record().stdout_text);
    EXPECT_EQ(got.bytes, 256u * 1024);
    const uint64_t least = 513 * kMs + 2 * 5 * kMs;
    const uint64_t most = least + 16 * kMs;  // a sector more where a piece straddles one
    EXPECT_GE(got.ticks, ticks_in(least));
    EXPECT_LE(got.ticks, ticks_in(most) + 1);
}

}  // namespace

namespace {

uint64_t sectors_of(uint64_t bytes) { return (bytes + 511) / 512; }

struct TorvexRun {
    pcsim::RunEnd end;
    uint64_t duration_ns;
    uint64_t exe_bytes;
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 29 + seed) ^ (i >> 10));
    return v;
}

TorvexRun run_torvex(const std::string& name, const std::string& tail, uint64_t access_us, uint64_t sector_ns) {
    pcsim::Board b = e2e::board_for("TorvexTime_" + name, "TORVEX.EXE");
    b.write_enable.initially_on = true;
    pcsim::ChipConfig chip = pcsim::chip_entry("AM29F010");
    chip.contents = pattern(0x20000, 0xB3);
    pcsim::add_chip(b, chip);
    b.keys = "Y Space";
    b.time_limit_ms = 120000;
    b.disk.access_us = access_us;
    b.disk.sector_ns = sector_ns;
    testplat::Description d = testplat::valid_v200();
    d.blocks = {testplat::Descriptor{0x4000, 0, 0xFFFE0000, 0, 0, 0x22}};  // erase and program the first 16 KB
    testplat::write_file(b.dos.directory + "/PLATFORM.BIN", testplat::build(d));
    testplat::write_file(b.dos.directory + "/BIOS.ROM", pattern(0x20000, 0x44));
    pcsim::Machine m(b);
    TorvexRun r;
    r.end = e2e::run(m, "TORVEX.EXE", tail);
    r.duration_ns = m.record().duration_ns;
    r.exe_bytes = std::filesystem::file_size(b.dos.directory + "/TORVEX.EXE");

    return r;
}

// The utility's run on boards that differ only in the disk's rates: the
// difference is what its files cost. It reads the program, the platform file and
// the BIOS image (and with /BU writes the backup) once each; each file adds its
// directory lookup, and a written one its directory update at the close. The
// utility's own waits follow the timer ticks, so a run whose disk work ends
// elsewhere in a tick may wait up to a few ticks more or less.
TEST(TorvexTime, TheRunIncludesItsFileTransfers) {
    constexpr uint64_t kTickSlack = 3 * 55 * kMs;
    const TorvexRun free = run_torvex("free", " /EXIT", 0, 0);
    ASSERT_EQ(free.end.kind, EndKind::Exit) << free.end.detail;
    ASSERT_EQ(free.end.status, 0);
    const uint64_t files = sectors_of(free.exe_bytes) + sectors_of(testplat::build(testplat::valid_v200()).size()) +
                           sectors_of(0x20000);

    // At 1 ms a sector and no positioning time: the sectors and 3 lookups.
    const TorvexRun slow = run_torvex("slow", " /EXIT", 0, kMs);
    ASSERT_EQ(slow.end.kind, EndKind::Exit) << slow.end.detail;
    const uint64_t transfers = slow.duration_ns - free.duration_ns;
    EXPECT_GE(transfers, files * kMs);
    EXPECT_LE(transfers, (files + 3) * kMs + kTickSlack);

    // At 50 ms an access and free sectors: the lookup and the first read of each
    // file; the reads that follow go on where the last one ended.
    const TorvexRun seeking = run_torvex("seeking", " /EXIT", 50000, 0);
    ASSERT_EQ(seeking.end.kind, EndKind::Exit) << seeking.end.detail;
    const uint64_t accesses = seeking.duration_ns - free.duration_ns;
    EXPECT_GE(accesses, 3 * 2 * 50 * kMs);
    EXPECT_LE(accesses, 3 * 2 * 50 * kMs + kTickSlack);

    // /BU writes the 128 KB backup: 256 sectors more, and its create, close and
    // the lookup that makes sure no backup is there.
    const TorvexRun free_bu = run_torvex("free_bu", " /BU /EXIT", 0, 0);
    const TorvexRun slow_bu = run_torvex("slow_bu", " /BU /EXIT", 0, kMs);
    ASSERT_EQ(slow_bu.end.kind, EndKind::Exit) << slow_bu.end.detail;
    ASSERT_EQ(slow_bu.end.status, 0);
    const uint64_t with_backup = slow_bu.duration_ns - free_bu.duration_ns;
    EXPECT_GE(with_backup, (files + 256) * kMs);
    EXPECT_LE(with_backup, (files + 256 + 3 + 4) * kMs + kTickSlack);
}

// DISKSEED reads the first sector, verifies and writes it back, resets the drive,
// reads the sector again and then reads the three files through DOS. On a 1.44 MB
// drive whose motor is off at the start: at least the motor start, the turn the
// verify and the write each wait for the sector they follow, and every file
// sector at the data rate. At most every diskette transfer waits a whole turn and
// a seek, with a second for the program's own work.
TEST(DiskseedTime, TheRunIncludesTheDisketteTransfers) {
    pcsim::Board b = e2e::board_for("DiskseedTime", "DISKSEED.EXE");
    const std::string disk_dir = testpaths::scratch_dir("DiskseedTimeImage");
    diskseedcase::make_crisis_image(disk_dir + "/crisis.img", disk_dir);
    b.diskette_image = disk_dir + "/crisis.img";
    diskette::write_file(b.dos.directory + "/crisboot.bin", diskseedcase::loader_bytes());
    diskseedcase::write_local_files(b.dos.directory);
    pcsim::Machine m(b);
    pcsim::RunEnd end = e2e::run(m, "DISKSEED.EXE");
    ASSERT_EQ(end.kind, EndKind::Exit) << end.detail;
    ASSERT_EQ(end.status, 0) << m.record().stdout_text;
    const uint64_t file_sectors = sectors_of(diskseedcase::torvex_bytes().size()) +
                                  sectors_of(diskseedcase::platform_bytes().size()) +
                                  sectors_of(diskseedcase::bios_bytes().size());
    const uint64_t least = kMotorStart + 2 * (kTurn - kSlot) + file_sectors * kData;
    // 5 BIOS calls; for each file a directory sector, a FAT sector and its own.
    const uint64_t transfers = 5 + 3 * 2 + file_sectors;
    const uint64_t most = kMotorStart + transfers * (kTurn + kData + kStep + kSettle) + kSec;
    EXPECT_GE(m.record().duration_ns, least);
    EXPECT_LE(m.record().duration_ns, most);
}

}  // namespace

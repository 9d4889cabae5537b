// The crisis diskette on a second PC: QEMU with SeaBIOS boots a diskette that the
// real DISKSEED.EXE prepared (run on pcsim) through crisboot.bin into FreeDOS,
// whose AUTOEXEC.BAT runs BOOTREP.EXE; it reports on the serial line and ends QEMU
// through isa-debug-exit. Damaged diskettes show the loader's message and wait for
// a key, and a key makes the loader try again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "tests/support/diskette.h"
#include "tests/support/diskseed_case.h"
#include "tests/support/e2e.h"
#include "tests/support/freedos_qemu.h"
#include "tests/support/paths.h"
#include "tests/support/qemu.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBootExitStatus = 0x21 * 2 + 1;  // BOOTREP.EXE's debug-exit value
constexpr int kBootTimeout = 120;
constexpr int kMessageTimeout = 60;
const char kReportLine[] = "booted DOS ";
const char kBadDiskette[] = "Bad diskette, press a key";
const char kNoBootFile[] = "No boot file, press a key";
const char kBiosBooting[] = "Booting from Floppy";

std::string text_file(const std::string& path, const std::string& text) {
    diskette::write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
    return path;
}

// A crisis diskette: the FreeDOS kernel first in the root directory, the shell, a
// CONFIG.SYS and AUTOEXEC.BAT of the test's, the report program and the three files
// that DISKSEED verifies; DISKSEED.EXE then installs the loader on it on pcsim.
struct Prepared {
    std::string image;
    std::string dir;  // the files put on it
};

Prepared prepare(const std::string& name, int kilobytes) {
    std::string dir = testpaths::scratch_dir("QemuDisk_" + name);
    std::string image = dir + "/crisis.img";
    std::vector<diskseedcase::Extra> first = {
        {"KERNEL.SYS", diskette::freedos_file("KERNEL.SYS", dir)},
        {"COMMAND.COM", diskette::freedos_file("COMMAND.COM", dir)},
        {"CONFIG.SYS", text_file(dir + "/config.txt", "FILES=20\r\nSHELL=A:\\COMMAND.COM /E:512 /P\r\n")},
        {"AUTOEXEC.BAT", text_file(dir + "/autoexec.txt", "@ECHO OFF\r\nA:\\BOOTREP.EXE\r\n")},
        {"BOOTREP.EXE", testpaths::dos_exe("BOOTREP.EXE")},
    };
    diskseedcase::make_crisis_image(image, dir, kilobytes, first);

    pcsim::Board b = e2e::board_for("QemuDiskseed_" + name, "DISKSEED.EXE");
    fs::copy_file(testpaths::build_dir() + "/crisboot.bin", b.dos.directory + "/crisboot.bin");
    diskseedcase::write_local_files(b.dos.directory);
    b.diskette_image = image;
    pcsim::Machine m(b);
    pcsim::RunEnd end = e2e::run(m, "DISKSEED.EXE");
    EXPECT_EQ(end.kind, pcsim::EndKind::Exit) << end.detail;
    EXPECT_EQ(end.status, 0) << m.record().stdout_text;
    return {image, dir};
}

std::string work_dir(const std::string& name) { return testpaths::scratch_dir("QemuRun_" + name); }

void expect_boots_freedos(const std::string& image, const std::string& name) {
    QemuMachine q(work_dir(name), QemuOptions{image});
    int status = -1;
    ASSERT_TRUE(q.wait_exit(kBootTimeout, &status)) << "no exit; screen:\n" << q.screen();
    EXPECT_EQ(status, kBootExitStatus) << q.log();
    EXPECT_NE(q.serial().find(kReportLine), std::string::npos) << "serial: " << q.serial();
}

TEST(CrisisBootInQemu, DisketteOf1440KBootsFreedosAndRunsAutoexec) {
    expect_boots_freedos(prepare("Boot1440", 1440).image, "Boot1440");
}

TEST(CrisisBootInQemu, DisketteOf720KBootsFreedosAndRunsAutoexec) {
    expect_boots_freedos(prepare("Boot720", 720).image, "Boot720");
}

// Every file deleted: the directory's deleted entries are passed over and its end
// reached. A key after the message boots again; with the kernel copied back in the
// meantime (into the first entry), the retry starts FreeDOS.
TEST(CrisisBootInQemu, EmptyRootDirectoryWaitsForAKeyAndRetries) {
    Prepared p = prepare("EmptyRoot", 1440);
    const std::string& image = p.image;
    const std::string& dir = p.dir;
    diskette::run_tool({"mdel", "-i", image, "::/*.*"});
    QemuMachine q(work_dir("EmptyRoot"), QemuOptions{image});
    ASSERT_TRUE(q.wait_screen(kNoBootFile, kMessageTimeout)) << q.screen();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(q.running()) << "the loader did not wait";
    EXPECT_EQ(count_of(q.screen(), kNoBootFile), 1) << q.screen();

    for (const char* f : {"KERNEL.SYS", "COMMAND.COM"})
        diskette::run_tool({"mcopy", "-i", image, dir + "/" + f, std::string("::/") + f});
    diskette::run_tool({"mcopy", "-i", image, dir + "/config.txt", "::/CONFIG.SYS"});
    diskette::run_tool({"mcopy", "-i", image, dir + "/autoexec.txt", "::/AUTOEXEC.BAT"});
    diskette::run_tool({"mcopy", "-i", image, testpaths::dos_exe("BOOTREP.EXE"), "::/BOOTREP.EXE"});
    q.send_key("ret");
    int status = -1;
    ASSERT_TRUE(q.wait_exit(kBootTimeout, &status)) << "no exit after the key; screen:\n" << q.screen();
    EXPECT_EQ(status, kBootExitStatus);
    EXPECT_NE(q.serial().find(kReportLine), std::string::npos);
}

// Damaged parameter blocks: the loader says so and waits instead of dividing by
// zero, reading past the disk or jumping into what it did not load.
TEST(CrisisBootInQemu, DamagedParameterBlocksShowAMessageAndWait) {
    const struct {
        const char* name;
        uint32_t offset;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"NoSectorsPerCluster", 0x0D, {0x00}},
        {"NoSectorsPerTrack", 0x18, {0x00, 0x00}},
        {"NoHeads", 0x1A, {0x00, 0x00}},
        {"RootPastTheEnd", 0x11, {0x00, 0xF0}},     // 61440 root entries: 3840 sectors
        {"FatsPastTheEnd", 0x0E, {0x40, 0x0B}},     // 2880 reserved sectors before the FATs
        {"NotFat12", 0x13, {0xFF, 0xFF}},           // 65535 sectors: too many clusters
        {"SectorSize", 0x0B, {0x00, 0x01}},         // 256-byte sectors
    };
    std::string image = prepare("Damaged", 1440).image;
    for (const auto& c : cases) {
        std::string copy = testpaths::scratch_dir(std::string("QemuDisk_Damaged") + c.name) + "/crisis.img";
        fs::copy_file(image, copy);
        diskette::patch(copy, c.offset, c.bytes);
        QemuMachine q(work_dir(std::string("Damaged") + c.name), QemuOptions{copy});
        EXPECT_TRUE(q.wait_screen(kBadDiskette, kMessageTimeout)) << c.name << ":\n" << q.screen();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_TRUE(q.running()) << c.name << ": the loader did not wait";
        // A key boots again: the BIOS's boot message and the loader's appear once more.
        q.send_key("ret");
        EXPECT_TRUE(q.wait_screen(kBadDiskette, kMessageTimeout, 2)) << c.name << ":\n" << q.screen();
        EXPECT_EQ(count_of(q.screen(), kBiosBooting), 2) << c.name << ":\n" << q.screen();
    }
}

}  // namespace

namespace {

// DISKSEED.EXE B: under FreeDOS on QEMU: SeaBIOS's INT 13h on drive 1 and FreeDOS's
// B:\ files. The crisis diskette in B: gets the loader around its own parameter
// block and its three files verify. (DOSBox's INT 13h does not serve drive B:.)
TEST(CrisisBootInQemu, DiskseedPreparesTheDisketteInDriveB) {
    std::string dir = testpaths::scratch_dir("QemuDiskseedB");
    std::string b_image = dir + "/drive-b.img";
    diskseedcase::make_crisis_image(b_image, dir);
    std::vector<uint8_t> b_before = diskette::read_file(b_image);
    std::vector<diskette::File> files = {{"DISKSEED.EXE", testpaths::dos_exe("DISKSEED.EXE")},
                                         {"crisboot.bin", testpaths::build_dir() + "/crisboot.bin"}};
    for (const char* f : {"TORVEX.EXE", "PLATFORM.BIN", "BIOS.ROM"}) files.push_back({f, dir + "/disk-" + f});
    QemuOptions o;
    o.extra = {"-drive", "file=" + b_image + ",format=raw,if=floppy,index=1"};
    FreedosRun run = run_under_freedos(dir, "DISKSEED.EXE b:", files, o);
    ASSERT_TRUE(run.ended) << run.screen;
    EXPECT_EQ(run.program_status, 0) << run.serial;
    EXPECT_EQ(run.output, diskseedcase::installed_text('B') + diskseedcase::verified_text('B', 3, true));
    std::vector<uint8_t> loader = diskette::read_file(testpaths::build_dir() + "/crisboot.bin");
    std::vector<uint8_t> after = diskette::read_file(b_image);
    for (uint32_t i = 0; i < diskette::kSector; ++i)
        ASSERT_EQ(after[i], i >= 11 && i <= 61 ? b_before[i] : loader[i]) << "byte " << i;
    EXPECT_TRUE(std::equal(after.begin() + diskette::kSector, after.end(), b_before.begin() + diskette::kSector));
    std::cout << "host time " << run.seconds << " s\n";
}

}  // namespace

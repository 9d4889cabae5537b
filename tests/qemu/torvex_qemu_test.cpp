// The real TORVEX.EXE under FreeDOS on QEMU, with SeaBIOS in QEMU's flash chip
// (-drive if=pflash) and the platform file of boards/qemu-pc; the flash file is
// compared afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "tests/support/console_screen.h"
#include "tests/support/diskette.h"
#include "tests/support/e2e.h"
#include "tests/support/freedos_qemu.h"
#include "tests/support/help_text.h"
#include "tests/support/paths.h"
#include "tests/support/qemu.h"

namespace {

namespace fs = std::filesystem;

// The table row that boards/qemu-pc/platform.json relies on: Intel 28F002 BX-T.
constexpr int kQemuPartMfg = 0x89, kQemuPartDevice = 0x7C;

struct Rig {
    std::string dir;
    std::string flash;
    std::vector<uint8_t> flash_before;
    QemuOptions options;
    std::vector<diskette::File> files;
};

Rig rig(const std::string& name, int mfg = kQemuPartMfg, int device = kQemuPartDevice) {
    Rig r;
    r.dir = testpaths::scratch_dir("QemuTorvex_" + name);
    r.flash = r.dir + "/flash.bin";
    fs::copy_file(seabios_image(), r.flash);
    r.flash_before = diskette::read_file(r.flash);
    r.options.pflash = r.flash;
    r.options.extra = pflash_id_args(mfg, device);
    r.files = {{"TORVEX.EXE", testpaths::dos_exe("TORVEX.EXE")},
               {"PLATFORM.BIN", testpaths::build_dir() + "/boards/qemu-pc/PLATFORM.BIN"},
               {"BIOS.ROM", r.flash}};
    return r;
}

TEST(TorvexInQemu, HelpScreenEndsWith255AndLeavesTheFlash) {
    Rig r = rig("Help");
    FreedosRun run = run_under_freedos(r.dir, "A:\\TORVEX.EXE /?", r.files, r.options);
    ASSERT_TRUE(run.ended) << run.screen;
    EXPECT_EQ(run.program_status, 255) << run.serial;
    EXPECT_EQ(run.output, helptext::expected());
    EXPECT_TRUE(diskette::read_file(r.flash) == r.flash_before);
    std::cout << "host time " << run.seconds << " s\n";
}

// Identification codes that name no part: the chip answering with codes no row has
// (the probe of every row finds nothing, -28), and a platform file that presets
// codes of no known part under /A (-21). Nothing is written either way.
TEST(TorvexInQemu, UnknownIdentificationCodesFailAndLeaveTheFlash) {
    const struct {
        const char* name;
        int chip_mfg, chip_device;
        bool preset;  // the platform file names 12h 34h, and /A uses them
        int error;
    } cases[] = {
        {"ChipCodes", 0x12, 0x34, false, 28},
        {"PlatformCodes", kQemuPartMfg, kQemuPartDevice, true, 21},
    };
    for (const auto& c : cases) {
        Rig r = rig(std::string("UnknownId") + c.name, c.chip_mfg, c.chip_device);
        std::string command = "A:\\TORVEX.EXE /P /NOQUERY /EXIT";
        if (c.preset) {
            std::string desc = diskette::read_text(testpaths::source_dir() + "/boards/qemu-pc/platform.json");
            desc.replace(desc.find("\"version\""), 0, "\"preset_mfg_id\": \"0x12\", \"preset_part_id\": \"0x34\",\n  ");
            diskette::write_file(r.dir + "/preset.json", std::vector<uint8_t>(desc.begin(), desc.end()));
            diskette::run_tool({testpaths::build_dir() + "/tools/mkplatform", r.dir + "/preset.json", "-o",
                                r.dir + "/PRESET.BIN"});
            r.files[1] = {"PLATFORM.BIN", r.dir + "/PRESET.BIN"};
            command += " /A";
        }
        FreedosRun run = run_under_freedos(r.dir, command, r.files, r.options);
        ASSERT_TRUE(run.ended) << c.name << ":\n" << run.screen;
        EXPECT_EQ(run.program_status, 256 - c.error) << c.name << ": " << run.serial;
        EXPECT_TRUE(diskette::read_file(r.flash) == r.flash_before) << c.name;
        std::cout << c.name << ": host time " << run.seconds << " s\n";
    }
}

// /RO: the flash read out through the platform file's block list into a file on the
// diskette equals the flash file byte for byte.
TEST(TorvexInQemu, ReadOutEqualsTheFlashFile) {
    Rig r = rig("ReadOut");
    FreedosRun run = run_under_freedos(r.dir, "A:\\TORVEX.EXE /P /NOQUERY /EXIT /RO=A:\\SAVED.ROM", r.files, r.options);
    ASSERT_TRUE(run.ended) << run.screen;
    EXPECT_EQ(run.program_status, 0) << run.serial << run.output;
    diskette::run_tool({"mcopy", "-o", "-n", "-i", r.dir + "/crisis.img", "::/SAVED.ROM", r.dir + "/saved.rom"});
    EXPECT_TRUE(diskette::read_file(r.dir + "/saved.rom") == r.flash_before);
    EXPECT_TRUE(diskette::read_file(r.flash) == r.flash_before);
    std::cout << "host time " << run.seconds << " s\n";
}

// The new image: SeaBIOS's 128 KiB build at the top, where the machine starts, and
// a pattern of ours below it, so every block changes.
std::vector<uint8_t> new_image() {
    std::vector<uint8_t> top = diskette::read_file("/usr/share/seabios/bios.bin");
    std::vector<uint8_t> img(256 * 1024 - top.size());
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i * 31 + (i >> 12));
    img.insert(img.end(), top.begin(), top.end());
    return img;
}

TEST(TorvexInQemu, UpdateWithVerifyRewritesTheFlashRestartsAndTheNewBiosBoots) {
    Rig r = rig("Update");
    std::vector<uint8_t> image = new_image();
    ASSERT_EQ(image.size(), r.flash_before.size());
    diskette::write_file(r.dir + "/new.rom", image);
    r.files.back() = {"BIOS.ROM", r.dir + "/new.rom"};
    FreedosRun run = run_under_freedos(r.dir, "A:\\TORVEX.EXE /P /NOQUERY /V", r.files, r.options);
    ASSERT_TRUE(run.ended) << run.screen;
    EXPECT_EQ(run.qemu_status, 0) << "the update ends with a restart, which ends QEMU";
    EXPECT_EQ(run.program_status, -1) << run.serial << run.output;
    EXPECT_TRUE(diskette::read_file(r.flash) == image) << run.output;
    std::cout << "host time of the update " << run.seconds << " s\n";

    // The machine starts from its new flash and reaches FreeDOS.
    std::string again = testpaths::scratch_dir("QemuTorvex_UpdateBoot");
    FreedosRun boot = run_under_freedos(again, "A:\\BOOTREP.EXE new", {}, r.options);
    ASSERT_TRUE(boot.ended) << boot.screen;
    EXPECT_NE(boot.serial.find("booted DOS"), std::string::npos) << boot.serial;
    EXPECT_TRUE(diskette::read_file(r.flash) == image);
    std::cout << "host time of the boot " << boot.seconds << " s\n";
}

// /BU, then the update, ending in DOS with /EXIT: the backup holds the flash as it
// was, the flash the new image.
TEST(TorvexInQemu, BackupThenUpdateKeepsTheOldFlashInTheBackup) {
    Rig r = rig("Backup");
    std::vector<uint8_t> image = new_image();
    diskette::write_file(r.dir + "/new.rom", image);
    r.files.back() = {"BIOS.ROM", r.dir + "/new.rom"};
    FreedosRun run = run_under_freedos(r.dir, "A:\\TORVEX.EXE /P /NOQUERY /EXIT /BU=A:\\BACKUP.ROM", r.files, r.options);
    ASSERT_TRUE(run.ended) << run.screen;
    EXPECT_EQ(run.program_status, 0) << run.serial << run.output;
    diskette::run_tool({"mcopy", "-o", "-n", "-i", r.dir + "/crisis.img", "::/BACKUP.ROM", r.dir + "/backup.rom"});
    EXPECT_TRUE(diskette::read_file(r.dir + "/backup.rom") == r.flash_before);
    EXPECT_TRUE(diskette::read_file(r.flash) == image);
    std::cout << "host time " << run.seconds << " s\n";
}

// The crisis path: a diskette that the real DISKSEED.EXE prepared on pcsim (the
// kernel first, TORVEX.EXE, the platform file and the new image verified) boots QEMU
// through crisboot.bin; its AUTOEXEC.BAT runs the update, which ends with a restart.
TEST(TorvexInQemu, CrisisDisketteFromDiskseedUpdatesTheFlash) {
    Rig r = rig("Crisis");
    std::vector<uint8_t> image = new_image();
    diskette::write_file(r.dir + "/BIOS.ROM", image);
    fs::copy_file(testpaths::dos_exe("TORVEX.EXE"), r.dir + "/TORVEX.EXE");
    fs::copy_file(testpaths::build_dir() + "/boards/qemu-pc/PLATFORM.BIN", r.dir + "/PLATFORM.BIN");
    std::string config = r.dir + "/config.txt", autoexec = r.dir + "/autoexec.txt";
    const std::string c = "FILES=20\r\nSHELL=A:\\COMMAND.COM /E:512 /P\r\n", a = "@ECHO OFF\r\nA:\\TORVEX.EXE /P /NOQUERY\r\n";
    diskette::write_file(config, std::vector<uint8_t>(c.begin(), c.end()));
    diskette::write_file(autoexec, std::vector<uint8_t>(a.begin(), a.end()));
    std::string disk = r.dir + "/crisis.img";
    diskette::make_image(disk, 1440,
                         {{"KERNEL.SYS", diskette::freedos_file("KERNEL.SYS", r.dir)},
                          {"COMMAND.COM", diskette::freedos_file("COMMAND.COM", r.dir)},
                          {"CONFIG.SYS", config},
                          {"AUTOEXEC.BAT", autoexec},
                          {"TORVEX.EXE", r.dir + "/TORVEX.EXE"},
                          {"PLATFORM.BIN", r.dir + "/PLATFORM.BIN"},
                          {"BIOS.ROM", r.dir + "/BIOS.ROM"}});

    pcsim::Board b = e2e::board_for("QemuTorvex_CrisisDiskseed", "DISKSEED.EXE");
    fs::copy_file(testpaths::build_dir() + "/crisboot.bin", b.dos.directory + "/crisboot.bin");
    for (const char* f : {"TORVEX.EXE", "PLATFORM.BIN", "BIOS.ROM"})
        fs::copy_file(r.dir + "/" + f, b.dos.directory + "/" + f);
    b.diskette_image = disk;
    pcsim::Machine m(b);
    pcsim::RunEnd end = e2e::run(m, "DISKSEED.EXE");
    ASSERT_EQ(end.status, 0) << m.record().stdout_text;

    QemuOptions o = r.options;
    o.floppy = disk;
    auto start = std::chrono::steady_clock::now();
    QemuMachine q(r.dir, o);
    int status = -1;
    ASSERT_TRUE(q.wait_exit(180, &status)) << q.screen();
    EXPECT_EQ(status, 0) << "the update ends with a restart, which ends QEMU";
    EXPECT_TRUE(diskette::read_file(r.flash) == image);
    std::cout << "host time " << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
              << " s\n";
}

// The full-screen interface in a real DOS: TORVEX.EXE without /P and without a
// platform file asks for the confirmation, fails with -7 and shows its error window
// over the function list, cell for cell as on pcsim, and a key returns to DOS.
TEST(TorvexInQemu, FullScreenErrorWindowAsOnPcsimThenAKeyEndsWith249) {
    constexpr int kScreenWait = 30;
    std::string dir = testpaths::scratch_dir("QemuTorvex_FullScreen");
    std::string confirm_screen, cells;
    bool confirmed = false, shown = false;
    FreedosRun run = run_under_freedos(
        dir, "A:\\TORVEX.EXE", {{"TORVEX.EXE", testpaths::dos_exe("TORVEX.EXE")}}, QemuOptions{}, 60,
        [&](QemuMachine& q) {
            confirmed = q.wait_screen("Do you want to Update BIOS?[Y/N]", kScreenWait);
            confirm_screen = q.screen();
            q.send_key("y");
            shown = q.wait_screen("PRESS ANY KEY TO EXIT", kScreenWait);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the tones end, the key wait begins
            cells = q.text_memory();
            q.send_key("spc");
        });
    ASSERT_TRUE(confirmed) << confirm_screen;
    ASSERT_TRUE(shown);
    ASSERT_TRUE(run.ended) << run.screen;
    EXPECT_EQ(run.program_status, 249) << run.serial;
    pcsim::TextScreen want = consolescreen::missing_platform_on_pcsim("QemuTorvex_FullScreenOnPcsim", "", "Y");
    ASSERT_NE(pcsim::render_text(want).find("File Open failed on PLATFORM.BIN"), std::string::npos);
    EXPECT_EQ(consolescreen::cell_differences(cells, want), "");
    EXPECT_EQ(consolescreen::clock_text(cells).substr(8), "(F9)") << consolescreen::clock_text(cells);
}

}  // namespace

// The real TORVEX.EXE under FreeDOS on QEMU, with SeaBIOS in QEMU's flash chip
// (-drive if=pflash) and the platform file of boards/qemu-pc; the flash file is
// compared afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "tests/support/diskette.h"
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

// Waits for the run sequence to reach part identification (today it ends after the
// platform's approval step with status 0).
TEST(TorvexInQemu, DISABLED_UnknownIdentificationCodesFailWith21AndLeaveTheFlash) {
    Rig r = rig("UnknownId", 0x12, 0x34);
    FreedosRun run = run_under_freedos(r.dir, "A:\\TORVEX.EXE /P /NOQUERY /EXIT", r.files, r.options);
    ASSERT_TRUE(run.ended) << run.screen;
    EXPECT_EQ(run.program_status, 256 - 21) << run.serial;
    EXPECT_TRUE(diskette::read_file(r.flash) == r.flash_before);
    std::cout << "host time " << run.seconds << " s\n";
}

}  // namespace

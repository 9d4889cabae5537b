// What the flash chip of QEMU's pc machine is, seen from a guest: a boot sector of
// ours (tests/qemu/asm/pflash_probe.asm) identifies it, erases the 4 KiB block at
// offset 1000h, programs one byte and resets the machine; the flash file afterwards
// shows what the commands did. These are the facts a platform file for this PC
// rests on: Intel command set (90h identify, 70h status, 50h clear, 20h D0h block
// erase, 40h program, FFh read array), identification codes as the -global
// settings give them, 4 KiB erase blocks, and a reset that ends QEMU under -no-reboot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tests/support/diskette.h"
#include "tests/support/paths.h"
#include "tests/support/qemu.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBlock = 0x1000;
constexpr uint8_t kProbeByte = 0x5A;

std::string hex2(int v) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", v);
    return b;
}

TEST(QemuFlashChip, IntelCommandsOn4KiBBlocksAndResetEndsTheRun) {
    const struct {
        int manufacturer, device;
    } ids[] = {{0x89, 0x94}, {0xBF, 0xB7}};
    for (const auto& id : ids) {
        std::string dir = testpaths::scratch_dir("QemuFlashFacts_" + hex2(id.manufacturer));
        std::string flash = dir + "/flash.bin";
        fs::copy_file(seabios_image(), flash);
        std::vector<uint8_t> before = diskette::read_file(flash);
        ASSERT_EQ(before.size(), 256u * 1024);
        std::vector<uint8_t> boot = diskette::read_file(std::string(QEMU_ASM_DIR) + "/pflash_probe.bin");
        boot.resize(1440 * 1024);
        diskette::write_file(dir + "/probe.img", boot);

        QemuOptions o;
        o.floppy = dir + "/probe.img";
        o.pflash = flash;
        o.extra = pflash_id_args(id.manufacturer, id.device);
        QemuMachine q(dir, o);
        int status = -1;
        ASSERT_TRUE(q.wait_exit(30, &status)) << "no reset; serial: " << q.serial();
        EXPECT_EQ(status, 0) << "a guest reset under -no-reboot ends QEMU normally\n" << q.log();
        EXPECT_EQ(q.serial(), "id " + hex2(id.manufacturer) + " " + hex2(id.device) +
                                  " erase 80 prog 80 read 5A next FF\r\n");

        std::vector<uint8_t> after = diskette::read_file(flash);
        ASSERT_EQ(after.size(), before.size());
        std::vector<uint8_t> expected = before;
        std::fill(expected.begin() + kBlock, expected.begin() + 2 * kBlock, 0xFF);
        expected[kBlock] = kProbeByte;
        size_t differing = 0;
        for (size_t i = 0; i < after.size(); ++i) differing += after[i] != expected[i];
        EXPECT_EQ(differing, 0u) << "the erase or the program reached beyond the one 4 KiB block";
        // The block held data before, so the erase is seen.
        EXPECT_FALSE(std::all_of(before.begin() + kBlock, before.begin() + 2 * kBlock, [](uint8_t b) { return b == 0xFF; }));
    }
}

}  // namespace

// The DOS test programs that ask the machine what a PC answers, under FreeDOS on
// QEMU with SeaBIOS: the same programs and the same table as on pcsim and in
// DOSBox, so the three can be compared line by line.
#include <gtest/gtest.h>

#include <iostream>

#include "tests/support/freedos_qemu.h"
#include "tests/support/paths.h"
#include "tests/support/pc_probes.h"
#include "tests/support/qemu.h"

namespace {

constexpr int kRunTimeout = 30;  // a run takes about 4 s

TEST(ProbesInQemu, MachineProbes) {
    std::string dir = testpaths::scratch_dir("QemuPcProbe");
    std::string all, expected;
    for (const pcprobe::Probe& p : pcprobe::kProbes) {
        all += std::string(" ") + p.name;
        expected += p.qemu;
    }
    FreedosRun run = run_under_freedos(dir, "A:\\PCPROBE.EXE" + all, {{"PCPROBE.EXE", testpaths::dos_exe("PCPROBE.EXE")}},
                                       QemuOptions{}, kRunTimeout);
    ASSERT_TRUE(run.ended) << run.screen;
    EXPECT_EQ(run.program_status, 0) << run.serial;
    EXPECT_EQ(run.output, expected);
    std::cout << "host time " << run.seconds << " s\n";
}

// The stack accesses that shut a PC down: QEMU checks no real-mode limit.
TEST(ProbesInQemu, ShutdownProbesRunOn) {
    std::string dir = testpaths::scratch_dir("QemuShutdownProbes");
    std::string all, expected;
    for (const pcprobe::ShutdownProbe& p : pcprobe::kShutdownProbes) {
        all += std::string(" ") + p.name;
        expected += p.qemu;
    }
    FreedosRun run = run_under_freedos(dir, "A:\\PCPROBE.EXE" + all, {{"PCPROBE.EXE", testpaths::dos_exe("PCPROBE.EXE")}},
                                       QemuOptions{}, kRunTimeout);
    ASSERT_TRUE(run.ended) << run.screen;
    EXPECT_EQ(run.program_status, 0) << run.serial;
    EXPECT_EQ(run.output, expected);
}

// A key pressed through QEMU's monitor while the probe waits for it.
TEST(ProbesInQemu, KeyboardProbeSeesAPressedKey) {
    std::string dir = testpaths::scratch_dir("QemuKeyboardProbe");
    bool asked = false;
    FreedosRun run = run_under_freedos(dir, "A:\\PCPROBE.EXE keyboard",
                                       {{"PCPROBE.EXE", testpaths::dos_exe("PCPROBE.EXE")}}, QemuOptions{}, kRunTimeout,
                                       [&](QemuMachine& q) {
                                           asked = q.wait_screen("press a key", kRunTimeout);
                                           q.send_key("ret");
                                       });
    EXPECT_TRUE(asked);
    ASSERT_TRUE(run.ended) << run.screen;
    EXPECT_EQ(run.program_status, 0) << run.serial;
    EXPECT_EQ(run.output, pcprobe::kKeyboard.qemu);
}

// Flat mode on QEMU: FLATMODE.EXE shuts A20 first, so the entry has to open it for
// the two addresses 1 MB apart to read as different bytes.
TEST(ProbesInQemu, FlatModeOpensA20AndReachesExtendedMemory) {
    std::string dir = testpaths::scratch_dir("QemuFlatMode");
    FreedosRun run = run_under_freedos(dir, "A:\\FLATMODE.EXE", {{"FLATMODE.EXE", testpaths::dos_exe("FLATMODE.EXE")}},
                                       QemuOptions{}, kRunTimeout);
    ASSERT_TRUE(run.ended) << run.screen;
    EXPECT_EQ(run.program_status, 0) << run.serial;
    EXPECT_EQ(run.output, pcprobe::kFlatMode.qemu);
    std::cout << "host time " << run.seconds << " s\n";
}

}  // namespace

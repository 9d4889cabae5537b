// The real TORVEX.EXE and the DOS test programs in DOSBox.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/console_screen.h"
#include "tests/support/diskette.h"
#include "tests/support/dosbox.h"
#include "tests/support/paths.h"
#include "tests/support/pc_probes.h"
#include "tests/support/platform_image.h"
#include "tests/support/platform_outcomes.h"

namespace {

TEST(TorvexInDosbox, PlatformFileOutcomes) {
    for (const testplat::PlatformOutcome& c : testplat::kPlatformOutcomes) {
        std::string dir = testpaths::scratch_dir(std::string("DosboxPlatform_") + c.name);
        stage_dos_exe("TORVEX.EXE", dir);
        testplat::stage_platform_outcome(dir, c);
        // DOSBox has no key script: production mode without the question needs no key.
        DosboxResult r = run_in_dosbox(dir, "TORVEX.EXE /P /NOQUERY /EXIT");
        ASSERT_TRUE(r.ran) << r.log;
        EXPECT_EQ(r.exit_status, c.status) << c.name;
        EXPECT_EQ(r.stdout_text, c.output) << c.name;
    }
}

TEST(TorvexInDosbox, MachineProbes) {
    std::string dir = testpaths::scratch_dir("DosboxPcProbe");
    stage_dos_exe("PCPROBE.EXE", dir);
    std::string all, expected;
    for (const pcprobe::Probe& p : pcprobe::kProbes) {
        all += std::string(" ") + p.name;
        expected += p.dosbox;
    }
    DosboxResult r = run_in_dosbox(dir, "PCPROBE.EXE" + all);
    ASSERT_TRUE(r.ran) << r.log;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.stdout_text, expected);
}

// The stack accesses that shut a PC down: DOSBox checks no real-mode limit.
TEST(TorvexInDosbox, ShutdownProbesRunOn) {
    std::string dir = testpaths::scratch_dir("DosboxShutdownProbes");
    stage_dos_exe("PCPROBE.EXE", dir);
    std::string all, expected;
    for (const pcprobe::ShutdownProbe& p : pcprobe::kShutdownProbes) {
        all += std::string(" ") + p.name;
        expected += p.dosbox;
    }
    DosboxResult r = run_in_dosbox(dir, "PCPROBE.EXE" + all);
    ASSERT_TRUE(r.ran) << r.log;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.stdout_text, expected);
}

TEST(TorvexInDosbox, FarCallsAProcedureInsideThePlatformFile) {
    std::string dir = testpaths::scratch_dir("DosboxFarCall");
    stage_dos_exe("FARCALL.EXE", dir);
    testplat::Description d = testplat::valid_v200();
    d.procedures.push_back(testplat::procedure("record_args", 0x200, {"platform_begin"}));
    testplat::write_file(dir + "/PLATFORM.BIN", testplat::build(d));
    DosboxResult r = run_in_dosbox(dir, "FARCALL.EXE");
    ASSERT_TRUE(r.ran) << r.log;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.stdout_text, "result=1000 first=1234 second=0234 calls=0001\r\n");
}

// DOSBox does not enforce real-mode segment limits, so the read after leaving flat
// mode goes through there; what it shows is that the switch in and out works on an
// x86 implementation and the program returns to DOS cleanly.
TEST(TorvexInDosbox, FlatModeEntersAndLeavesCleanly) {
    std::string dir = testpaths::scratch_dir("DosboxFlatMode");
    stage_dos_exe("FLATMODE.EXE", dir);
    DosboxResult r = run_in_dosbox(dir, "FLATMODE.EXE");
    ASSERT_TRUE(r.ran) << r.log;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.stdout_text, pcprobe::kFlatMode.dosbox);
}

// The full-screen interface in a real DOS: TORVEX.EXE without /P (and without the
// question) and without a platform file fails with -7 and waits at its error window
// for a key; SCRSNAP.COM, resident on INT 16h, copies the screen as that key is
// read. The copy equals pcsim's screen cell for cell, and the stored key returns
// to DOS.
TEST(TorvexInDosbox, FullScreenErrorWindowAsOnPcsimThenAKeyEndsWith249) {
    std::string dir = testpaths::scratch_dir("DosboxFullScreen");
    stage_dos_exe("TORVEX.EXE", dir);
    stage_dos_exe("KEYSTUFF.EXE", dir);
    stage_dos_exe("SCRSNAP.COM", dir);
    DosboxOptions o;
    o.before = "KEYSTUFF.EXE 1\r\nSCRSNAP.COM";
    o.after = "SCRSNAP.COM D";
    DosboxResult r = run_in_dosbox(dir, "TORVEX.EXE /NOQUERY", o);
    ASSERT_TRUE(r.ran) << r.log;
    EXPECT_EQ(r.exit_status, 249);
    ASSERT_TRUE(std::filesystem::exists(dir + "/SCREEN.BIN")) << "no key read, or SCRSNAP not resident";
    std::vector<uint8_t> raw = diskette::read_file(dir + "/SCREEN.BIN");
    std::string cells(raw.begin(), raw.end());
    pcsim::TextScreen want = consolescreen::missing_platform_on_pcsim("DosboxFullScreenOnPcsim", " /NOQUERY", "");
    ASSERT_NE(pcsim::render_text(want).find("File Open failed on PLATFORM.BIN"), std::string::npos);
    EXPECT_EQ(consolescreen::cell_differences(cells, want), "");
    EXPECT_EQ(consolescreen::clock_text(cells).substr(8), "(F9)") << consolescreen::clock_text(cells);
}

}  // namespace

// The real TORVEX.EXE and the DOS test programs in DOSBox.
#include <gtest/gtest.h>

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

}  // namespace

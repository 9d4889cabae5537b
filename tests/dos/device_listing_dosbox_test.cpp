// The real TORVEX.EXE's /DEV listing in DOSBox: the keys for its pauses are
// stored in the BIOS keyboard buffer beforehand by KEYSTUFF.EXE, so the whole
// listing runs through real DOS output. (DOSBox writes a redirected file out only
// when it is closed, so a run stopped at a pause shows nothing to compare.)
#include <gtest/gtest.h>

#include <string>

#include "tests/support/device_listing.h"
#include "tests/support/dosbox.h"
#include "tests/support/paths.h"

namespace {

TEST(DeviceListingInDosbox, WholeListingWithSevenKeysWaiting) {
    std::string dir = testpaths::scratch_dir("DosboxDeviceListing");
    stage_dos_exe("TORVEX.EXE", dir);
    stage_dos_exe("KEYSTUFF.EXE", dir);
    DosboxOptions o;
    o.before = "KEYSTUFF.EXE 7";
    DosboxResult r = run_in_dosbox(dir, "TORVEX.EXE /DEV", o);
    ASSERT_TRUE(r.ran) << r.log;
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.stdout_text, devlisting::expected());
}

}  // namespace

// The BIOS image steps of the real TORVEX.EXE in DOSBox: the running BIOS is
// DOSBox's own, which holds no BCPDMI block, and the image file comes from the
// image builder.
#include <gtest/gtest.h>

#include "tests/support/dosbox.h"
#include "tests/support/paths.h"
#include "tests/support/platform_image.h"
#include "builders/bios_builder.h"

namespace {

biosbuild::Description image() {
    biosbuild::Description d;
    d.size = 0x20000;
    biosbuild::System s;
    s.at = 0x1F000;
    s.std_checksum_segment = 0xE001;
    s.ext_checksum_segment = 0xE000;
    d.system = s;
    d.extd = biosbuild::Extd{0};
    return d;
}

std::string stage(const std::string& name) {
    std::string dir = testpaths::scratch_dir(name);
    stage_dos_exe("TORVEX.EXE", dir);
    stage_dos_exe("KEYSTUFF.EXE", dir);
    testplat::write_file(dir + "/PLATFORM.BIN", testplat::build(testplat::valid_v200()));
    biosbuild::write_file(dir + "/BIOS.ROM", biosbuild::build(image()));
    return dir;
}

// /DEBUG CS: the image is loaded into extended memory in flat mode, the report
// is written, a key (stored beforehand) is read and the run returns to DOS.
TEST(BiosInDosbox, DebugChecksumReport) {
    const std::string dir = stage("DosboxDebugCs");
    DosboxOptions o;
    o.before = "KEYSTUFF.EXE 2";
    DosboxResult r = run_in_dosbox(dir, "TORVEX.EXE /P /NOQUERY /CS \"/DEBUG CS\"", o);
    ASSERT_TRUE(r.ran) << r.log;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.stdout_text,
              "Standard checksum starts at 10.\r\nExtended checksum starts at 0.\r\nPress any key to exit\r\n\r\n");
}

// /DUS: needs a running BIOS with a 2.11 BCPDMI block; DOSBox's has none.
TEST(BiosInDosbox, UuidOptionWithoutARunningBlock) {
    const std::string dir = stage("DosboxDus");
    DosboxResult r = run_in_dosbox(dir, "TORVEX.EXE /P /NOQUERY /EXIT /DUS:1234");
    ASSERT_TRUE(r.ran) << r.log;
    EXPECT_EQ(r.exit_status, 256 - 43);
}

}  // namespace

// The real TORVEX.EXE under DOSBox's own memory managers: the run is refused before
// flat mode is entered, and only the XMS check gives way to /X.
#include <gtest/gtest.h>

#include "tests/support/dosbox.h"
#include "tests/support/paths.h"
#include "tests/support/platform_image.h"

namespace {

TEST(MemoryManagersInDosbox, RefuseTheRun) {
    struct Case {
        const char* name;
        bool xms, ems;
        const char* options;
        int status;
    } cases[] = {
        // Past the checks the 16-byte image is short: -24, status 232 with /EXIT.
        {"none", false, false, " /EXIT", 232},
        {"xms", true, false, "", 212},
        {"xms with /X", true, false, " /X /EXIT", 232},
        {"ems", true, true, "", 229},
        {"ems with /X", true, true, " /X", 229},
    };
    for (const Case& c : cases) {
        std::string dir = testpaths::scratch_dir(std::string("DosboxManagers_") + (c.xms ? "x" : "") + (c.ems ? "e" : "") +
                                                 (c.options[0] ? "X" : ""));
        stage_dos_exe("TORVEX.EXE", dir);
        testplat::write_file(dir + "/PLATFORM.BIN", testplat::build(testplat::valid_v200()));
        testplat::write_file(dir + "/BIOS.ROM", std::vector<uint8_t>(16, 0xFF));
        DosboxOptions o;
        o.xms = c.xms;
        o.ems = c.ems;
        DosboxResult r = run_in_dosbox(dir, std::string("TORVEX.EXE /P /NOQUERY") + c.options, o);
        ASSERT_TRUE(r.ran) << c.name << ": " << r.log;
        EXPECT_EQ(r.exit_status, c.status) << c.name;
        EXPECT_EQ(r.stdout_text, "") << c.name;
    }
}

}  // namespace

// mkcrisis's diskette booted by a PC that is not ours: QEMU with SeaBIOS starts
// FreeDOS from it (the tool's --qemu check), after DISKSEED installed the loader.
#include <gtest/gtest.h>

#include "tests/support/diskette.h"
#include "tests/support/paths.h"
#include "tests/support/tool_run.h"

namespace {

TEST(MkcrisisQemu, TheDisketteBootsFreedosInQemu) {
    const std::string dir = testpaths::scratch_dir("MkcrisisQemu");
    for (const char* f : {"TORVEX.EXE", "PLATFORM.BIN", "BIOS.ROM"})
        diskette::write_file(dir + "/" + f, std::vector<uint8_t>(4096, uint8_t(f[0])));
    // The update command is one that ends at once, so that nothing is flashed.
    const toolrun::Result r = toolrun::run(
        "mkcrisis", {"-o", dir + "/crisis.img", "--boot", testpaths::build_dir() + "/freedos/boot-1440k.img",
                     "--torvex", dir + "/TORVEX.EXE", "--platform", dir + "/PLATFORM.BIN", "--bios",
                     dir + "/BIOS.ROM", "--command", "ECHO crisis diskette", "--qemu"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("boot check in QEMU: FreeDOS starts from the diskette\n"), std::string::npos) << r.out;
}

}  // namespace

// The real DISKSEED.EXE in DOSBox, with a diskette image made by mkfs.fat and
// mtools mounted as A:: DOSBox's own INT 13h and its FAT driver for A:\ files.
#include <gtest/gtest.h>

#include "tests/support/diskette.h"
#include "tests/support/diskseed_case.h"
#include "tests/support/dosbox.h"
#include "tests/support/paths.h"

namespace {

using diskette::kSector;

struct Staged {
    std::string dir;    // mounted as C:
    std::string image;  // mounted as A:
    std::vector<uint8_t> before;
};

Staged stage(const std::string& name) {
    Staged s;
    s.dir = testpaths::scratch_dir("DosboxDiskseed_" + name);
    std::string disk_dir = testpaths::scratch_dir("DosboxDiskseedImage_" + name);
    s.image = disk_dir + "/crisis.img";
    diskseedcase::make_crisis_image(s.image, disk_dir);
    stage_dos_exe("DISKSEED.EXE", s.dir);
    diskette::write_file(s.dir + "/crisboot.bin", diskseedcase::loader_bytes());
    diskseedcase::write_local_files(s.dir);
    s.before = diskette::read_file(s.image);
    return s;
}

DosboxResult run(const Staged& s, const std::string& command) {
    DosboxOptions o;
    o.floppy_a = s.image;
    return run_in_dosbox(s.dir, command, o);
}

TEST(DiskseedInDosbox, InstallsTheLoaderAndVerifiesTheFiles) {
    Staged s = stage("Install");
    DosboxResult r = run(s, "DISKSEED.EXE a:");
    ASSERT_TRUE(r.ran) << r.log;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.stdout_text, diskseedcase::installed_text('A') + diskseedcase::verified_text('A', 3, true));
    std::vector<uint8_t> after = diskette::read_file(s.image);
    std::vector<uint8_t> loader = diskseedcase::loader_bytes();
    for (uint32_t i = 0; i < kSector; ++i)
        ASSERT_EQ(after[i], i >= 11 && i <= 61 ? s.before[i] : loader[i]) << "byte " << i;
    EXPECT_TRUE(std::equal(after.begin() + kSector, after.end(), s.before.begin() + kSector));
}

TEST(DiskseedInDosbox, HelpAndBadArgumentsLeaveTheDiskette) {
    const struct {
        const char* command;
        int status;
        std::string output;
    } cases[] = {
        {"DISKSEED.EXE /?", 0, diskseedcase::help_text()},
        {"DISKSEED.EXE c:", 1, diskseedcase::bad_argument_text()},
    };
    for (const auto& c : cases) {
        Staged s = stage(c.status ? "Bad" : "Help");
        DosboxResult r = run(s, c.command);
        ASSERT_TRUE(r.ran) << r.log;
        EXPECT_EQ(r.exit_status, c.status) << c.command;
        EXPECT_EQ(r.stdout_text, c.output) << c.command;
        EXPECT_TRUE(diskette::read_file(s.image) == s.before) << c.command;
    }
}

TEST(DiskseedInDosbox, MissingLocalTorvexFailsAtTheFirstFile) {
    Staged s = stage("NoTorvex");
    std::remove((s.dir + "/TORVEX.EXE").c_str());
    DosboxResult r = run(s, "DISKSEED.EXE");
    ASSERT_TRUE(r.ran) << r.log;
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.stdout_text, diskseedcase::installed_text('A') + diskseedcase::verified_text('A', 1, false));
}

}  // namespace

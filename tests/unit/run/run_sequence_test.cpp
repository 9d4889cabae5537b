// The run sequence of the host build on a pcsim board with a DOS directory.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/platform_file.h"
#include "state/run_state.h"
#include "target/program.h"
#include "tests/support/paths.h"
#include "tests/support/platform_image.h"
#include "tests/unit/harness.h"

namespace {

using pcsim::EndKind;

struct Run {
    pcsim::RunEnd end;
    std::vector<uint8_t> post;
};

pcsim::Board board_with_dir(const std::string& dir) {
    pcsim::Board b = harness::quiet_board();
    b.dos.directory = dir;
    // Y answers the confirmation; the second key closes an error window.
    b.keys = "Y Space";
    return b;
}

TEST(RunSequence, WithoutAPlatformFileEndsWithErrorSeven) {
    std::string dir = testpaths::scratch_dir("RunSequence_NoPlatform");
    pcsim::Machine m(board_with_dir(dir));
    uint32_t int24_at_start = m.vector(0x24);
    pcsim::RunEnd end = host::run_program(m, program_main, {});
    EXPECT_EQ(end.kind, EndKind::Exit) << end.detail;
    EXPECT_EQ(end.status, 249);
    EXPECT_EQ(run_state().options, 0x12000080u);
    // Each checkpoint posts its code twice outside production mode; 00 and 02 are
    // the screen's probe and opening.
    EXPECT_EQ(m.record().post_values(), (std::vector<uint8_t>{0x01, 0x01, 0x00, 0x00, 0x02, 0x02, 0xF9, 0xF9}));
    ASSERT_EQ(m.record().vectors_at_exit.size(), 256u);
    EXPECT_EQ(m.record().vectors_at_exit[0x24], int24_at_start);
}

TEST(RunSequence, ReadsAtMostOneBufferOfThePlatformFile) {
    struct Case {
        size_t size;
        int status;
    } cases[] = {{0, 248}, {100, 246}, {9000, 232}};  // 100 bytes: no second signature; 9000: on to the short image
    for (const Case& c : cases) {
        std::string dir = testpaths::scratch_dir("RunSequence_PlatformSize");
        testplat::Description d = testplat::valid_v200();
        d.file_size = 9000;
        // Every byte outside the fields read is a marker, to be found in the image.
        for (uint32_t at = 300; at < 9000; at += 0x100) d.patches.push_back(testplat::patch(at, {0xEE}));
        std::vector<uint8_t> file = testplat::build(d);
        file.resize(c.size);
        testplat::write_file(dir + "/PLATFORM.BIN", file);
        testplat::write_file(dir + "/BIOS.ROM", std::vector<uint8_t>(d.rom_size / 2, 0xFF));
        pcsim::Machine m(board_with_dir(dir));
        pcsim::RunEnd end = host::run_program(m, program_main, {"/EXIT"});
        EXPECT_EQ(end.status, c.status) << c.size << " " << end.detail;
        if (c.status == 248) continue;
        const uint8_t* image = platform_image();
        size_t read = c.size < kPlatformFileSize ? c.size : kPlatformFileSize;
        for (size_t i = 0; i < read; ++i) ASSERT_EQ(image[i], file[i]) << i;
        // The rest of the image stays zero, and nothing past the buffer is written.
        for (size_t i = read; i < kPlatformFileSize; ++i) ASSERT_EQ(image[i], 0) << i;
        const uint8_t* end_of_buffer = program_data().platform_buffer + sizeof program_data().platform_buffer;
        for (const uint8_t* p = image + kPlatformFileSize; p < end_of_buffer; ++p) ASSERT_EQ(*p, 0);
    }
}

TEST(RunSequence, DefaultNamesComeFromTheProgramDirectory) {
    struct Case {
        std::string path;
        std::string dir, platform, backup;
    } cases[] = {
        {"C:\\TOOLS\\TORVEX.EXE", "C:\\TOOLS\\", "C:\\TOOLS\\PLATFORM.BIN", "C:\\TOOLS\\BIOS.BAK"},
        {"TORVEX.EXE", "", "PLATFORM.BIN", "BIOS.BAK"},
        // 300 characters: cut at 255, where no second backslash is left.
        {"C:\\" + std::string(290, 'A') + "\\TORVEX.EXE", "C:\\", "C:\\PLATFORM.BIN", "C:\\BIOS.BAK"},
    };
    for (const Case& c : cases) {
        pcsim::Machine m(board_with_dir(testpaths::scratch_dir("RunSequence_Names")));
        host::run_program(m, program_main, {}, c.path);
        const RunState& rs = run_state();
        EXPECT_EQ(std::string(rs.program_dir), c.dir);
        EXPECT_EQ(std::string(rs.platform_file_name), c.platform);
        EXPECT_EQ(std::string(rs.backup_file_name), c.backup);
        EXPECT_STREQ(rs.platform_label, "(PLATFORM.BIN)");
        EXPECT_STREQ(rs.backup_label, "(BIOS.BAK)");
    }
}

}  // namespace

// What loading and validating the platform file show on the function list.
#include <gtest/gtest.h>

#include "console/screen.h"
#include "platform/platform_file.h"
#include "run/command_line.h"
#include "state/run_state.h"
#include "sim/firmware/screen.h"
#include "target/program.h"
#include "tests/support/paths.h"
#include "tests/support/platform_image.h"
#include "tests/unit/harness.h"

namespace {

std::string screen_row(pcsim::Machine& m, int row) {
    pcsim::TextScreen s = pcsim::capture_screen(m);
    std::string out;
    for (int c = 0; c < pcsim::kScreenColumns; ++c) out += char(s.ch(row, c));
    return out;
}

TEST(PlatformOnTheFunctionList, LabelStatusAndMarks) {
    pcsim::Board b = harness::quiet_board();
    b.dos.directory = testpaths::scratch_dir("PlatformOnTheFunctionList");
    b.keys = "Y";
    testplat::Description d = testplat::valid_v200();
    d.platform_title = "Demo board";
    testplat::write_file(b.dos.directory + "/PLATFORM.BIN", testplat::build(d));
    testplat::write_file(b.dos.directory + "/BIOS.ROM", std::vector<uint8_t>(16, 0xFF));
    pcsim::Machine m(b);
    // The steps up to validation, so that the screen is the one they leave.
    harness::run_to_completion(m, [] {
        run_state().options |= kStartOptions;
        char program[] = "C:\\TORVEX.EXE";
        char* argv[] = {program, nullptr};
        command_line_step(1, argv);
        screen_probe_step();
        open_screen_step();
        platform_file_load();
        platform_file_validate();
    });
    // Entry 2 (row 5, its text from column 10): marked current by validation after
    // loading marked it done, with the label from character 32 of the entry.
    const std::string entry = screen_row(m, 5);
    EXPECT_EQ(uint8_t(entry[10 + 5]), 0x10) << entry;
    EXPECT_EQ(entry.substr(10 + 32, 25), "(PLATFORM.BIN Demo board)") << entry;
    EXPECT_EQ(screen_row(m, 24).substr(0, 34), "Identifying flash memory part type");
    EXPECT_EQ(run_state().function_list_index, 3);
}

}  // namespace

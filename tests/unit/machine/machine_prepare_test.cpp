// The machine preparation step and the RTC check on pcsim boards.
#include <gtest/gtest.h>

#include "lib/strings.h"
#include "machine/dos.h"
#include "sim/firmware/bios.h"
#include "state/run_state.h"
#include "target/program.h"
#include "tests/support/paths.h"
#include "tests/support/platform_image.h"
#include "tests/unit/harness.h"

namespace {

using pcsim::EndKind;

struct Case {
    const char* name;
    pcsim::MemoryManagers managers;
    RunOptions extra_options;
    bool dos2;
    int status;  // -1: the step completes with flat mode on
};

TEST(MachinePrepare, RefusesToRunUnderAMemoryManager) {
    const Case cases[] = {
        {"none", {}, 0, false, -1},
        {"ems", {true, false, false, false}, 0, false, 229},
        {"xms", {false, true, false, false}, 0, false, 212},
        {"vcpi", {false, false, true, false}, 0, false, 229},
        {"dpmi", {false, false, false, true}, 0, false, 229},
        {"ems with /X", {true, false, false, false}, OPT_NO_XMS_CHECK, false, 229},
        {"xms with /X", {false, true, false, false}, OPT_NO_XMS_CHECK, false, -1},
        {"all under DOS 2", {true, true, true, true}, 0, true, -1},
    };
    for (const Case& c : cases) {
        pcsim::Board b = harness::quiet_board();
        b.dos.directory = testpaths::scratch_dir("MachinePrepare");
        b.memory_managers = c.managers;
        testplat::write_file(b.dos.directory + "/BIOS.ROM", std::vector<uint8_t>(16, 0));
        pcsim::Machine m(b);
        bool flat = false;
        pcsim::RunEnd end = harness::run_on(m, [&] {
            str_copy(run_state().image_file_name, "BIOS.ROM", kNameSize);
            run_state().options |= c.extra_options;
            if (c.dos2) set_run_flag(dos2_environment);
            machine_prepare();
            flat = run_flag(flat_mode_on);
        });
        if (c.status < 0) {
            EXPECT_EQ(end.status, -1) << c.name << ": " << end.detail;
            EXPECT_TRUE(flat) << c.name;
            std::vector<uint8_t> codes = m.record().post_values();
            ASSERT_GE(codes.size(), 2u) << c.name;
            EXPECT_EQ(codes.front(), 0x09) << c.name;
            EXPECT_EQ(codes.back(), 0x0A) << c.name;
        } else {
            EXPECT_EQ(end.kind, EndKind::Exit) << c.name;
            EXPECT_EQ(end.status, c.status) << c.name;
            // The refusal closed the image file itself; DOS found nothing to close.
            EXPECT_TRUE(m.record().files_left_open.empty()) << c.name << ": " << m.record().files_left_open[0];
        }
    }
}

TEST(MachinePrepare, OpensTheImageFileOnlyWhenItIsToBeRead) {
    struct Open {
        RunOptions options;
        char mode;
        int status;
    } cases[] = {{0, '0', 233}, {OPT_READ_OUT, '0', -1}, {0, '1', -1}};
    for (const Open& c : cases) {
        pcsim::Board b = harness::quiet_board();
        b.dos.directory = testpaths::scratch_dir("MachinePrepareOpen");  // no BIOS.ROM in it
        b.memory_managers.xms = true;                                      // the refusal closes nothing
        pcsim::Machine m(b);
        pcsim::RunEnd end = harness::run_on(m, [&] {
            str_copy(run_state().image_file_name, "BIOS.ROM", kNameSize);
            run_state().options |= c.options | OPT_NO_XMS_CHECK;
            run_state().update_mode = c.mode;
            machine_prepare();
        });
        EXPECT_EQ(end.status, c.status) << c.mode << " " << c.options;
    }
}

TEST(MachinePrepare, SwitchesApmOffWhenTheBiosHasIt) {
    for (bool apm : {true, false}) {
        pcsim::Board b = harness::quiet_board();
        b.dos.directory = testpaths::scratch_dir("MachinePrepareApm");
        b.apm = apm;
        pcsim::Machine m(b);
        harness::run_to_completion(m, [&] {
            run_state().options |= OPT_READ_OUT;
            machine_prepare();
        });
        EXPECT_EQ(m.bios().apm_connected(), apm);
        if (apm) {
            EXPECT_FALSE(m.bios().apm_enabled());
        }
    }
}

TEST(RtcCheck, AClockThatNeverFinishesItsUpdateEndsTheRunFirst) {
    pcsim::Board b = harness::quiet_board();
    b.dos.directory = testpaths::scratch_dir("RtcCheckStuck");  // no PLATFORM.BIN either
    b.rtc.update_flag_stuck = true;
    b.keys = "Y Space";  // the confirmation, then the error window
    pcsim::Machine m(b);
    pcsim::RunEnd end = host::run_program(m, program_main, {});
    EXPECT_EQ(end.kind, EndKind::Exit);
    EXPECT_EQ(end.status, 207);
    // Checkpoints post twice outside production mode; 00 and 02 open the screen.
    EXPECT_EQ(m.record().post_values(), (std::vector<uint8_t>{0x01, 0x01, 0x00, 0x00, 0x02, 0x02, 0xCF, 0xCF}));
}

}  // namespace

// The approval step on the host build: a refusal ends the run with error -39 and
// the platform's text cut at 75 characters; an approval merges the option word
// again, by OR only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/platform_file.h"
#include "run/command_line.h"
#include "state/errors.h"
#include "run/platform_approval.h"
#include "state/run_state.h"
#include "target/program.h"
#include "tests/support/paths.h"
#include "tests/support/platform_image.h"
#include "tests/unit/harness.h"

namespace {

using pcsim::EndKind;

// Tests run in parallel: each has a DOS directory of its own.
std::string own_dir() {
    return testpaths::scratch_dir(std::string("PlatformApproval_") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

testplat::Description with_approval(const std::string& procedure, uint32_t file_options = 0) {
    testplat::Description d = testplat::valid_v200();
    d.options = file_options;
    d.procedures.push_back(testplat::procedure(procedure, 0x400, {"platform_approve"}));
    return d;
}

struct Approval {
    pcsim::RunEnd end;
    RunOptions before = 0, after = 0;   // around the approval step
    int16_t error_code = 0;
    bool text_is_buffer = false;
    std::string text;                   // what fatal_error received
    std::vector<uint8_t> buffer;        // the whole buffer after the call
    uint16_t record[3] = {};            // record_args at 400h: first, second, calls
};

// Loads and validates the file, then runs the approval step; what the step left
// is read on the way out, before the program's memory is given back.
Approval approve(const testplat::Description& d, RunOptions command_line = 0, bool plant_marker = false) {
    pcsim::Board b = harness::quiet_board();
    b.dos.directory = own_dir();
    testplat::write_file(b.dos.directory + "/PLATFORM.BIN", testplat::build(d));
    pcsim::Machine m(b);
    Approval a;
    auto read_back = [&] {
        const RunState& rs = run_state();
        a.after = rs.options;
        a.error_code = rs.error_code;
        a.text_is_buffer = rs.error_text == program_data().approval_text;
        if (rs.error_text) a.text = rs.error_text;
        const char* buf = program_data().approval_text;
        a.buffer.assign(buf, buf + sizeof program_data().approval_text);
        const uint8_t* image = platform_image();
        for (int i = 0; i < 3; ++i) a.record[i] = uint16_t(image[0x420 + 2 * i] | image[0x421 + 2 * i] << 8);
    };
    a.end = harness::run_on(m, [&] {
        static char path[] = "C:\\TORVEX.EXE";
        static char* argv[] = {path, nullptr};
        run_state().options |= kStartOptions | command_line;
        command_line_step(1, argv);
        platform_file_load();
        platform_file_validate();
        if (plant_marker) std::memset(program_data().approval_text, 0x5A, sizeof program_data().approval_text);
        a.before = run_state().options;
        try {
            platform_approval();
        } catch (...) {
            read_back();
            throw;
        }
        read_back();
    });
    return a;
}

TEST(PlatformApproval, RefusalWithAnEmptyTextLeavesTheTableMessage) {
    Approval a = approve(with_approval("refuse_empty"));
    EXPECT_EQ(a.end.kind, EndKind::Exit) << a.end.detail;
    EXPECT_EQ(a.end.status, 217);
    EXPECT_EQ(a.error_code, -39);
    EXPECT_TRUE(a.text_is_buffer);
    EXPECT_EQ(a.text, "");
    EXPECT_EQ(a.buffer, std::vector<uint8_t>(256, 0)) << "the buffer is handed over zeroed";
}

TEST(PlatformApproval, RefusalTextIsCutAtSeventyFiveCharacters) {
    Approval a = approve(with_approval("refuse_200"));
    EXPECT_EQ(a.end.status, 217) << a.end.detail;
    std::string alphabet;
    for (int i = 0; i < 200; ++i) alphabet += char('A' + i % 26);
    EXPECT_TRUE(a.text_is_buffer);
    EXPECT_EQ(a.text, alphabet.substr(0, 75));
    // The rest of what the procedure wrote lies in the buffer's slack.
    EXPECT_EQ(std::string(a.buffer.begin() + 76, a.buffer.begin() + 200), alphabet.substr(76));
    EXPECT_EQ(a.buffer[200], 0);
}

TEST(PlatformApproval, ReceivesTheBuffersFarAddress) {
    Approval a = approve(with_approval("record_args"));
    EXPECT_EQ(a.end.status, 217) << "its result, offset - segment, is not 0";
    pcsim::Machine m(harness::quiet_board());
    FarPtr buffer{};
    harness::run_to_completion(m, [&] { buffer = far_of(program_data().approval_text); });
    EXPECT_EQ(a.record[0], buffer.offset);
    EXPECT_EQ(a.record[1], buffer.segment);
    EXPECT_EQ(a.record[2], 1);
}

TEST(PlatformApproval, ApprovalMergesTheOptionWordAgainByOrOnly) {
    struct Case {
        const char* name;
        const char* procedure;
        uint32_t file_options;
        RunOptions command_line;
        RunOptions after;
    } cases[] = {
        // set_options rewrites the word to 02002004h: the bits that the command
        // line and the first merge set stay, NORMAL comes back next to COMPAT.
        {"rewritten word", "set_options", 0x00000100, OPT_VERIFY_BLOCKS | OPT_MULTI_COMPAT, 0x160021A4},
        {"unchanged word", "approve_with_text", 0x00000100, 0, 0x12000180},
        {"/O", "set_options", 0x00000100, OPT_OVERRIDE_PLATFORM, 0x12040080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Approval a = approve(with_approval(c.procedure, c.file_options), c.command_line);
        EXPECT_EQ(a.end.status, -1) << a.end.detail;
        EXPECT_EQ(a.after, c.after);
        EXPECT_EQ(a.after & a.before, a.before) << "the merge only adds bits";
        EXPECT_EQ(a.error_code, 0);
    }
}

TEST(PlatformApproval, WithoutTheProcedureDoesNothing) {
    Approval a = approve(testplat::valid_v200(), 0, true);
    EXPECT_EQ(a.end.status, -1) << a.end.detail;
    EXPECT_EQ(a.after, a.before);
    EXPECT_EQ(a.buffer, std::vector<uint8_t>(256, 0x5A)) << "the buffer is not even prepared";
}

// The whole sequence: after the machine preparation step a refusal restarts the
// machine (no /EXIT); an approval goes on to the image step, where half an image
// file restarts the machine with -24.
TEST(PlatformApproval, InTheRunSequence) {
    struct Case {
        const char* procedure;
        EndKind kind;
        std::vector<uint8_t> post;
        const char* output;
    } cases[] = {
        // 11h and F0h-F5h: CR0 with PE set and the steps of the switch into flat mode.
        {"refuse_200", EndKind::Reset, {0x03, 0x05, 0x09, 0x11, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0x0A, 0xD9}, ""},
        {"approve", EndKind::Reset, {0x03, 0x05, 0x09, 0x11, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0x0A, 0x0B, 0xE8}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.procedure);
        pcsim::Board b = harness::quiet_board();
        b.dos.directory = own_dir();
        b.keys = "Y Space";  // the confirmation, then the key that the restart ending waits for
        testplat::Description d = with_approval(c.procedure);
        testplat::write_file(b.dos.directory + "/PLATFORM.BIN", testplat::build(d));
        testplat::write_file(b.dos.directory + "/BIOS.ROM", std::vector<uint8_t>(d.rom_size / 2, 0xFF));
        pcsim::Machine m(b);
        pcsim::RunEnd end = host::run_program(m, program_main, {});
        EXPECT_EQ(end.kind, c.kind) << end.detail;
        if (c.kind == EndKind::Exit) {
            EXPECT_EQ(end.status, 0);
        }
        // The codes from loading the platform file on; the console posts a code
        // again when it shows it, so repeats are folded.
        std::vector<uint8_t> post = m.record().post_values();
        post.erase(std::unique(post.begin(), post.end()), post.end());
        auto from = std::find(post.begin(), post.end(), 0x03);
        EXPECT_EQ(std::vector<uint8_t>(from, post.end()), c.post);
        EXPECT_EQ(m.record().stdout_text, c.output);
    }
}

}  // namespace

// The typed calls of the platform procedures on the host build, run by the CPU
// emulator: the words each procedure receives and what the caller makes of the
// result.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/platform_file.h"
#include "platform/platform_procs.h"
#include "state/run_state.h"
#include "tests/support/platform_image.h"
#include "tests/unit/harness.h"

namespace {

using pcsim::EndKind;

void load(const testplat::Description& d) {
    std::vector<uint8_t> bytes = testplat::build(d);
    std::memcpy(platform_image(), bytes.data(), kPlatformFileSize);
    platform_procs_bind();
}

uint16_t image_word(uint16_t at) { return uint16_t(platform_image()[at] | platform_image()[at + 1] << 8); }

// record_args under every name at 200h: each call leaves the words it received.
TEST(PlatformProcCalls, PassTheArgumentsOfTheirConvention) {
    struct Case {
        const char* name;
        std::function<void()> call;
        uint16_t words;
        uint16_t expected[4];
    } cases[] = {
        {"platform_begin", [] { call_platform_begin(); }, 2, {0, 0}},
        {"platform_end", [] { call_platform_end(); }, 2, {0, 0}},
        {"platform_block_begin", [] { call_platform_block_begin(0x00030002); }, 2, {0x0002, 0x0003}},
        {"platform_block_end", [] { call_platform_block_end(0x12345678); }, 2, {0x5678, 0x1234}},
        {"platform_read_block", [] { call_platform_read_block(0x00010002, FarPtr{0x0010, 0x3000}); }, 4,
         {0x0002, 0x0001, 0x0010, 0x3000}},
        {"platform_check_params", [] { call_platform_check_params(FarPtr{0x1234, 0x5678}); }, 2, {0x1234, 0x5678}},
        {"platform_read_id", [] { call_platform_read_id(0xBF, 0xB5); }, 2, {0xB5BF, 0}},
        {"platform_approve", [] { call_platform_approve(FarPtr{0x0ABC, 0x0DEF}); }, 2, {0x0ABC, 0x0DEF}},
        {"platform_checksum", [] { call_platform_checksum_failed(); }, 2, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pcsim::Machine m(harness::quiet_board());
        harness::run_to_completion(m, [&] {
            testplat::Description d = testplat::valid_v200();
            d.procedures.push_back(testplat::procedure("record_args", 0x200, {c.name}));
            load(d);
            c.call();
            EXPECT_EQ(image_word(0x224), 1);
            const uint16_t at[4] = {0x220, 0x222, 0x226, 0x228};
            for (uint16_t i = 0; i < c.words; ++i) EXPECT_EQ(image_word(at[i]), c.expected[i]) << i;
        });
    }
}

TEST(PlatformProcCalls, ResultsAsTheCallerUsesThem) {
    pcsim::Machine m(harness::quiet_board());
    harness::run_to_completion(m, [] {
        testplat::Description d = testplat::valid_v200();
        d.procedures.push_back(testplat::procedure("block_done", 0x200, {"platform_block_begin"}));
        d.procedures.push_back(testplat::procedure("read_id", 0x210, {"platform_read_id"}));
        d.procedures.push_back(testplat::procedure("checksum_pass", 0x220, {"platform_checksum"}));
        d.procedures.push_back(testplat::procedure("approve", 0x230, {"platform_approve"}));
        load(d);
        EXPECT_TRUE(call_platform_block_begin(5));
        EXPECT_EQ(call_platform_read_id(0, 0), 0xB5BF);
        EXPECT_FALSE(call_platform_checksum_failed()) << "only the low 8 bits count";
        EXPECT_EQ(call_platform_approve(far_of(program_data().approval_text)), 0);

        d = testplat::valid_v200();
        d.procedures.push_back(testplat::procedure("checksum_fail", 0x220, {"platform_checksum"}));
        d.procedures.push_back(testplat::procedure("refuse_empty", 0x230, {"platform_approve"}));
        load(d);
        EXPECT_TRUE(call_platform_checksum_failed());
        EXPECT_EQ(call_platform_approve(far_of(program_data().approval_text)), 1);
    });
}

// The block reader fills a 64 KB buffer in conventional memory and counts the
// blocks; a DOS block is the buffer, as the image steps will give it.
TEST(PlatformProcCalls, ReadBlockFillsTheBufferAndReturnsTheNextBlock) {
    pcsim::Machine m(harness::quiet_board());
    harness::run_to_completion(m, [&] {
        testplat::Description d = testplat::valid_v200();
        d.procedures.push_back(testplat::procedure("fill_block", 0x200, {"platform_read_block"}));
        load(d);
        const FarPtr buffer{0, 0x3000};
        const uint8_t* mem = m.memory().low() + far_linear(buffer);
        EXPECT_EQ(call_platform_read_block(0, buffer), 1);
        for (uint32_t i = 0; i < 0x10000; ++i) ASSERT_EQ(mem[i], 0x00) << i;
        EXPECT_EQ(call_platform_read_block(1, buffer), 0);
        for (uint32_t i = 0; i < 0x10000; ++i) ASSERT_EQ(mem[i], 0x01) << i;
        EXPECT_EQ(mem[0x10000], 0) << "the procedure kept to its 64 KB";
    });
}

TEST(PlatformProcCalls, RestartResetsTheMachine) {
    pcsim::Machine m(harness::quiet_board());
    pcsim::RunEnd end = harness::run_on(m, [] {
        testplat::Description d = testplat::valid_v200();
        d.procedures.push_back(testplat::procedure("restart", 0x200, {"platform_restart"}));
        load(d);
        call_platform_restart();
    });
    EXPECT_EQ(end.kind, EndKind::Reset) << end.detail;
}

// A procedure that returns from restart leaves the program halted.
TEST(PlatformProcCalls, RestartThatReturnsHalts) {
    pcsim::Machine m(harness::quiet_board());
    pcsim::RunEnd end = harness::run_on(m, [] {
        testplat::Description d = testplat::valid_v200();
        d.procedures.push_back(testplat::procedure("approve", 0x200, {"platform_restart"}));
        load(d);
        call_platform_restart();
    });
    EXPECT_EQ(end.kind, EndKind::Halt) << end.detail;
}

}  // namespace

// The platform-file table and the approval step on the real TORVEX.EXE under
// pcsim: the same files as the host tests, judged by how the run ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>

#include "tests/support/e2e.h"
#include "tests/support/platform_cases.h"

namespace {

using pcsim::EndKind;

std::string dir_name(const std::string& prefix, size_t index) { return prefix + std::to_string(index); }

pcsim::RunEnd run_with(const std::string& test, const std::vector<uint8_t>& file, uint32_t rom_size,
                       pcsim::RunRecord* record, const std::string& tail = "") {
    pcsim::Board b = e2e::board_for(test, "TORVEX.EXE");
    b.keys = "Y Space";  // the confirmation, then the key that an error ending waits for
    testplat::write_file(b.dos.directory + "/PLATFORM.BIN", file);
    // Half the image: a file that passes validation ends at the image step with
    // -24, so the run's end shows how far it got without the flash steps.
    testplat::write_file(b.dos.directory + "/BIOS.ROM", std::vector<uint8_t>((rom_size ? rom_size : 0x10000) / 2, 0xFF));
    pcsim::Machine m(b);
    pcsim::RunEnd end = e2e::run(m, "TORVEX.EXE", tail);
    *record = m.record();
    return end;
}

// One test per file of the table, so that ctest runs them side by side: each run
// of the real executable takes seconds (an error ending plays its tunes).
class PlatformTableOnTorvex : public ::testing::TestWithParam<size_t> {};

TEST_P(PlatformTableOnTorvex, EndsAsTheHostBuildDoes) {
    const std::vector<testplat::ValidationCase> cases = testplat::validation_cases();
    const size_t i = GetParam();
    const testplat::ValidationCase& c = cases[i];
    // The option bits that the host tests set come from the command line here.
    constexpr uint32_t kOverride = 0x00040000;  // /O
    if (c.options & ~kOverride) GTEST_SKIP() << c.name << ": no command line gives these option bits";
    const std::string tail = c.options ? " /O /EXIT" : " /EXIT";
    SCOPED_TRACE(c.name);
    pcsim::RunRecord record;
    std::vector<uint8_t> file = c.empty_file ? std::vector<uint8_t>{} : testplat::build(c.file);
    pcsim::RunEnd end = run_with(dir_name("PlatformTable_", i), file, c.file.rom_size, &record, tail);
    ASSERT_EQ(end.kind, EndKind::Exit) << end.detail;
    const std::vector<uint8_t> post = record.post_values();
    ASSERT_FALSE(post.empty());
    if (c.error) {
        EXPECT_EQ(end.status, 256 + c.error);
        EXPECT_EQ(post.back(), uint8_t(c.error));
        EXPECT_EQ(record.stdout_text, "");
    } else {
        // Accepted: the image step reads the short image (-24), or finds no room
        // for a large one in conventional memory (-22).
        EXPECT_TRUE(end.status == 256 - 24 || end.status == 256 - 22) << end.status;
        EXPECT_EQ(record.stdout_text, "");
        EXPECT_NE(std::find(post.begin(), post.end(), 0x05), post.end());
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PlatformTableOnTorvex,
                         ::testing::Range(size_t(0), testplat::validation_cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name = testplat::validation_cases()[info.param].name;
                             std::string out;
                             for (char ch : name) out += std::isalnum(uint8_t(ch)) ? ch : '_';
                             return std::to_string(info.param) + "_" + out;
                         });

TEST(PlatformOnTorvex, ApprovalProceduresRun) {
    struct Case {
        const char* procedure;
        EndKind kind;
        uint8_t last_post;
        const char* output;
    } cases[] = {
        {"refuse_empty", EndKind::Reset, 0xD9, ""},  // after flat mode: restart, no /EXIT
        {"refuse_200", EndKind::Reset, 0xD9, ""},
        {"record_args", EndKind::Reset, 0xD9, ""},   // offset - segment is not 0
        {"approve", EndKind::Reset, 0xE8, ""},  // on to the image step: the short image
        {"set_options", EndKind::Reset, 0xE8, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.procedure);
        testplat::Description d = testplat::valid_v200();
        d.procedures.push_back(testplat::procedure(c.procedure, 0x400, {"platform_approve"}));
        pcsim::RunRecord record;
        pcsim::RunEnd end = run_with(dir_name("PlatformApproval_", i), testplat::build(d), d.rom_size, &record);
        EXPECT_EQ(end.kind, c.kind) << end.detail;
        if (c.kind == EndKind::Exit) {
            EXPECT_EQ(end.status, 0);
        }
        ASSERT_FALSE(record.post_codes.empty());
        EXPECT_EQ(record.post_values().back(), c.last_post);
        EXPECT_EQ(record.stdout_text, c.output);
    }
}

}  // namespace

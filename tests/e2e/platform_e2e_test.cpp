// The platform-file table and the approval step on the real TORVEX.EXE under
// pcsim: the same files as the host tests, judged by how the run ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "tests/support/e2e.h"
#include "tests/support/platform_cases.h"

namespace {

using pcsim::EndKind;

std::string dir_name(const std::string& prefix, size_t index) { return prefix + std::to_string(index); }

pcsim::RunEnd run_with(const std::string& test, const std::vector<uint8_t>& file, uint32_t rom_size,
                       pcsim::RunRecord* record) {
    pcsim::Board b = e2e::board_for(test, "TORVEX.EXE");
    b.keys = "Y Space";  // the confirmation, then the key that an error ending waits for
    testplat::write_file(b.dos.directory + "/PLATFORM.BIN", file);
    testplat::write_file(b.dos.directory + "/BIOS.ROM", std::vector<uint8_t>(rom_size ? rom_size : 0x10000, 0xFF));
    pcsim::Machine m(b);
    pcsim::RunEnd end = e2e::run(m, "TORVEX.EXE");
    *record = m.record();
    return end;
}

// Cases that need option bits wait for the command line; the host tests set them.
TEST(PlatformOnTorvex, TableOfFilesAndOutcomes) {
    const std::vector<testplat::ValidationCase> cases = testplat::validation_cases();
    for (size_t i = 0; i < cases.size(); ++i) {
        const testplat::ValidationCase& c = cases[i];
        if (c.options) continue;
        SCOPED_TRACE(c.name);
        pcsim::RunRecord record;
        std::vector<uint8_t> file = c.empty_file ? std::vector<uint8_t>{} : testplat::build(c.file);
        pcsim::RunEnd end = run_with(dir_name("PlatformTable_", i), file, c.file.rom_size, &record);
        ASSERT_EQ(end.kind, EndKind::Exit) << end.detail;
        const std::vector<uint8_t> post = record.post_values();
        ASSERT_FALSE(post.empty());
        if (c.error) {
            EXPECT_EQ(end.status, 256 + c.error);
            EXPECT_EQ(post.back(), uint8_t(c.error));
            EXPECT_EQ(record.stdout_text, "");
        } else {
            EXPECT_EQ(end.status, 0);
            EXPECT_EQ(record.stdout_text, "run sequence incomplete\r\n");
            EXPECT_NE(std::find(post.begin(), post.end(), 0x05), post.end());
        }
    }
}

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
        {"approve", EndKind::Exit, 0x0A, "run sequence incomplete\r\n"},
        {"set_options", EndKind::Exit, 0x0A, "run sequence incomplete\r\n"},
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

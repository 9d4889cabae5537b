// The real TORVEX.EXE on pcsim boards with memory managers, and on a DOS 2 board,
// which skips the probes.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/e2e.h"
#include "tests/support/platform_image.h"

namespace {

using pcsim::EndKind;

TEST(MemoryManagersOnPcsim, RefuseTheRunUnlessDos2) {
    struct Case {
        const char* name;
        pcsim::MemoryManagers managers;
        int dos_major;
        const char* tail;
        int status;
    } cases[] = {
        // Past the checks the run goes on to the image step, where the 16-byte
        // image is short (-24): with /EXIT a return to DOS with status 232.
        {"none", {}, 6, "/P /NOQUERY /EXIT", 232},
        {"ems", {true, false, false, false}, 6, "/P /NOQUERY", 229},
        {"xms", {false, true, false, false}, 6, "/P /NOQUERY", 212},
        {"vcpi", {false, false, true, false}, 6, "/P /NOQUERY", 229},
        {"dpmi", {false, false, false, true}, 6, "/P /NOQUERY", 229},
        {"ems with /X", {true, true, false, false}, 6, "/P /NOQUERY /X", 229},
        {"xms with /X", {false, true, false, false}, 6, "/P /NOQUERY /X /EXIT", 232},
        // DOS 2 reads no command line, so the run asks and waits for its keys;
        // without /EXIT the short image restarts the machine.
        {"all under DOS 2", {true, true, true, true}, 2, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pcsim::Board b = e2e::board_for(std::string("Managers_") + std::to_string(&c - cases), "TORVEX.EXE");
        b.memory_managers = c.managers;
        b.dos.major = c.dos_major;
        b.keys = "Y Space";
        testplat::write_file(b.dos.directory + "/PLATFORM.BIN", testplat::build(testplat::valid_v200()));
        testplat::write_file(b.dos.directory + "/BIOS.ROM", std::vector<uint8_t>(16, 0xFF));
        pcsim::Machine m(b);
        pcsim::RunEnd end = e2e::run(m, "TORVEX.EXE", c.tail[0] ? std::string(" ") + c.tail : "");
        EXPECT_EQ(end.kind, c.status < 0 ? EndKind::Reset : EndKind::Exit) << end.detail;
        if (c.status >= 0) EXPECT_EQ(end.status, c.status);
        // A refusal comes before flat mode: checkpoint 09h is never posted.
        std::vector<uint8_t> post = m.record().post_values();
        bool prepared = std::find(post.begin(), post.end(), 0x09) != post.end();
        EXPECT_EQ(prepared, c.status == 232 || c.status < 0);
    }
}

}  // namespace

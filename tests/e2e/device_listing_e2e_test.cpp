// The real TORVEX.EXE's /DEV listing on pcsim: byte for byte, a key for each of
// its seven pauses, and a run that waits for good at a pause without its key.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/device_listing.h"
#include "tests/support/e2e.h"

namespace {

TEST(DeviceListingOnPcsim, SevenPausesEachAnsweredByAKey) {
    struct Case {
        const char* tail;
        int keys;
    } cases[] = {{"/DEV", 7}, {"/dev", 7}, {"/DEVICES", 7}, {"-Dev", 3}, {"/DEV", 0}};
    for (const Case& c : cases) {
        pcsim::Board b = e2e::board_for("DeviceListing", "TORVEX.EXE");
        b.keys.clear();
        for (int k = 0; k < c.keys; ++k) b.keys += k ? " Space" : "Space";
        b.time_limit_ms = 20000;
        pcsim::Machine m(b);
        pcsim::RunEnd end = e2e::run(m, "TORVEX.EXE", c.tail);
        const std::string& out = m.record().stdout_text;
        if (c.keys == 7) {
            EXPECT_EQ(end.kind, pcsim::EndKind::Exit) << c.tail << ": " << end.detail;
            EXPECT_EQ(end.status, 255) << c.tail;
            EXPECT_EQ(out, devlisting::expected()) << c.tail;
        } else {
            // Still waiting at the pause after the last key: nothing beyond it.
            EXPECT_EQ(end.kind, pcsim::EndKind::TimeLimit) << c.tail << ": " << end.detail;
            EXPECT_EQ(out, devlisting::up_to_pause(c.keys + 1)) << c.tail;
        }
        // The listing ends the run during the command line: no checkpoint yet.
        EXPECT_TRUE(m.record().post_values().empty()) << c.tail;
    }
}

}  // namespace

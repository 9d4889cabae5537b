// The console of the real TORVEX.EXE on pcsim: the confirmation, the screen of a
// failed run with its error window, the tones and the exit status; the screen is
// also written as a PNG into the build directory for people to look at.
#include <gtest/gtest.h>

#include "sim/board/devices.h"
#include "sim/firmware/screen.h"
#include "tests/support/e2e.h"
#include "tests/support/paths.h"
#include "tests/unit/console/console_cells.h"

namespace {

using cells::TextScreen;
using pcsim::EndKind;

// Without PLATFORM.BIN the run fails with -7 before flat mode: the error window
// says so over the function list and waits for a key to return to DOS.
TEST(ConsoleOnPcsim, MissingPlatformFileShowsTheErrorWindowAndWaits) {
    pcsim::Board b = e2e::board_for("ConsoleMissingPlatform", "TORVEX.EXE");
    b.keys = "Y";  // the confirmation; no key for the error window
    b.time_limit_ms = 20000;
    pcsim::Machine m(b);
    pcsim::RunEnd end = e2e::run(m, "TORVEX.EXE");
    EXPECT_EQ(end.kind, EndKind::TimeLimit) << end.detail;
    TextScreen got = cells::capture(m);
    pcsim::write_png(pcsim::capture_screen(m), testpaths::build_dir() + "/console_error_window.png");

    TextScreen want = cells::opened_screen();
    const std::string message = "File Open failed on PLATFORM.BIN";
    const std::string last = "PRESS ANY KEY TO EXIT";
    const int width = int(message.size()) + 2, column = (79 - width) / 2;
    const int left = column - 1, right = column + width;
    auto at = [&](const std::string& t) { return left + (width + 1 - int(t.size()) + 1) / 2; };
    cells::frame(want, left, 9, right, 14, 0x4F, cells::kSingle);
    cells::text(want, at(" OrvantaTorvex Error "), 9, 0x4F, " OrvantaTorvex Error ");
    cells::text(want, at(message), 11, 0x4F, message);
    cells::text(want, at(last), 13, 0x4F, last);
    cells::shadow(want, left, 9, right, 14);
    // The clock shows the checkpoint of the error: compare the time's shape.
    const std::string clock(reinterpret_cast<const char*>(&got.chars[24 * 80 + 68]), 12);
    EXPECT_EQ(clock.substr(2, 1) + clock.substr(5, 1) + clock.substr(8), "::(F9)") << clock;
    cells::text(want, 68, 24, 0x1F, clock);
    EXPECT_TRUE(cells::same_cells(want, got));

    const auto& tones = m.record().tones;
    ASSERT_GE(tones.size(), 4u);
    EXPECT_EQ(tones[tones.size() - 4].frequency_hz, 58u);
    for (size_t i = tones.size() - 3; i < tones.size(); ++i) EXPECT_EQ(tones[i].frequency_hz, 1165u);
    const auto codes = m.record().post_values();
    const std::vector<uint8_t> start = {0x01, 0x01, 0x00, 0x00, 0x02, 0x02};
    ASSERT_GE(codes.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(codes.begin(), codes.begin() + 6), start);
    EXPECT_EQ(codes.back(), 0xF9);
}

TEST(ConsoleOnPcsim, KeyAfterTheErrorReturnsToDosWithAPlainScreen) {
    pcsim::Board b = e2e::board_for("ConsoleMissingPlatformKey", "TORVEX.EXE");
    b.keys = "Y Space";
    pcsim::Machine m(b);
    pcsim::RunEnd end = e2e::run(m, "TORVEX.EXE");
    EXPECT_EQ(end.kind, EndKind::Exit) << end.detail;
    EXPECT_EQ(end.status, 249);
    TextScreen plain;
    cells::fill(plain, 0, 0, 79, 24, 0x07);
    EXPECT_TRUE(cells::same_cells(plain, cells::capture(m)));
}

// Answering N offers a restart; without /REBO the power-management writes follow
// the key, and the question comes again.
TEST(ConsoleOnPcsim, RefusalSendsThePowerCommandAndAsksAgain) {
    pcsim::Board b = e2e::board_for("ConsoleRefusal", "TORVEX.EXE");
    b.keys = "Esc N Space y Space";
    pcsim::Machine m(b);
    pcsim::RunEnd end = e2e::run(m, "TORVEX.EXE");
    EXPECT_EQ(end.kind, EndKind::Exit) << end.detail;
    EXPECT_EQ(end.status, 249);
    const auto& log = m.record().pci_log;
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[0].port, 0xCF8);
    EXPECT_EQ(log[0].value, 0x3C48u);
    EXPECT_EQ(log[5].value, 0x0001u);
    EXPECT_EQ(log[6].port, 0x8005);
    EXPECT_EQ(log[6].value, 0x28u);
}

}  // namespace

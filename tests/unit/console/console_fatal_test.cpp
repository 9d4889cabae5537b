// The screen, tone and key parts of fatal_error on the host build: the error
// window with the last line of each ending, the tune patterns, the key waits, and
// no text at all in production mode or without a VGA BIOS.
#include <gtest/gtest.h>

#include "console/screen.h"
#include "console/windows.h"
#include "machine/machine.h"
#include "state/errors.h"
#include "state/run_state.h"
#include "sim/board/devices.h"
#include "tests/unit/console/console_cells.h"
#include "tests/unit/harness.h"

namespace {

using cells::TextScreen;
using pcsim::EndKind;

// Which tones after the alarm: 3, 2 or 1 beeps.
size_t beeps_after_alarm(const std::vector<pcsim::Tone>& tones, size_t from) {
    size_t n = 0;
    for (size_t i = from + 1; i < tones.size() && tones[i].frequency_hz == 1165; ++i) ++n;
    return n;
}

// Each ending: its last line, its tune and whether it waits for a key. With no
// key in the script a waiting ending runs into the time limit with its window
// on the screen.
TEST(FatalErrorScreen, ErrorWindowAnnouncesTheEnding) {
    struct Case {
        const char* name;
        uint32_t flags;
        RunOptions options;
        const char* last;
        size_t beeps;
        EndKind end_without_key;
    } cases[] = {
        {"return to DOS", 0, 0, "PRESS ANY KEY TO EXIT", 3, EndKind::TimeLimit},
        {"restart", flat_mode_on, 0, "PRESS ANY KEY TO REBOOT", 2, EndKind::TimeLimit},
        {"exit after flat mode", flat_mode_on, OPT_EXIT, "PRESS ANY KEY TO EXIT", 3, EndKind::TimeLimit},
        {"crisis", flat_mode_on | flash_write_started, 0, "RESTART SYSTEM WITH CRISIS DISKETTE", 1,
         EndKind::TimeLimit},
    };
    for (const Case& c : cases) {
        pcsim::Board b = harness::quiet_board();
        pcsim::Machine m(b);
        pcsim::RunEnd end = harness::run_on(m, [&] {
            ASSERT_TRUE(video_probe());
            set_run_flag(screen_available);
            if (c.flags & flat_mode_on) flat_mode_enter();
            set_run_flag(c.flags);
            run_state().options |= c.options;
            fatal_error(ERR_PLATFORM_OPEN);
        });
        EXPECT_EQ(end.kind, c.end_without_key) << c.name << ": " << end.detail;
        const auto& tones = m.record().tones;
        ASSERT_FALSE(tones.empty()) << c.name;
        EXPECT_EQ(tones[0].frequency_hz, 58u) << c.name;
        EXPECT_EQ(beeps_after_alarm(tones, 0), c.beeps) << c.name;

        const std::string message = "File Open failed on PLATFORM.BIN";
        const std::string last = c.last;
        const int width = int(std::max(message.size(), last.size())) + 2;
        const int column = (79 - width) / 2, left = column - 1, right = column + width;
        TextScreen want = cells::opened_screen();
        auto at = [&](const std::string& t) { return left + (width + 1 - int(t.size()) + 1) / 2; };
        cells::frame(want, left, 9, right, 14, 0x4F, cells::kSingle);
        cells::text(want, at(" OrvantaTorvex Error "), 9, 0x4F, " OrvantaTorvex Error ");
        cells::text(want, at(message), 11, 0x4F, message);
        cells::text(want, at(last), 13, 0x4F, last);
        cells::shadow(want, left, 9, right, 14);
        TextScreen got = cells::capture(m);
        // The error's checkpoint came before the interface was on: no clock yet.
        EXPECT_TRUE(cells::same_cells(want, got)) << c.name;
    }
}

// With a key the return to DOS closes the window and leaves a plain text screen;
// the restart waits for its key and then resets.
TEST(FatalErrorScreen, KeyEndsTheWaitingEndings) {
    {
        pcsim::Board b = harness::quiet_board();
        b.keys = "Space";
        pcsim::Machine m(b);
        pcsim::RunEnd end = harness::run_on(m, [] {
            ASSERT_TRUE(video_probe());
            set_run_flag(screen_available);
            fatal_error(ERR_PLATFORM_OPEN);
        });
        EXPECT_EQ(end.kind, EndKind::Exit);
        EXPECT_EQ(end.status, 249);
        EXPECT_EQ(error_window().width, 0);
        TextScreen plain;
        cells::fill(plain, 0, 0, 79, 24, 0x07);
        EXPECT_TRUE(cells::same_cells(plain, cells::capture(m)));
        // The key came after the tunes.
        EXPECT_EQ(m.record().tones.size(), 4u);
    }
    {
        pcsim::Board b = harness::quiet_board();
        b.keys = "wait:8000 Space";
        pcsim::Machine m(b);
        pcsim::RunEnd end = harness::run_on(m, [] {
            flat_mode_enter();
            set_run_flag(flat_mode_on);  // no screen: the key wait still happens
            fatal_error(ERR_NO_BCPSYS);
        });
        EXPECT_EQ(end.kind, EndKind::Reset) << end.detail;
        EXPECT_GE(m.clock().now(), 8000 * pcsim::kMs);
        EXPECT_EQ(m.record().tones.size(), 3u);  // alarm and two beeps
    }
}

// /P or no VGA BIOS: no text at all, no key wait on the return to DOS; the tones
// and the exit status still tell the error.
TEST(FatalErrorScreen, NoTextInProductionModeOrWithoutAVgaBios) {
    struct Case {
        const char* name;
        pcsim::VideoAdapter video;
        RunOptions options;
    } cases[] = {
        {"production", pcsim::VideoAdapter::Vga, OPT_PRODUCTION},
        {"mono", pcsim::VideoAdapter::Mono, 0},
        {"no adapter", pcsim::VideoAdapter::None, 0},
    };
    for (const Case& c : cases) {
        pcsim::Board b = harness::quiet_board();
        b.video = c.video;
        pcsim::Machine m(b);
        TextScreen colour = cells::capture(m);
        TextScreen mono = pcsim::capture_screen(m.memory(), 0xB0000);
        pcsim::RunEnd end = harness::run_on(m, [&] {
            run_state().options |= c.options;
            if (video_probe()) set_run_flag(screen_available);
            fatal_error(ERR_RTC);
        });
        EXPECT_EQ(end.kind, EndKind::Exit) << c.name;
        EXPECT_EQ(end.status, 207) << c.name;
        EXPECT_FALSE(run_flag(windows_on)) << c.name;
        EXPECT_TRUE(cells::same_cells(colour, cells::capture(m))) << c.name;
        EXPECT_TRUE(cells::same_cells(mono, pcsim::capture_screen(m.memory(), 0xB0000))) << c.name;
        EXPECT_EQ(m.record().tones.size(), 4u) << c.name;
    }
}

}  // namespace

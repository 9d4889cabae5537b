// Checkpoints with the screen clock and the tick, and the tunes, measured on
// pcsim's port-80h record and tone log.
#include <gtest/gtest.h>

#include <cmath>

#include "state/checkpoints.h"
#include "console/screen.h"
#include "console/tunes.h"
#include "state/run_state.h"
#include "sim/board/devices.h"
#include "tests/unit/console/console_cells.h"
#include "tests/unit/harness.h"

namespace {

using cells::TextScreen;

pcsim::Board board_at(int h, int mi, int s) {
    pcsim::Board b = harness::quiet_board();
    b.rtc.hour = h;
    b.rtc.minute = mi;
    b.rtc.second = s;
    return b;
}

TEST(Checkpoint, ShowsTheClockAndTheCodeInTheLastTwelveColumns) {
    struct Case {
        uint16_t code;
        const char* shown;
    } cases[] = {{0x1D, "23:59:58(1D)"}, {0x0B, "23:59:58( B)"}, {0xFFCF, "23:59:58(CF)"}};
    for (const Case& c : cases) {
        pcsim::Machine m(board_at(23, 59, 58));
        harness::run_to_completion(m, [&] {
            ASSERT_TRUE(screen_open());
            checkpoint(run_state().options, c.code);
        });
        TextScreen want = cells::opened_screen();
        cells::text(want, 68, 24, 0x1F, c.shown);
        EXPECT_TRUE(cells::same_cells(want, cells::capture(m))) << c.shown;
        const auto codes = m.record().post_values();
        EXPECT_EQ(codes, (std::vector<uint8_t>{uint8_t(c.code), uint8_t(c.code)}));
    }
}

// The next clock update rewrites the columns a long status text ran into.
TEST(Checkpoint, RewritesTheClockColumnsAfterALongStatusText) {
    pcsim::Machine m(board_at(14, 5, 9));
    const std::string long_text(80, 'L');
    harness::run_to_completion(m, [&] {
        ASSERT_TRUE(screen_open());
        text_put(0, 24, 0x1F, 0x90, long_text.c_str());
        checkpoint(run_state().options, 0x0B);
    });
    TextScreen want = cells::opened_screen();
    cells::text(want, 0, 24, 0x1F, std::string(68, 'L') + "14:05:09( B)");
    EXPECT_TRUE(cells::same_cells(want, cells::capture(m), 0, 24, 79, 24));
}

// Ticks: never at the first checkpoint of a run, at most once per clock second,
// none with /S; /P leaves clock, tick and the last second alone.
TEST(Checkpoint, TicksOncePerNewClockSecond) {
    struct Case {
        const char* name;
        RunOptions options;
        size_t ticks;
        size_t posts_each;
    } cases[] = {
        {"normal", 0, 2, 2},
        {"silent", OPT_SILENT, 0, 2},
        {"production", OPT_PRODUCTION, 0, 1},
    };
    for (const Case& c : cases) {
        pcsim::Machine m(board_at(12, 0, 0));
        uint8_t last_second = 0;
        harness::run_to_completion(m, [&] {
            ASSERT_TRUE(screen_open());
            RunOptions opts = run_state().options | c.options;
            checkpoint(opts, 1);  // first of the run
            checkpoint(opts, 2);  // same second
            m.clock().advance(1100 * pcsim::kMs);
            checkpoint(opts, 3);  // new second: tick
            checkpoint(opts, 4);  // same second
            m.clock().advance(1100 * pcsim::kMs);
            checkpoint(opts, 5);  // tick
            last_second = run_state().last_clock_second;
        });
        EXPECT_EQ(m.record().tones.size(), c.ticks) << c.name;
        for (const auto& t : m.record().tones) EXPECT_EQ(t.frequency_hz, 1165u) << c.name;
        EXPECT_EQ(m.record().post_codes.size(), 5 * c.posts_each) << c.name;
        if (c.options & OPT_PRODUCTION) {
            EXPECT_EQ(last_second, 0xFF);
            EXPECT_TRUE(cells::same_cells(cells::opened_screen(), cells::capture(m))) << c.name;
        } else {
            EXPECT_NE(last_second, 0xFF) << c.name;
        }
    }
}

// One tune unit measured as a tenth of the alarm.
TEST(Tunes, AlarmThenThreeBeepsLastTenAndEighteenUnits) {
    pcsim::Machine m(harness::quiet_board());
    harness::run_to_completion(m, [] {
        tune_play(tune_alarm);
        tune_play(tune_three_beeps);
    });
    const auto& tones = m.record().tones;
    ASSERT_EQ(tones.size(), 4u);
    EXPECT_EQ(tones[0].frequency_hz, 58u);
    const double unit = double(tones[0].duration_ns) / 10.0;
    const uint64_t alarm_end = tones[0].start_ns + tones[0].duration_ns;
    const uint64_t last_end = tones[3].start_ns + tones[3].duration_ns;
    EXPECT_NEAR(double(last_end - alarm_end) / unit, 18.0, 0.01);
    uint64_t prev_end = alarm_end;
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(tones[i].frequency_hz, 1165u) << i;
        EXPECT_NEAR(double(tones[i].duration_ns) / unit, 2.0, 0.01) << i;
        EXPECT_NEAR(double(tones[i].start_ns - prev_end) / unit, 4.0, 0.01) << i;  // the rest
        prev_end = tones[i].start_ns + tones[i].duration_ns;
    }
}

TEST(Tunes, EachTuneHasItsBeeps) {
    struct Case {
        const TuneNote* tune;
        size_t tones;
        uint32_t hz;
        double units_each;
    } cases[] = {
        {tune_tick, 1, 1165, 1}, {tune_alarm, 1, 58, 10}, {tune_two_beeps, 2, 1165, 2}, {tune_one_beep, 1, 1165, 2}};
    pcsim::Machine ref(harness::quiet_board());
    harness::run_to_completion(ref, [] { tune_play(tune_tick); });
    const double unit = double(ref.record().tones.at(0).duration_ns);
    for (const Case& c : cases) {
        pcsim::Machine m(harness::quiet_board());
        harness::run_to_completion(m, [&] { tune_play(c.tune); });
        ASSERT_EQ(m.record().tones.size(), c.tones);
        for (const auto& t : m.record().tones) {
            EXPECT_EQ(t.frequency_hz, c.hz);
            EXPECT_NEAR(double(t.duration_ns) / unit, c.units_each, 0.01);
        }
    }
}

TEST(Tunes, AFirstNoteOfDurationZeroPlaysNothing) {
    static const TuneNote empty[] = {{0x0400, 0}, {0x0400, 5}, {0, 0}};
    pcsim::Machine m(harness::quiet_board());
    uint64_t before = 0, after = 0;
    harness::run_to_completion(m, [&] {
        before = m.clock().now();
        tune_play(empty);
        after = m.clock().now();
    });
    EXPECT_TRUE(m.record().tones.empty());
    EXPECT_LT(after - before, 1 * pcsim::kMs);
}

}  // namespace

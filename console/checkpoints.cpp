// Checkpoint codes, the screen clock and the liveness tick.
#include "state/checkpoints.h"

#include "console/screen.h"
#include "console/tunes.h"
#include "console/windows.h"
#include "lib/format.h"
#include "machine/machine.h"

namespace {

constexpr uint8_t kCmosMinutes = 0x02;
constexpr uint8_t kCmosHours = 0x04;
constexpr uint8_t kNoSecondYet = 0xFF;
constexpr uint16_t kClockFlags = 0x10;

char bcd_high(uint8_t v) { return char('0' + (v >> 4)); }
char bcd_low(uint8_t v) { return char('0' + (v & 0x0F)); }

}  // namespace

void checkpoint(RunOptions options, uint16_t code) {
    const uint8_t value = uint8_t(code);
    port_write(kPortPost, value);
    if (options & OPT_PRODUCTION) return;
    port_write(kPortPost, value);

    // Read as the registers stand: a read during the update may show a passing
    // value for one checkpoint. The indexes leave NMI unmasked.
    const uint8_t seconds = cmos_read(kCmosSeconds);
    const uint8_t minutes = cmos_read(kCmosMinutes);
    const uint8_t hours = cmos_read(kCmosHours);

    RunState& rs = run_state();
    if (run_flag(windows_on)) {
        char* text = console_data().clock_text;
        format(text, kScratchTextSize, "%c%c:%c%c:%c%c(%2X)", bcd_high(hours), bcd_low(hours), bcd_high(minutes),
               bcd_low(minutes), bcd_high(seconds), bcd_low(seconds), unsigned(value));
        text_put(kClockColumn, kStatusRow, ATTR_BANNER, kClockFlags, text);
    }
    if (seconds != rs.last_clock_second) {
        if (!(options & OPT_SILENT) && rs.last_clock_second != kNoSecondYet) tune_play(tune_tick);
        rs.last_clock_second = seconds;
    }
}

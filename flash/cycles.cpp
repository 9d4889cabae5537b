// The bus cycles, waits and failure record that every flash routine is built from.
#include "flash/cycles.h"

#include "state/run_state.h"

namespace flash {

void unlock(FlatAddress base, Unlock u) {
    wr(base + u.first, kUnlock1);
    wr(base + u.second, kUnlock2);
}

void command(FlatAddress base, Unlock u, uint8_t cmd) {
    unlock(base, u);
    wr(base + u.first, cmd);
}

void exit_sequence(FlatAddress base, Unlock u) { command(base, u, kCmdExit); }

void erase_setup(FlatAddress base, Unlock u) {
    command(base, u, kCmdEraseSetup);
    unlock(base, u);
}

void Timer::start() {
    mark = rtc_timeout_start();
    tries = kTries;
}

bool Timer::lapse() {
    if (--windows == 0) return true;
    mark = rtc_timeout_start();
    return false;
}

bool Timer::busy() {
    if (!every_pass) {
        if (--tries) return false;
        tries = kTries;
    }
    return rtc_timeout_expired(mark) && lapse();
}

bool Timer::reissue() { return rtc_timeout_passed(mark) && lapse(); }

Wait poll_dq7(FlatAddress at, uint8_t want, bool dq5_rule, Timer& t, uint8_t& last) {
    for (;;) {
        last = rd(at);
        if (!((last ^ want) & kDq7)) return kDone;
        if (dq5_rule && (last & kDq5)) {
            // The part may have finished between the two reads.
            last = rd(at);
            return (last ^ want) & kDq7 ? kAgain : kDone;
        }
        if (t.busy()) return kTimedOut;
    }
}

Wait poll_toggle(FlatAddress at, uint8_t mask, Timer& t, uint8_t& last) {
    uint8_t previous = rd(at);
    for (;;) {
        last = rd(at);
        if (!((last ^ previous) & mask)) return kDone;
        previous = last;
        if (t.busy()) return kTimedOut;
    }
}

Wait poll_ready(FlatAddress at, bool dq5_rule, Timer& t, uint8_t& last) {
    for (;;) {
        last = rd(at);
        if (last & kDq7) return kDone;
        if (dq5_rule && (last & kDq5)) return kAgain;
        if (t.busy()) return kTimedOut;
    }
}

bool blank(FlatAddress at, uint32_t count) {
    for (; count; --count, ++at)
        if (rd(at) != 0xFF) return false;
    return true;
}

int16_t fail(int16_t code, FlatAddress at) {
    RunState& rs = run_state();
    set_run_flag(fail_address_set);
    rs.fail_address = at;
    rs.fail_segment = 0;
    return code;
}

}  // namespace flash

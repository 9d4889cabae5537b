// The simulated clock. Every bus access and every device operation advances it;
// delays, the RTC, time-outs and tones run on it. Passing the run's time limit ends
// the run.
#pragma once
#include <stdint.h>

#include <functional>

namespace pcsim {

constexpr uint64_t kNs = 1;
constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1000 * kUs;
constexpr uint64_t kSec = 1000 * kMs;

// What one port access costs unless the board says otherwise: the nominal figure
// of the busy-wait delays (eight reads of port 80h take 3 us).
constexpr uint64_t kPortAccessNs = 375;

class Clock {
public:
    uint64_t now() const { return now_; }
    void advance(uint64_t ns);  // throws RunEndSignal(TimeLimit) past the limit
    void set_limit(uint64_t ns) { limit_ = ns; }
    uint64_t limit() const { return limit_; }
    // Calls f once, from the first advance that reaches simulated time at_ns (one
    // alarm at a time; setting one replaces the last). For observers such as
    // screen snapshots: f must not end the run.
    void set_alarm(uint64_t at_ns, std::function<void()> f) {
        alarm_at_ = at_ns;
        alarm_ = std::move(f);
    }

private:
    uint64_t now_ = 0;
    uint64_t limit_ = 60 * kSec;
    uint64_t alarm_at_ = UINT64_MAX;
    std::function<void()> alarm_;
};

}  // namespace pcsim

// The simulated clock.
#include "sim/board/clock.h"

#include "sim/board/run_end.h"

namespace pcsim {

void Clock::advance(uint64_t ns) {
    now_ += ns;
    if (now_ >= alarm_at_) {
        alarm_at_ = UINT64_MAX;
        std::function<void()> f = std::move(alarm_);
        alarm_ = nullptr;
        if (f) f();
    }
    if (now_ > limit_) {
        now_ = limit_;
        end_run(EndKind::TimeLimit, 0, "time limit reached");
    }
}

const char* end_kind_name(EndKind kind) {
    switch (kind) {
        case EndKind::Exit: return "exit";
        case EndKind::Reset: return "reset";
        case EndKind::Halt: return "halt";
        case EndKind::TimeLimit: return "time limit";
        case EndKind::Fault: return "fault";
        case EndKind::PowerLoss: return "power loss";
        case EndKind::Breakpoint: return "breakpoint";
    }
    return "?";
}

}  // namespace pcsim

// The interrupt controllers and the timer's IRQ 0.
#include "sim/devices/dev_pic.h"

#include "sim/board/clock.h"
#include "sim/devices/dev_pit.h"
#include "sim/board/machine.h"

namespace pcsim {

namespace {

constexpr uint8_t kIcw1 = 0x10, kIcw1NeedsIcw4 = 0x01, kIcw1Single = 0x02;
constexpr uint8_t kIcw4AutoEoi = 0x02;
constexpr uint8_t kOcw3 = 0x08, kOcw3ReadRegister = 0x02, kOcw3ReadIsr = 0x01;
constexpr uint8_t kOcw2Eoi = 0x20, kOcw2Specific = 0x40, kOcw2Level = 0x07;

}  // namespace

uint64_t timer_tick_ns(uint64_t k) {
    // Rounded up: the tick is due once its instant has been reached.
    const unsigned __int128 n = static_cast<unsigned __int128>(k) * kTimerTickClocks * kSec;
    return uint64_t((n + kPitInputHz - 1) / kPitInputHz);
}

Pic::Pic(Machine& m) {
    // The BIOS's set-up: vectors 08h-0Fh and 70h-77h, a typical DOS mask.
    master.base = 0x08;
    slave.base = 0x70;
    master.imr = 0xB8;
    slave.imr = 0x8F;
    m.ports().map(kPortPicMasterCommand, kPortPicMasterMask, this);
    m.ports().map(kPortPicSlaveCommand, kPortPicSlaveMask, this);
    next_tick_ns_ = timer_tick_ns(1);
    update_attention();
}

uint32_t Pic::in(uint16_t port, int) {
    const Chip& c = port < kPortPicSlaveCommand ? master : slave;
    if (port & 1) return c.imr;
    return c.read_isr ? c.isr : c.irr;
}

void Pic::out(uint16_t port, uint32_t value, int) {
    Chip& c = port < kPortPicSlaveCommand ? master : slave;
    if (port & 1)
        data(c, uint8_t(value));
    else
        command(c, uint8_t(value));
    update_attention();
}

void Pic::command(Chip& c, uint8_t v) {
    if (v & kIcw1) {
        c.imr = 0;
        c.isr = 0;
        c.read_isr = false;
        c.auto_eoi = false;
        c.needs_icw3 = !(v & kIcw1Single);
        c.needs_icw4 = (v & kIcw1NeedsIcw4) != 0;
        c.init_step = 2;
        return;
    }
    if (v & kOcw3) {
        if (v & kOcw3ReadRegister) c.read_isr = (v & kOcw3ReadIsr) != 0;
        return;
    }
    if (!(v & kOcw2Eoi)) return;  // rotation or priority commands without EOI
    if (v & kOcw2Specific) {
        c.isr &= uint8_t(~(1u << (v & kOcw2Level)));
        return;
    }
    for (int level = 0; level < 8; ++level)
        if (c.isr & (1u << level)) {
            c.isr &= uint8_t(~(1u << level));
            return;
        }
}

void Pic::data(Chip& c, uint8_t v) {
    switch (c.init_step) {
        case 2:
            c.base = v & 0xF8;
            c.init_step = c.needs_icw3 ? 3 : c.needs_icw4 ? 4 : 0;
            return;
        case 3:
            c.init_step = c.needs_icw4 ? 4 : 0;
            return;
        case 4:
            c.auto_eoi = (v & kIcw4AutoEoi) != 0;
            c.init_step = 0;
            return;
        default:
            c.imr = v;  // OCW1
    }
}

void Pic::catch_up(uint64_t now_ns) {
    if (now_ns < next_tick_ns_) return;
    master.irr |= 0x01;  // one edge pending, however many passed
    // The first tick still to come after now.
    ticks_ = uint64_t(static_cast<unsigned __int128>(now_ns) * kPitInputHz / (kTimerTickClocks * kSec));
    while (timer_tick_ns(ticks_ + 1) <= now_ns) ++ticks_;
    next_tick_ns_ = timer_tick_ns(ticks_ + 1);
    update_attention();
}

void Pic::service_took(uint64_t from_ns, uint64_t to_ns) {
    if (to_ns <= from_ns || !timer_can_interrupt()) return;
    catch_up(from_ns);
    const bool already_pending = (master.irr & 0x01) != 0;
    uint64_t due = 0;
    for (uint64_t k = ticks_ + 1; timer_tick_ns(k) <= to_ns; ++k) ++due;
    catch_up(to_ns);
    // The request register holds one of them (or the one pending before).
    if (due == 0) return;
    owed_ += already_pending ? due : due - 1;
}

int Pic::highest_request(const Chip& c) {
    const uint8_t requests = c.irr & uint8_t(~c.imr);
    for (int level = 0; level < 8; ++level) {
        if (c.isr & (1u << level)) return -1;  // this level or a higher one is in service
        if (requests & (1u << level)) return level;
    }
    return -1;
}

int Pic::pending_vector() const {
    const int level = highest_request(master);
    return level < 0 ? -1 : master.base + level;
}

uint8_t Pic::acknowledge() {
    const int level = highest_request(master);
    if (level < 0) return uint8_t(master.base + 7);  // a spurious interrupt reads as IR7
    master.irr &= uint8_t(~(1u << level));
    if (!master.auto_eoi) master.isr |= uint8_t(1u << level);
    if (level == 0 && owed_ > 0) {
        master.irr |= 0x01;  // the next owed tick, taken after this one's EOI
        --owed_;
    }
    update_attention();
    return uint8_t(master.base + level);
}

bool Pic::timer_can_interrupt() const { return !(master.imr & 0x01) && !(master.isr & 0x01); }

void Pic::update_attention() { attention_ns_ = pending_vector() >= 0 ? 0 : next_tick_ns_; }

}  // namespace pcsim

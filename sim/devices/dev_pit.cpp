// Timer channel 2 (8254-style) and the speaker bits of port 61h. Channel 2 starts
// as the BIOS beep leaves it after POST: mode 3 with a count loaded, so turning
// on gate and speaker sounds a tone at once.
#include "sim/devices/dev_pit.h"

#include "sim/board/machine.h"

namespace pcsim {

namespace {

constexpr uint8_t kCmdChannelShift = 6;
constexpr uint8_t kCmdChannel2 = 2;
constexpr uint8_t kAccessLatch = 0;
constexpr uint8_t kAccessLow = 1;
constexpr uint8_t kAccessHigh = 2;
constexpr uint8_t kAccessLowHigh = 3;
constexpr uint8_t kModeInterruptOnTerminal = 0;
constexpr uint8_t kModeRateGenerator = 2;
constexpr uint8_t kModeSquareWave = 3;
constexpr uint8_t kPort61Writable = 0x0F;      // bits 4-7 are status on read

}  // namespace

Pit::Pit(Machine& m) : m_(m) {
    m.ports().map(kPortPitChannel2, kPortPitCommand, this);
    m.ports().map(kPortSystemB, kPortSystemB, this);
}

uint32_t Pit::in(uint16_t port, int) {
    if (port == kPortSystemB) {
        uint64_t now = m_.clock().now();
        uint8_t v = port61_ & kPort61Writable;
        if ((now / kRefreshToggleNs) & 1) v |= kPortBRefresh;
        if (out2()) v |= kPortBOut2;
        return v;
    }
    if (port == kPortPitChannel2) {
        uint16_t count = latched_ ? latch_ : current_count();
        uint8_t v;
        if (access_ == kAccessLowHigh) {
            v = latch_low_next_ ? uint8_t(count) : uint8_t(count >> 8);
            latch_low_next_ = !latch_low_next_;
            if (latch_low_next_) latched_ = false;  // both bytes of the latch read
        } else {
            v = access_ == kAccessHigh ? uint8_t(count >> 8) : uint8_t(count);
            latched_ = false;
        }
        return v;
    }
    return 0xFF;  // the command register cannot be read; channels 0 and 1 not modelled
}

void Pit::out(uint16_t port, uint32_t value, int) {
    uint8_t v = uint8_t(value);
    if (port == kPortSystemB) {
        uint8_t old = port61_;
        port61_ = v & kPort61Writable;
        speaker_changed(old, port61_);
        return;
    }
    if (port == kPortPitCommand) {
        uint8_t channel = v >> kCmdChannelShift;
        if (channel != kCmdChannel2) return;  // includes the 8254 read-back command
        uint8_t access = (v >> 4) & 3;
        if (access == kAccessLatch) {
            if (!latched_) {
                latch_ = current_count();
                latched_ = true;
                latch_low_next_ = true;
            }
            return;
        }
        access_ = access;
        mode_ = (v >> 1) & 7;
        if (mode_ > 5) mode_ -= 4;  // modes 6 and 7 are aliases of 2 and 3
        low_byte_next_ = true;
        latched_ = false;
        latch_low_next_ = true;
        // A control word stops the counter until a new count is written.
        counting_ = false;
        speaker_changed(port61_, port61_);
        return;
    }
    // Channel 2 count.
    switch (access_) {
        case kAccessLow: divisor_ = v; divisor_loaded(); break;
        case kAccessHigh: divisor_ = uint16_t(v << 8); divisor_loaded(); break;
        default:
            if (low_byte_next_) {
                divisor_ = uint16_t((divisor_ & 0xFF00) | v);
                low_byte_next_ = false;
            } else {
                divisor_ = uint16_t((divisor_ & 0x00FF) | v << 8);
                low_byte_next_ = true;
                divisor_loaded();
            }
            break;
    }
}

void Pit::divisor_loaded() {
    counting_ = true;
    count_start_ = m_.clock().now();
    counted_ns_ = 0;
    speaker_changed(port61_, port61_);
}

// Input clocks counted since the count was loaded: only while the gate is high.
uint64_t Pit::ticks() const {
    uint64_t ns = counted_ns_;
    if (port61_ & kPortBTimerGate) ns += m_.clock().now() - count_start_;
    return ns * kPitInputHz / kSec;
}

uint16_t Pit::current_count() const {
    uint32_t d = divisor();
    if (!counting_) return uint16_t(d);
    bool gate = port61_ & kPortBTimerGate;
    if (mode_ != kModeInterruptOnTerminal && !gate) return uint16_t(d);
    const uint64_t ticks = this->ticks();
    switch (mode_) {
        case kModeInterruptOnTerminal: return uint16_t(d - ticks);  // wraps past zero
        case kModeSquareWave: {
            uint32_t half = d / 2 ? d / 2 : 1;
            return uint16_t(d - 2 * (ticks % half));  // counts by two, twice a period
        }
        default: return uint16_t(d - ticks % d);
    }
}

bool Pit::out2() const {
    uint32_t d = divisor();
    bool gate = port61_ & kPortBTimerGate;
    if (mode_ == kModeInterruptOnTerminal) {
        if (!counting_) return false;  // low from the control word until terminal count
        return ticks() >= d;
    }
    if (!counting_ || !gate) return true;
    uint64_t pos = ticks() % d;
    if (mode_ == kModeSquareWave) return pos < (d + 1) / 2;
    return pos != d - 1;  // rate generator: low for one clock per period
}

void Pit::close_tone() {
    uint64_t now = m_.clock().now();
    uint32_t hz = (kPitInputHz + tone_divisor_ / 2) / tone_divisor_;
    m_.record().tones.push_back(Tone{hz, tone_start_, now - tone_start_});
    sounding_ = false;
}

void Pit::open_tone() {
    sounding_ = true;
    tone_start_ = m_.clock().now();
    tone_divisor_ = divisor();
}

// The speaker sounds while the gate runs the counter, the speaker bit passes its
// output, and the counter produces a periodic wave (modes 2 and 3).
void Pit::speaker_changed(uint8_t old61, uint8_t new61) {
    constexpr uint8_t both = kPortBTimerGate | kPortBSpeakerData;
    const bool rising = !(old61 & kPortBTimerGate) && (new61 & kPortBTimerGate);
    const bool falling = (old61 & kPortBTimerGate) && !(new61 & kPortBTimerGate);
    // Mode 0 counts only while the gate is high and goes on where it stopped; a
    // rising gate reloads the count in the periodic modes.
    if (falling) counted_ns_ += m_.clock().now() - count_start_;
    if (rising) {
        if (mode_ != kModeInterruptOnTerminal) counted_ns_ = 0;
        count_start_ = m_.clock().now();
    }
    bool wave = counting_ && (mode_ == kModeRateGenerator || mode_ == kModeSquareWave);
    bool on = (new61 & both) == both && wave;
    if (sounding_ && (!on || tone_divisor_ != divisor())) close_tone();
    if (on && !sounding_) open_tone();
}

void Pit::flush() {
    if (sounding_) close_tone();
}

}  // namespace pcsim

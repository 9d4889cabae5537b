// Timer channel 2 (8254-style) and the speaker bits of port 61h.
#pragma once
#include <stdint.h>

#include "sim/board/ports.h"

namespace pcsim {

class Machine;

constexpr uint16_t kPortPitChannel2 = 0x42;
constexpr uint16_t kPortPitCommand = 0x43;
constexpr uint16_t kPortSystemB = 0x61;  // speaker gate, refresh toggle, OUT2

constexpr uint32_t kPitInputHz = 1193182;
constexpr uint8_t kPortBTimerGate = 0x01;    // port 61h bit 0: channel 2 gate
constexpr uint8_t kPortBSpeakerData = 0x02;  // port 61h bit 1: speaker enable
constexpr uint8_t kPortBRefresh = 0x10;      // port 61h bit 4: toggles every 15 us
constexpr uint8_t kPortBOut2 = 0x20;         // port 61h bit 5: channel 2 output
constexpr uint64_t kRefreshToggleNs = 15 * 1000;
constexpr uint16_t kPostBeepDivisor = 0x0533;  // about 896 Hz, the BIOS beep

// Timer channel 2 (ports 42h, 43h) and the speaker gate of port 61h; a tone is
// recorded (frequency from the divisor, duration) while gate and speaker are on.
// Channel 2 counts in modes 0, 2 and 3 (others count like mode 2), and only while
// its gate (port 61h bit 0) is high: in mode 0 a low gate holds the count, in the
// periodic modes a rising gate reloads it. Commands for channels 0 and 1 are
// accepted and ignored.
class Pit : public PortDevice {
public:
    explicit Pit(Machine& m);
    uint32_t in(uint16_t port, int size) override;
    void out(uint16_t port, uint32_t value, int size) override;
    void flush();  // closes a tone that is still sounding (end of run)
    uint8_t port61() const { return port61_; }
    uint32_t divisor() const { return divisor_ ? divisor_ : 0x10000; }

private:
    void speaker_changed(uint8_t old61, uint8_t new61);
    void divisor_loaded();
    bool out2() const;
    uint16_t current_count() const;
    uint64_t ticks() const;
    void close_tone();
    void open_tone();
    Machine& m_;
    uint16_t divisor_ = kPostBeepDivisor;
    bool low_byte_next_ = true;
    uint8_t access_ = 3;        // 1 low byte, 2 high byte, 3 low then high
    uint8_t mode_ = 3;
    bool counting_ = true;      // a count has been loaded since the last command
    uint64_t count_start_ = 0;  // when counting last (re)started: gate rising or count load
    uint64_t counted_ns_ = 0;   // time counted before the gate last fell
    bool latched_ = false;
    uint16_t latch_ = 0;
    bool latch_low_next_ = true;
    uint8_t port61_ = 0;
    bool sounding_ = false;
    uint64_t tone_start_ = 0;
    uint32_t tone_divisor_ = 0;
};

}  // namespace pcsim

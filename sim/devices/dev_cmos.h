// CMOS RAM and real-time clock (MC146818-style) at ports 70h/71h.
#pragma once
#include <stdint.h>

#include <utility>
#include <vector>

#include "sim/board/ports.h"

namespace pcsim {

class Machine;

constexpr uint16_t kPortCmosIndex = 0x70;
constexpr uint16_t kPortCmosData = 0x71;

// CMOS registers (index into the 128 bytes of the MC146818-style RTC).
constexpr uint8_t kCmosSeconds = 0x00;
constexpr uint8_t kCmosSecondsAlarm = 0x01;
constexpr uint8_t kCmosMinutes = 0x02;
constexpr uint8_t kCmosMinutesAlarm = 0x03;
constexpr uint8_t kCmosHours = 0x04;
constexpr uint8_t kCmosHoursAlarm = 0x05;
constexpr uint8_t kCmosWeekday = 0x06;  // 1 = Sunday
constexpr uint8_t kCmosDay = 0x07;
constexpr uint8_t kCmosMonth = 0x08;
constexpr uint8_t kCmosYear = 0x09;
constexpr uint8_t kCmosStatusA = 0x0A;
constexpr uint8_t kCmosStatusB = 0x0B;
constexpr uint8_t kCmosStatusC = 0x0C;
constexpr uint8_t kCmosStatusD = 0x0D;
constexpr uint8_t kCmosCentury = 0x32;
constexpr uint8_t kCmosRegisterCount = 128;

constexpr uint8_t kCmosIndexNmiMask = 0x80;  // bit 7 of the byte written to port 70h
constexpr uint8_t kRtcStatusAUip = 0x80;     // update in progress
constexpr uint8_t kRtcStatusADivider = 0x26; // 32.768 kHz time base, 1024 Hz rate
constexpr uint8_t kRtcStatusB24Hour = 0x02;  // 24-hour mode; bit 2 clear = BCD
constexpr uint8_t kRtcStatusDValid = 0x80;   // battery good (valid RAM and time)
// The MC146818 raises UIP 244 us before each once-a-second update cycle and
// keeps it up through the cycle, which takes 1,984 us with a 32.768 kHz time
// base; the time registers are being rewritten meanwhile.
constexpr uint64_t kRtcUipWarningNs = 244'000;
constexpr uint64_t kRtcUpdateCycleNs = 1'984'000;
// Register B enables and register C flags.
constexpr uint8_t kRtcStatusBUpdateEnded = 0x10, kRtcStatusBAlarm = 0x20, kRtcStatusBPeriodic = 0x40;
constexpr uint8_t kRtcStatusCUpdateEnded = 0x10, kRtcStatusCAlarm = 0x20, kRtcStatusCPeriodic = 0x40,
                  kRtcStatusCIrq = 0x80;
constexpr uint8_t kRtcAlarmDontCare = 0xC0;  // an alarm register at C0h-FFh matches any value

// CMOS RAM and real-time clock at ports 70h/71h: 128 registers; seconds, minutes,
// hours, weekday, day, month, year and century (BCD) from the simulated clock
// and the board's start time; the NMI mask bit of port 70h tracked.
//
// Each second's update cycle starts on the second and lasts kRtcUpdateCycleNs;
// update in progress (register 0Ah bit 7) rises kRtcUipWarningNs before it and
// falls at its end (it never falls on a board whose RTC is stuck). During the
// cycle the registers read as in-between values: the seconds already new, the
// minutes and everything above still old, as before the carry has propagated.
// Register 0Ch reports, since it was last read, update-ended (at each cycle's
// end), periodic (at the rate of register 0Ah's low bits) and alarm (a cycle
// that ended on the time in registers 01h, 03h, 05h) with the IRQ flag for the
// ones register 0Bh enables; reading it clears them.
//
// Port 70h is write-only on most chipsets: a read returns FFh unless the board
// says its index register reads back (rtc.index_readable), in which case it
// returns the last byte written, NMI bit included.
//
// Writing a clock register sets the clock: the other fields keep counting from
// the new time. Writes with the SET bit of register B are not modelled (the
// clock keeps running).
class CmosRtc : public PortDevice {
public:
    explicit CmosRtc(Machine& m);
    uint32_t in(uint16_t port, int size) override;
    void out(uint16_t port, uint32_t value, int size) override;
    bool nmi_masked() const { return nmi_masked_; }
    uint8_t index() const { return index_; }
    uint8_t reg(uint8_t i) const { return regs_[i & 0x7F]; }
    void set_reg(uint8_t i, uint8_t v) { regs_[i & 0x7F] = v; }
    // The registers as the board started with them (for "registers changed").
    uint8_t initial_reg(uint8_t i) const { return initial_[i & 0x7F]; }
    uint64_t register_reads(uint8_t i) const { return reads_[i & 0x7F]; }
    // Registers written during the run (index, value), in order.
    const std::vector<std::pair<uint8_t, uint8_t>>& writes() const { return writes_; }
    // Seconds since 1970-01-01 00:00:00 that the clock shows now.
    int64_t clock_seconds() const;
    // A register as the BIOS reads and writes it: without port cycles, leaving
    // the index register and the NMI mask alone.
    uint8_t read_register(uint8_t i);
    void write_register(uint8_t i, uint8_t v);
    bool update_in_progress() const;
    // Within an update cycle (the registers are being rewritten).
    bool updating() const;

private:
    void refresh_time();
    uint8_t status_c();
    uint64_t c_read_at_ = 0;  // when register C was last read
    void set_time_field(uint8_t index, uint8_t value);
    Machine& m_;
    uint8_t regs_[kCmosRegisterCount] = {};
    uint8_t initial_[kCmosRegisterCount] = {};
    uint64_t reads_[kCmosRegisterCount] = {};
    std::vector<std::pair<uint8_t, uint8_t>> writes_;
    int64_t start_seconds_ = 0;  // clock value at simulated time 0
    uint8_t index_ = 0;
    uint8_t last_index_byte_ = 0;
    bool nmi_masked_ = false;
};

}  // namespace pcsim

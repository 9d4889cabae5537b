// The BIOS's system vectors: equipment and memory size (INT 11h, 12h), the tick
// count, clock and date (INT 1Ah: the count the timer interrupt keeps, time and
// date from the real-time clock), print screen (INT 05h), the timer and keyboard
// interrupt handlers, run by IRQ 0 or as a program calls or chains to them (INT
// 08h counts a tick, calls INT 1Ch through the vector table and sends the EOI;
// INT 09h takes the keyboard's byte), and
// the default handler that a PC's BIOS puts behind every other vector it fills:
// the call is recorded and returns, as the BIOS's dummy handler does.
#include "sim/firmware/bios.h"

#include "sim/board/bus_text.h"
#include "sim/board/devices.h"
#include "sim/board/machine.h"

namespace pcsim {

namespace {

constexpr uint8_t kIntPrintScreen = 0x05, kIntTimer = 0x08, kIntKeyboardIrq = 0x09, kIntEquipment = 0x11,
                  kIntMemorySize = 0x12, kIntBootstrap = 0x19, kIntClock = 0x1A, kIntUserTick = 0x1C;
// Vectors 1Dh-1Fh point at tables (video parameters, diskette parameters, the
// upper half of the font), not at code.
constexpr uint8_t kLastCodeVector = 0x1C;
constexpr uint8_t kSlaveIrqFirst = 0x70, kSlaveIrqLast = 0x77;

// INT 1Ah functions.
constexpr uint8_t kClkReadTicks = 0x00, kClkSetTicks = 0x01, kClkReadTime = 0x02, kClkSetTime = 0x03,
                  kClkReadDate = 0x04, kClkSetDate = 0x05;
constexpr uint8_t kRtcStatusBDaylight = 0x01;
constexpr uint8_t kPicNonSpecificEoi = 0x20;

// The timer's 1,193,182 Hz divided by 65,536: ticks in a day.
constexpr uint64_t kTickNumerator = 1193182, kTickDenominator = 65536;
constexpr uint32_t kTicksPerDay = 0x1800B0;

// A default handler called this many times in a row from the same place is an
// exception that the BIOS's IRET sends back to its faulting instruction: a PC
// hangs there.
constexpr uint32_t kRepeatLimit = 1000;

}  // namespace

void BiosServices::install_system_vectors() {
    m_.set_service(kIntEquipment, [this](Regs& r) {
        r.ax = uint16_t(*bda_byte(bda::kEquipment) | *bda_byte(bda::kEquipment + 1) << 8);
    });
    m_.set_service(kIntMemorySize, [this](Regs& r) {
        r.ax = uint16_t(*bda_byte(bda::kMemoryKb) | *bda_byte(bda::kMemoryKb + 1) << 8);
    });
    m_.set_service(kIntClock, [this](Regs& r) { int1a(r); });
    // No printer: the status byte says the last print screen ended with an error.
    m_.set_service(kIntPrintScreen, [this](Regs&) { *bda_byte(bda::kPrintScreenStatus) = 0xFF; });
    // IRQ 0, or a program calling or chaining to it: one tick more (at
    // 1800B0h ticks, midnight: back to 0 and the flag set), the user's tick hook,
    // and the end of the interrupt at the controller.
    m_.set_service(kIntTimer, [this](Regs& r) {
        count_tick();
        Regs chained = r;
        m_.interrupt(kIntUserTick, chained);
        m_.ports().out8(kPortPicMasterCommand, kPicNonSpecificEoi);
    });
    m_.set_service(kIntUserTick, [](Regs&) {});
    m_.set_service(kIntKeyboardIrq, [this](Regs&) { m_.devices().kbc.bios_irq1(); });
    m_.set_service(kIntBootstrap, [](Regs&) { end_run(EndKind::Reset, 0, "INT 19h: bootstrap loader called"); });
    auto fill = [this](uint8_t v) {
        if (!m_.has_service(v)) m_.set_service(v, [this, v](Regs& r) { default_handler(v, r); });
    };
    for (unsigned v = 0; v <= kLastCodeVector; ++v) fill(uint8_t(v));
    for (unsigned v = kSlaveIrqFirst; v <= kSlaveIrqLast; ++v) fill(uint8_t(v));
}

void BiosServices::default_handler(uint8_t vector, const Regs&) {
    const Machine::Caller c = m_.service_caller();
    const std::string from = hex(c.cs, 4) + ":" + hex(c.ip, 4) + "h";
    if (unserved_calls_[vector]++ == 0)
        m_.record().notes.push_back("INT " + hex(vector, 2) + "h from " + from +
                                    ": the BIOS's default handler, which only returns");
    const uint32_t at = uint32_t(vector) << 24 ^ (uint32_t(c.cs) << 4) + c.ip;
    repeats_ = at == repeat_at_ ? repeats_ + 1 : 1;
    repeat_at_ = at;
    if (repeats_ >= kRepeatLimit)
        m_.fault("INT " + hex(vector, 2) + "h raised again and again at " + from +
                 ": the BIOS's default handler returns to the instruction that raised it, where a PC hangs");
}

// POST sets the count from the real-time clock's time of day; from then on the
// timer interrupt counts.
void BiosServices::set_ticks_from_clock() {
    const CmosRtc& rtc = m_.devices().cmos;
    const uint64_t ns_of_day = uint64_t(rtc.clock_seconds() % 86400) * kSec + m_.clock().now() % kSec;
    const uint32_t ticks =
        uint32_t(static_cast<unsigned __int128>(ns_of_day) * kTickNumerator / (kTickDenominator * kSec)) % kTicksPerDay;
    uint8_t* t = bda_byte(bda::kTicks);
    for (int i = 0; i < 4; ++i) t[i] = uint8_t(ticks >> (8 * i));
}

void BiosServices::count_tick() {
    uint8_t* t = bda_byte(bda::kTicks);
    uint32_t ticks = uint32_t(t[0] | t[1] << 8 | t[2] << 16 | uint32_t(t[3]) << 24) + 1;
    if (ticks >= kTicksPerDay) {
        ticks = 0;
        *bda_byte(bda::kMidnight) = 1;
    }
    for (int i = 0; i < 4; ++i) t[i] = uint8_t(ticks >> (8 * i));
}

void BiosServices::int1a(Regs& r) {
    CmosRtc& rtc = m_.devices().cmos;
    switch (r.ah) {
        case kClkReadTicks: {
            const uint8_t* t = bda_byte(bda::kTicks);
            r.dx = uint16_t(t[0] | t[1] << 8);
            r.cx = uint16_t(t[2] | t[3] << 8);
            r.al = *bda_byte(bda::kMidnight);
            *bda_byte(bda::kMidnight) = 0;
            return;
        }
        case kClkReadTime:
            r.ch = rtc.read_register(kCmosHours);
            r.cl = rtc.read_register(kCmosMinutes);
            r.dh = rtc.read_register(kCmosSeconds);
            r.dl = rtc.read_register(kCmosStatusB) & kRtcStatusBDaylight;
            r.eflags &= ~FLAG_CF;
            return;
        case kClkReadDate:
            r.ch = rtc.read_register(kCmosCentury);
            r.cl = rtc.read_register(kCmosYear);
            r.dh = rtc.read_register(kCmosMonth);
            r.dl = rtc.read_register(kCmosDay);
            r.eflags &= ~FLAG_CF;
            return;
        case kClkSetTime:
            rtc.write_register(kCmosHours, r.ch);
            rtc.write_register(kCmosMinutes, r.cl);
            rtc.write_register(kCmosSeconds, r.dh);
            r.eflags &= ~FLAG_CF;
            return;
        case kClkSetDate:
            rtc.write_register(kCmosCentury, r.ch);
            rtc.write_register(kCmosYear, r.cl);
            rtc.write_register(kCmosMonth, r.dh);
            rtc.write_register(kCmosDay, r.dl);
            r.eflags &= ~FLAG_CF;
            return;
        case kClkSetTicks: {
            uint8_t* t = bda_byte(bda::kTicks);
            t[0] = uint8_t(r.dx);
            t[1] = uint8_t(r.dx >> 8);
            t[2] = uint8_t(r.cx);
            t[3] = uint8_t(r.cx >> 8);
            *bda_byte(bda::kMidnight) = 0;
            return;
        }
        default:
            m_.note_unsupported(kIntClock, r);
            r.eflags |= FLAG_CF;
            return;
    }
}

}  // namespace pcsim

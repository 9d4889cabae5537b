// CMOS RAM and real-time clock (MC146818-style) at ports 70h/71h.
#include "sim/devices/dev_cmos.h"

#include <algorithm>

#include "sim/board/machine.h"

namespace pcsim {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (months and days may run
// over; the count follows them).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct CivilTime {
    int64_t year;
    int month, day, hour, minute, second, weekday;  // weekday 1 = Sunday
};

CivilTime civil_from_seconds(int64_t t) {
    int64_t days = t >= 0 ? t / kSecondsPerDay : (t - kSecondsPerDay + 1) / kSecondsPerDay;
    int64_t secs = t - days * kSecondsPerDay;
    CivilTime c;
    c.hour = int(secs / 3600);
    c.minute = int(secs / 60 % 60);
    c.second = int(secs % 60);
    c.weekday = int(((days % 7) + 7 + 4) % 7) + 1;  // 1970-01-01 was a Thursday
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    c.day = int(doy - (153 * mp + 2) / 5 + 1);
    c.month = int(mp < 10 ? mp + 3 : mp - 9);
    c.year = yoe + era * 400 + (c.month <= 2);
    return c;
}

int64_t seconds_from_civil(const CivilTime& c) {
    return days_from_civil(c.year, c.month, c.day) * kSecondsPerDay + c.hour * 3600 + c.minute * 60 + c.second;
}

uint8_t to_bcd(int v) { return uint8_t((v / 10) << 4 | (v % 10)); }
int from_bcd(uint8_t v) { return (v >> 4) * 10 + (v & 0x0F); }

constexpr uint8_t kStatusBBinary = 0x04;
constexpr uint8_t kHourPm = 0x80;  // 12-hour mode

}  // namespace

CmosRtc::CmosRtc(Machine& m) : m_(m) {
    m.ports().map(kPortCmosIndex, kPortCmosData, this);
    const RtcConfig& rtc = m.board().rtc;
    start_seconds_ = seconds_from_civil(CivilTime{rtc.year, rtc.month, rtc.day, rtc.hour, rtc.minute, rtc.second, 0});
    regs_[kCmosStatusA] = kRtcStatusADivider;
    regs_[kCmosStatusB] = kRtcStatusB24Hour;
    regs_[kCmosStatusD] = kRtcStatusDValid;
    refresh_time();
    for (int i = 0; i < kCmosRegisterCount; ++i) initial_[i] = regs_[i];
}

int64_t CmosRtc::clock_seconds() const { return start_seconds_ + int64_t(m_.clock().now() / kSec); }

// The first update cycle comes at the end of the board's first second.
bool CmosRtc::updating() const {
    const uint64_t now = m_.clock().now();
    return now >= kSec && now % kSec < kRtcUpdateCycleNs;
}

bool CmosRtc::update_in_progress() const {
    if (m_.board().rtc.update_flag_stuck) return true;
    return updating() || m_.clock().now() % kSec >= kSec - kRtcUipWarningNs;
}

void CmosRtc::refresh_time() {
    CivilTime c = civil_from_seconds(clock_seconds());
    // Mid-cycle: only the seconds have their new value yet.
    if (updating()) {
        const int second = c.second;
        c = civil_from_seconds(clock_seconds() - 1);
        c.second = second;
    }
    bool binary = regs_[kCmosStatusB] & kStatusBBinary;
    auto enc = [binary](int v) { return binary ? uint8_t(v) : to_bcd(v); };
    regs_[kCmosSeconds] = enc(c.second);
    regs_[kCmosMinutes] = enc(c.minute);
    if (regs_[kCmosStatusB] & kRtcStatusB24Hour) {
        regs_[kCmosHours] = enc(c.hour);
    } else {
        int h12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
        regs_[kCmosHours] = uint8_t(enc(h12) | (c.hour >= 12 ? kHourPm : 0));
    }
    regs_[kCmosWeekday] = enc(c.weekday);
    regs_[kCmosDay] = enc(c.day);
    regs_[kCmosMonth] = enc(c.month);
    regs_[kCmosYear] = enc(int(c.year % 100));
    regs_[kCmosCentury] = enc(int(c.year / 100 % 100));
    regs_[kCmosStatusA] = uint8_t((regs_[kCmosStatusA] & ~kRtcStatusAUip) | (update_in_progress() ? kRtcStatusAUip : 0));
}

void CmosRtc::set_time_field(uint8_t index, uint8_t value) {
    bool binary = regs_[kCmosStatusB] & kStatusBBinary;
    auto dec = [binary](uint8_t v) { return binary ? int(v) : from_bcd(v); };
    CivilTime c = civil_from_seconds(clock_seconds());
    switch (index) {
        case kCmosSeconds: c.second = dec(value); break;
        case kCmosMinutes: c.minute = dec(value); break;
        case kCmosHours:
            if (regs_[kCmosStatusB] & kRtcStatusB24Hour) {
                c.hour = dec(value);
            } else {
                int h = dec(uint8_t(value & ~kHourPm)) % 12;
                c.hour = h + (value & kHourPm ? 12 : 0);
            }
            break;
        case kCmosDay: c.day = dec(value); break;
        case kCmosMonth: c.month = dec(value); break;
        case kCmosYear: c.year = c.year / 100 * 100 + dec(value); break;
        case kCmosCentury: c.year = dec(value) * 100 + c.year % 100; break;
        default: return;  // the weekday is kept by the chip but derived here
    }
    start_seconds_ = seconds_from_civil(c) - int64_t(m_.clock().now() / kSec);
}

// The flags of register C for what happened since it was last read; reading
// clears them.
uint8_t CmosRtc::status_c() {
    const uint64_t now = m_.clock().now(), last = c_read_at_;
    c_read_at_ = now;
    uint8_t flags = 0;
    // Update cycles that ended by t: the n-th (n >= 1) ends at n s + the cycle.
    auto ends_before = [](uint64_t t) { return t < kRtcUpdateCycleNs ? 0 : (t - kRtcUpdateCycleNs) / kSec; };
    const uint64_t first_end = ends_before(last), end_count = ends_before(now) - first_end;
    if (end_count > 0 && !m_.board().rtc.update_flag_stuck) flags |= kRtcStatusCUpdateEnded;
    // Periodic interrupts at 32,768 Hz >> (rate - 1) (rates 1 and 2: 256 and 128 Hz).
    const uint8_t rate = regs_[kCmosStatusA] & 0x0F;
    if (rate) {
        const uint64_t shift = rate <= 2 ? rate + 6 : rate - 1;
        const uint64_t period_ns = (uint64_t(1) << shift) * kSec / 32768;
        if (now / period_ns > last / period_ns) flags |= kRtcStatusCPeriodic;
    }
    // An alarm: an update cycle that ended on the alarm time (a day at most is
    // looked through; the pattern repeats within one).
    const bool binary = regs_[kCmosStatusB] & kStatusBBinary;
    auto enc = [binary](int v) { return binary ? uint8_t(v) : to_bcd(v); };
    auto matches = [&](uint8_t alarm, int value) { return alarm >= kRtcAlarmDontCare || alarm == enc(value); };
    for (uint64_t k = 0; k < std::min<uint64_t>(end_count, 86400); ++k) {
        const CivilTime t = civil_from_seconds(start_seconds_ + int64_t(first_end + 1 + k));
        if (matches(regs_[kCmosSecondsAlarm], t.second) && matches(regs_[kCmosMinutesAlarm], t.minute) &&
            matches(regs_[kCmosHoursAlarm], t.hour)) {
            flags |= kRtcStatusCAlarm;
            break;
        }
    }
    const uint8_t enabled = regs_[kCmosStatusB] & (kRtcStatusBUpdateEnded | kRtcStatusBAlarm | kRtcStatusBPeriodic);
    if (flags & enabled) flags |= kRtcStatusCIrq;
    return flags;
}

uint8_t CmosRtc::read_register(uint8_t i) {
    refresh_time();
    return regs_[i & 0x7F];
}

void CmosRtc::write_register(uint8_t i, uint8_t v) {
    const uint8_t saved = index_;
    index_ = i & 0x7F;
    out(kPortCmosData, v, 1);
    index_ = saved;
}

uint32_t CmosRtc::in(uint16_t port, int) {
    if (port == kPortCmosIndex) return m_.board().rtc.index_readable ? last_index_byte_ : 0xFF;
    ++reads_[index_];
    refresh_time();
    if (index_ == kCmosStatusC) return status_c();
    return regs_[index_];
}

void CmosRtc::out(uint16_t port, uint32_t value, int) {
    uint8_t v = uint8_t(value);
    if (port == kPortCmosIndex) {
        last_index_byte_ = v;
        nmi_masked_ = v & kCmosIndexNmiMask;
        index_ = v & 0x7F;
        return;
    }
    writes_.emplace_back(index_, v);
    switch (index_) {
        case kCmosSeconds: case kCmosMinutes: case kCmosHours: case kCmosDay:
        case kCmosMonth: case kCmosYear: case kCmosCentury:
            set_time_field(index_, v);
            refresh_time();
            break;
        case kCmosStatusA:  // UIP is read-only
            regs_[kCmosStatusA] = uint8_t((v & ~kRtcStatusAUip) | (regs_[kCmosStatusA] & kRtcStatusAUip));
            break;
        case kCmosStatusC: case kCmosStatusD:  // read-only
            break;
        case kCmosStatusB:
            regs_[kCmosStatusB] = v;
            refresh_time();
            break;
        default: regs_[index_] = v; break;
    }
}

}  // namespace pcsim

// The diskette drive's mechanics on the simulated clock.
//
// The figures:
// - Spindle: 300 rpm (200 ms a turn) on 3.5" drives and on 360 KB 5.25" drives,
//   360 rpm (166.7 ms) on 1.2 MB 5.25" drives.
// - Data rate: 500 kbit/s for the high-density formats (1.44 MB, 1.2 MB), 250 kbit/s
//   for 720 KB and 360 KB; a 512-byte sector is 4096 bits, 8.192 ms or 16.384 ms.
// - The diskette parameter table (the one INT 1Eh points at) of an AT-class
//   BIOS for a 1.44 MB drive: DF 02 25 02 12 1B FF 6C F6 0F 08. Its first byte, DFh, gives the
//   controller step rate Dh, 6 ms a step at 250 kbit/s (Fh = 2 ms, Eh = 4 ms, ...);
//   the controller's step-rate clock follows the data rate, so Dh is 3 ms at
//   500 kbit/s. Byte 2, 25h: the motor is turned off 37 timer ticks (2.03 s) after
//   an operation. Byte 9, 0Fh: 15 ms head settle. Byte 10, 08h: the BIOS waits
//   8/8 s for the motor to reach speed.
//
// Rotational position: the diskette turns at a constant speed from the moment the
// motor is at speed, so the sector under the head at any simulated time follows
// from the clock. Sector n (1-based) of a track begins (n-1)/spt of a turn after
// the index hole; its data takes the data-rate time, the rest of its slot is its
// header and the gaps. A transfer waits for its first sector to come round, which
// makes the outcome deterministic and keeps what a PC shows: a whole track read at
// once costs about one turn, while single-sector calls that miss the next sector
// wait nearly a full turn each.
#include "sim/disks/diskette_drive.h"

#include "sim/board/clock.h"

namespace pcsim {

namespace {

constexpr uint64_t kTurn300 = 60 * kSec / 300, kTurn360 = 60 * kSec / 360;
constexpr uint64_t kSectorBits = 512 * 8;
constexpr uint64_t kHighDensityBitNs = kSec / 500000, kDoubleDensityBitNs = kSec / 250000;
constexpr uint64_t kStepHighDensity = 3 * kMs, kStepDoubleDensity = 6 * kMs;
constexpr uint64_t kHeadSettle = 15 * kMs;
constexpr uint64_t kMotorStart = 8 * kSec / 8;
// 37 ticks of the 18.2 Hz timer (65536 / 1193182 Hz = 54.925 ms each).
constexpr uint64_t kMotorOffDelay = 37ull * 65536 * kSec / 1193182;

}  // namespace

DisketteTiming diskette_timing(uint8_t sectors_per_track) {
    DisketteTiming t;
    t.settle_ns = kHeadSettle;
    t.motor_start_ns = kMotorStart;
    t.motor_off_ns = kMotorOffDelay;
    const bool high_density = sectors_per_track >= 15;
    t.revolution_ns = sectors_per_track == 15 ? kTurn360 : kTurn300;
    t.sector_data_ns = kSectorBits * (high_density ? kHighDensityBitNs : kDoubleDensityBitNs);
    t.step_ns = high_density ? kStepHighDensity : kStepDoubleDensity;
    return t;
}

uint64_t DisketteDrive::reach(uint64_t now, const DisketteTiming& t, uint16_t cylinder) {
    uint64_t at = now;
    if (!motor_ever_on_ || at >= motor_off_at_) {
        at += t.motor_start_ns;
        index_at_ = at;
        motor_ever_on_ = true;
    }
    uint32_t steps = 0;
    if (recalibrate_) {
        steps += cylinder_;  // back to the track-0 sensor
        cylinder_ = 0;
        recalibrate_ = false;
    }
    steps += cylinder > cylinder_ ? cylinder - cylinder_ : cylinder_ - cylinder;
    cylinder_ = cylinder;
    if (steps) at += steps * t.step_ns + t.settle_ns;
    return at;
}

uint64_t DisketteDrive::transfer_ns(uint64_t now, uint8_t sectors_per_track, uint16_t cylinder, uint8_t sector,
                                    uint8_t count) {
    const DisketteTiming t = diskette_timing(sectors_per_track);
    uint64_t at = reach(now, t, cylinder);
    const uint64_t start = t.revolution_ns * (sector - 1u) / sectors_per_track;
    const uint64_t angle = (at - index_at_) % t.revolution_ns;
    at += (start + t.revolution_ns - angle) % t.revolution_ns;
    const uint64_t last = t.revolution_ns * (sector - 1u + count - 1u) / sectors_per_track;
    at += last - start + t.sector_data_ns;
    motor_off_at_ = at + t.motor_off_ns;
    return at - now;
}

uint64_t DisketteDrive::failure_ns(uint64_t now, uint8_t sectors_per_track, uint16_t cylinder) {
    const DisketteTiming t = diskette_timing(sectors_per_track);
    uint64_t at = reach(now, t, cylinder) + 2 * t.revolution_ns;
    motor_off_at_ = at + t.motor_off_ns;
    return at - now;
}

}  // namespace pcsim

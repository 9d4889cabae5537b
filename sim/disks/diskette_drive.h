// sim/disks/: the drives. The diskette drive's mechanics; it uses only the clock
// of sim/board/.
//
// The mechanics of the diskette drive behind drive A:, for the time its transfers
// take on the simulated clock: the spindle motor (started when it was off, turned
// off by the BIOS a while after the last operation), the head's cylinder (stepped
// one cylinder at a time, then settled), the angle of the spinning diskette under
// the head, and the transfer of each sector at the drive's data rate.
#pragma once
#include <stdint.h>

namespace pcsim {

// What a drive of one format does, from the drive and controller figures.
struct DisketteTiming {
    uint64_t revolution_ns = 0;   // one turn of the spindle
    uint64_t sector_data_ns = 0;  // 512 bytes at the data rate
    uint64_t step_ns = 0;         // one cylinder
    uint64_t settle_ns = 0;       // head settle after the last step
    uint64_t motor_start_ns = 0;  // from motor on to reading speed
    uint64_t motor_off_ns = 0;    // the BIOS turns the motor off this long after an operation
};

// The timing of a drive with this many sectors a track (18: 3.5" 1.44 MB, 15: 5.25"
// 1.2 MB, 9: 720 KB and 360 KB).
DisketteTiming diskette_timing(uint8_t sectors_per_track);

class DisketteDrive {
public:
    // The time, from `now`, that a transfer of `count` sectors from `sector` (1-based)
    // on one track takes: motor start when it was off, seek, the wait for the first
    // sector to come under the head, the sectors. Moves the head and keeps the motor
    // running from then on.
    uint64_t transfer_ns(uint64_t now, uint8_t sectors_per_track, uint16_t cylinder, uint8_t sector, uint8_t count);
    // The time a failing operation takes before the controller gives up: the motor,
    // the seek and two revolutions (the controller reports a sector it cannot find
    // after the index hole has passed twice).
    uint64_t failure_ns(uint64_t now, uint8_t sectors_per_track, uint16_t cylinder);
    // A controller reset: the BIOS recalibrates the drive (steps to cylinder 0)
    // before its next seek.
    void reset() { recalibrate_ = true; }

private:
    // Motor and seek up to the track; returns the time the head is settled on it.
    uint64_t reach(uint64_t now, const DisketteTiming& t, uint16_t cylinder);
    bool motor_ever_on_ = false;
    uint64_t motor_off_at_ = 0;  // the motor stops at this time
    uint64_t index_at_ = 0;      // a time at which the index hole passed the head
    uint16_t cylinder_ = 0;      // POST leaves the head on cylinder 0
    bool recalibrate_ = false;
};

}  // namespace pcsim

// The BIOS diskette service (INT 13h) for the first sector of a diskette, called
// through one request record.
#pragma once
#include <stdint.h>

#include "target/seam.h"

namespace diskseed {

constexpr uint16_t kSectorBytes = 512;

enum DiskFunction : uint8_t {
    kDiskReset = 0x00,
    kDiskRead = 0x02,
    kDiskWrite = 0x03,
    kDiskVerify = 0x04,
};

// The record handed to the disk service: every access of this program is one
// sector at cylinder 0, head 0, sector 1.
struct DiskRequest {
    uint16_t drive;     // 0 for A:, 1 for B:
    uint16_t head;
    uint16_t cylinder;
    uint16_t sector;
    uint16_t count;
    FarPtr buffer;
};

// A request for the first sector of the drive into (or from) buffer.
DiskRequest first_sector_request(uint16_t drive, uint8_t* buffer);

// Calls the disk service; returns the status it reports in AH (0 is success).
// Reset uses only the drive number.
uint8_t disk_service(DiskFunction function, const DiskRequest& request);

// A 512-byte sector buffer that the diskette controller's DMA can reach: the DMA
// channel cannot cross a 64 KB physical page, and the BIOS refuses such a buffer
// (status 09h), so the sector is placed in the half of a 1 KB area that does not
// cross one.
struct SectorBuffer {
    uint8_t area[2 * kSectorBytes];
};
uint8_t* dma_safe(SectorBuffer& b);

}  // namespace diskseed

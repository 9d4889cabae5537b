// The request record and the INT 13h call behind it.
#include "diskseed/diskette.h"

namespace diskseed {

namespace {
constexpr uint8_t kDiskInterrupt = 0x13;
constexpr uint32_t kDmaPage = 0x10000;
}  // namespace

DiskRequest first_sector_request(uint16_t drive, uint8_t* buffer) {
    return DiskRequest{drive, 0, 0, 1, 1, far_of(buffer)};
}

uint8_t disk_service(DiskFunction function, const DiskRequest& q) {
    Regs r{};
    r.ah = function;
    r.dl = uint8_t(q.drive);
    if (function != kDiskReset) {
        r.al = uint8_t(q.count);
        r.ch = uint8_t(q.cylinder);
        r.cl = uint8_t((q.sector & 0x3F) | ((q.cylinder >> 2) & 0xC0));
        r.dh = uint8_t(q.head);
        r.es = q.buffer.segment;
        r.bx = q.buffer.offset;
    }
    soft_int(kDiskInterrupt, r);
    // A BIOS reports failure with CF and the status in AH; one that sets CF with a
    // zero status still failed.
    if (r.eflags & FLAG_CF) return r.ah ? r.ah : 0xFF;
    return r.ah;
}

uint8_t* dma_safe(SectorBuffer& b) {
    uint32_t start = flat_of(b.area);
    uint32_t end = start + kSectorBytes - 1;
    if (start / kDmaPage == end / kDmaPage) return b.area;
    // The page boundary lies inside the first half: the sector starts on it.
    return b.area + (end / kDmaPage * kDmaPage - start);
}

}  // namespace diskseed

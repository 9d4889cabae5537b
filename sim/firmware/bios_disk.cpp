// The diskette service (INT 13h) on the board's image file behind drive A:: reset,
// status, read, write and verify by cylinder, head and sector, with the geometry
// taken from the image's size. Writes go straight back to the image file. Faults
// injected by the board fail every call from the n-th on with the board's status.
// Transfers take the drive's time on the simulated clock (sim/disks/diskette_drive.h):
// motor start, seek, the wait for the sector, the sectors; a sector the
// controller cannot find costs it two revolutions of searching.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "sim/firmware/bios.h"
#include "sim/board/machine.h"

namespace pcsim {

namespace {

constexpr uint8_t kIntDiskette = 0x13;
constexpr uint8_t kDskReset = 0x00, kDskStatus = 0x01, kDskRead = 0x02, kDskWrite = 0x03, kDskVerify = 0x04;

// Status codes (AH).
constexpr uint8_t kStOk = 0x00, kStBadCommand = 0x01, kStWriteProtected = 0x03, kStSectorNotFound = 0x04,
                  kStDmaBoundary = 0x09, kStMediaUnknown = 0x0C, kStTimeout = 0x80;

constexpr uint8_t kDriveA = 0x00;
constexpr uint32_t kSectorBytes = 512;
constexpr uint32_t kDmaPage = 0x10000;  // the DMA controller cannot cross a 64 KB page

struct StandardFormat {
    uint64_t bytes;
    DisketteGeometry geometry;
};
constexpr StandardFormat kFormats[] = {
    {1474560, {80, 2, 18}},  // 1.44 MB
    {1228800, {80, 2, 15}},  // 1.2 MB
    {737280, {80, 2, 9}},    // 720 KB
    {368640, {40, 2, 9}},    // 360 KB
};

}  // namespace

DisketteGeometry diskette_geometry(uint64_t image_bytes) {
    for (const auto& f : kFormats)
        if (f.bytes == image_bytes) return f.geometry;
    return {};
}

void BiosServices::int13(Regs& r) {
    // What was asked, before the registers take the results.
    const DisketteRequest asked{r.ah, r.dl, uint16_t(r.ch | (r.cl & 0xC0) << 2), r.dh, uint8_t(r.cl & 0x3F), r.al,
                                r.es * 16u + r.bx, 0};
    auto done = [&](uint8_t status, uint8_t count) {
        RunRecord& record = m_.record();
        if (record.diskette_requests.size() < RunRecord::kMaxRecordedDisketteRequests) {
            record.diskette_requests.push_back(asked);
            record.diskette_requests.back().status = status;
        }
        ++record.diskette_request_count;
        *bda_byte(bda::kDisketteStatus) = status;
        r.ah = status;
        r.al = count;
        if (status == kStOk)
            r.eflags &= ~FLAG_CF;
        else
            r.eflags |= FLAG_CF;
    };
    if (r.ah == kDskStatus) {
        r.al = *bda_byte(bda::kDisketteStatus);
        r.ah = kStOk;
        r.eflags &= ~FLAG_CF;
        return;
    }
    if (r.ah != kDskReset && r.ah != kDskRead && r.ah != kDskWrite && r.ah != kDskVerify) {
        m_.note_unsupported(kIntDiskette, r);
        return done(kStBadCommand, 0);
    }
    const Board& b = m_.board();
    // No drive, or no diskette in it, times out as a real drive does.
    if (r.dl != kDriveA || b.diskette_image.empty()) return done(kStTimeout, 0);

    ++diskette_calls_;
    const FaultConfig& f = b.faults;
    bool fault = false;
    if (f.diskette_fault_from_call > 0 && diskette_calls_ >= f.diskette_fault_from_call &&
        (f.diskette_fault_count == 0 || diskette_calls_ < f.diskette_fault_from_call + f.diskette_fault_count))
        fault = true;

    std::error_code ec;
    uint64_t size = std::filesystem::file_size(b.diskette_image, ec);
    DisketteGeometry g = ec ? DisketteGeometry{} : diskette_geometry(size);
    uint16_t cylinder = uint16_t(r.ch | (r.cl & 0xC0) << 2);
    if (fault) {
        // The drive tried: motor, seek, two turns looking for the sector.
        if (r.ah != kDskReset && g.cylinders)
            m_.clock().advance(drive_.failure_ns(m_.clock().now(), g.sectors,
                                                 cylinder < g.cylinders ? cylinder : uint16_t(g.cylinders - 1)));
        return done(uint8_t(f.diskette_fault_status), 0);
    }
    if (ec) return done(kStTimeout, 0);
    if (!g.cylinders) return done(kStMediaUnknown, 0);
    if (r.ah == kDskReset) {
        drive_.reset();
        return done(kStOk, 0);
    }

    uint8_t count = r.al;
    uint8_t sector = r.cl & 0x3F, head = r.dh;
    if (count == 0) return done(kStBadCommand, 0);
    if (cylinder >= g.cylinders || head >= g.heads || sector == 0 || sector > g.sectors) {
        if (head < g.heads)
            m_.clock().advance(drive_.failure_ns(m_.clock().now(), g.sectors,
                                                 cylinder < g.cylinders ? cylinder : uint16_t(g.cylinders - 1)));
        return done(kStSectorNotFound, 0);
    }
    uint32_t buffer = r.es * 16u + r.bx;
    if (r.ah != kDskVerify && buffer / kDmaPage != (buffer + uint32_t(count) * kSectorBytes - 1) / kDmaPage)
        return done(kStDmaBoundary, 0);
    // The transfer runs to the end of the track on this head; sectors past it are
    // not found.
    uint8_t possible = uint8_t(g.sectors - sector + 1);
    uint8_t moved = count > possible ? possible : count;
    uint32_t lba = (uint32_t(cylinder) * g.heads + head) * g.sectors + (sector - 1u);
    std::vector<uint8_t> data(size_t(moved) * kSectorBytes);
    // The transfer's time passes first: a run that ends in it has not moved the data.
    m_.clock().advance(drive_.transfer_ns(m_.clock().now(), g.sectors, cylinder, sector, moved));

    if (r.ah == kDskRead || r.ah == kDskVerify) {
        std::ifstream in(b.diskette_image, std::ios::binary);
        in.seekg(std::streamoff(lba) * kSectorBytes);
        in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
        if (!in) return done(kStTimeout, 0);
        if (r.ah == kDskRead)
            for (size_t i = 0; i < data.size(); ++i) m_.memory().write8(buffer + uint32_t(i), data[i]);
    } else {
        for (size_t i = 0; i < data.size(); ++i) data[i] = m_.memory().read8(buffer + uint32_t(i));
        std::fstream out(b.diskette_image, std::ios::binary | std::ios::in | std::ios::out);
        if (!out) return done(kStWriteProtected, 0);
        out.seekp(std::streamoff(lba) * kSectorBytes);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        out.flush();
        if (!out) return done(kStWriteProtected, 0);
        std::vector<uint32_t>& written = m_.record().diskette_sectors_written;
        for (uint32_t s = lba; s < lba + moved; ++s)
            if (std::find(written.begin(), written.end(), s) == written.end()) written.push_back(s);
    }
    if (moved < count) return done(kStSectorNotFound, moved);
    done(kStOk, moved);
}

}  // namespace pcsim

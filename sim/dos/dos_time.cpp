// What DOS's file calls cost on the simulated clock.
//
// The hard disk (the board's directory): a file's sectors lie one after another,
// so a call that goes on from the sector the disk moved last pays only the
// sectors; any other call first pays the board's access time (seek and half a
// turn), and so does each directory or FAT update. DOS's buffer holds the last
// sector moved: a call that stays inside it reaches no disk, as a program reading
// a file a few bytes at a time finds on DOS.
//
// The diskette (drive A: over the image): the image sectors are read through the
// drive's mechanics, consecutive sectors of one track in one transfer, as DOS's
// block driver asks the BIOS for them.
#include "sim/firmware/bios.h"
#include "sim/dos/dos_internal.h"

namespace pcsim {

namespace {
constexpr uint32_t kSector = 512;
}  // namespace

void DosServices::State::charge_directory() {
    const DiskConfig& d = m.board().disk;
    disk_last_file.clear();  // the head has left the file
    m.clock().advance(d.access_us * kUs + d.sector_ns);
}

void DosServices::State::charge_transfer(const OpenFile& f, uint32_t offset, uint32_t bytes) {
    if (bytes == 0) return;
    uint32_t first = offset / kSector;
    const uint32_t last = (offset + bytes - 1) / kSector;
    if (f.on_diskette) {
        std::vector<uint32_t> sectors;
        for (uint32_t i = first; i <= last && i < f.diskette_sectors.size(); ++i)
            sectors.push_back(f.diskette_sectors[i]);
        return charge_diskette(sectors);
    }
    const std::string key = f.host.string();
    const bool same_file = !disk_last_file.empty() && disk_last_file == key;
    if (same_file && first == disk_last_sector) {
        if (first == last) return;  // all in DOS's buffer
        ++first;
    }
    const DiskConfig& d = m.board().disk;
    uint64_t ns = uint64_t(last - first + 1) * d.sector_ns;
    if (!(same_file && first == disk_last_sector + 1)) ns += d.access_us * kUs;
    disk_last_file = key;
    disk_last_sector = last;
    m.clock().advance(ns);
}

void DosServices::State::charge_diskette(const std::vector<uint32_t>& sectors) {
    size_t i = 0;
    if (!sectors.empty() && sectors[0] == diskette_buffered) ++i;
    if (i >= sectors.size()) return;
    std::error_code ec;
    const DisketteGeometry g = diskette_geometry(std::filesystem::file_size(m.board().diskette_image, ec));
    if (ec || !g.sectors) return;
    DisketteDrive& drive = m.bios().diskette_drive();
    while (i < sectors.size()) {
        const uint32_t start = sectors[i];
        uint8_t count = 1;
        while (i + count < sectors.size() && sectors[i + count] == start + count &&
               (start + count) / g.sectors == start / g.sectors)
            ++count;
        const uint16_t cylinder = uint16_t(start / (uint32_t(g.sectors) * g.heads));
        const uint8_t sector = uint8_t(start % g.sectors + 1);
        m.clock().advance(drive.transfer_ns(m.clock().now(), g.sectors, cylinder, sector, count));
        diskette_buffered = start + count - 1u;
        i += count;
    }
}

}  // namespace pcsim

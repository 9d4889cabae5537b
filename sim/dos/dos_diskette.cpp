// Drive A: as DOS's own block driver shows it: the FAT12 file system of the
// board's diskette image, read through the image's parameter block (sector 0),
// FAT and root directory as DOS reads them. pcsim serves it for reading only and
// only its root directory: an open for reading copies the named file out of the
// image into a private host file, which the ordinary file calls then read. A
// create, an open for writing or a name in a subdirectory is refused; a parameter
// block DOS could not use leaves no file to find. The sectors DOS reads on the way
// (the root directory up to the entry, the FAT sectors of the chain) take the
// drive's time; the file's own sectors are charged as the program reads them.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <unistd.h>

#include "sim/dos/dos_internal.h"

namespace pcsim {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kDirEntry = 32;
constexpr uint8_t kEntryEnd = 0x00, kEntryDeleted = 0xE5;
constexpr uint8_t kAttrVolumeOrDir = 0x18;
constexpr uint16_t kFat12Clusters = 4085;  // from this many on, a FAT is FAT16
constexpr uint16_t kChainEnd = 0xFF8;

uint16_t le16(const std::vector<uint8_t>& d, size_t at) { return uint16_t(d[at] | d[at + 1] << 8); }
uint32_t le32(const std::vector<uint8_t>& d, size_t at) { return le16(d, at) | uint32_t(le16(d, at + 2)) << 16; }

// The 11-byte directory form of a DOS file name ("NAME    EXT"), or empty when it
// is not a plain 8.3 name.
std::string directory_form(const std::string& component) {
    size_t dot = component.find('.');
    std::string name = component.substr(0, dot), ext = dot == std::string::npos ? "" : component.substr(dot + 1);
    if (name.empty() || name.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return {};
    for (char c : name + ext)
        if (c == ' ' || c == '*' || c == '?' || c == '\\' || c == '/' || c == ':') return {};
    std::string out(11, ' ');
    for (size_t i = 0; i < name.size(); ++i) out[i] = char(std::toupper(static_cast<unsigned char>(name[i])));
    for (size_t i = 0; i < ext.size(); ++i) out[8 + i] = char(std::toupper(static_cast<unsigned char>(ext[i])));
    return out;
}

// The file's bytes from the image, or an error as DOS would give it.
// `looked` receives the image sectors DOS read to find it: the root directory up to
// the entry (all of it when the name is not there) and the FAT sectors the chain
// runs through; `sectors` the image sector of each 512-byte piece of the file.
uint16_t read_root_file(const std::vector<uint8_t>& img, const std::string& wanted, std::vector<uint8_t>* out,
                        std::vector<uint32_t>* looked, std::vector<uint32_t>* sectors) {
    if (img.size() < kSector) return doserr::kFileNotFound;
    uint32_t bytes_per_sector = le16(img, 0x0B), per_cluster = img[0x0D], reserved = le16(img, 0x0E);
    uint32_t fats = img[0x10], root_entries = le16(img, 0x11), per_fat = le16(img, 0x16);
    uint32_t total = le16(img, 0x13) ? le16(img, 0x13) : le32(img, 0x20);
    if (bytes_per_sector != kSector || per_cluster == 0 || fats == 0 || per_fat == 0 || reserved == 0)
        return doserr::kFileNotFound;
    uint32_t root_start = reserved + fats * per_fat;
    uint32_t data_start = root_start + (root_entries * kDirEntry + kSector - 1) / kSector;
    if (total > img.size() / kSector || data_start >= total) return doserr::kFileNotFound;
    uint32_t clusters = (total - data_start) / per_cluster;
    if (clusters == 0 || clusters >= kFat12Clusters || (clusters + 2) * 3 / 2 > per_fat * kSector)
        return doserr::kFileNotFound;

    for (uint32_t i = 0; i < root_entries; ++i) {
        size_t at = size_t(root_start) * kSector + i * kDirEntry;
        const uint32_t dir_sector = root_start + i * kDirEntry / kSector;
        if (looked->empty() || looked->back() != dir_sector) looked->push_back(dir_sector);
        uint8_t first = img[at];
        if (first == kEntryEnd) break;
        if (first == kEntryDeleted || (img[at + 11] & kAttrVolumeOrDir)) continue;
        if (std::string(reinterpret_cast<const char*>(&img[at]), 11) != wanted) continue;
        uint32_t size = le32(img, at + 28);
        uint32_t cluster = le16(img, at + 26);
        const size_t fat = size_t(reserved) * kSector;
        out->clear();
        uint32_t fat_last = 0;
        // The chain can hold no more clusters than the disk has: a longer one loops.
        for (uint32_t n = 0; out->size() < size; ++n) {
            if (cluster < 2 || cluster >= clusters + 2 || n >= clusters) return doserr::kAccessDenied;
            size_t start = (size_t(data_start) + (cluster - 2) * per_cluster) * kSector;
            out->insert(out->end(), img.begin() + long(start), img.begin() + long(start + per_cluster * kSector));
            for (uint32_t k = 0; k < per_cluster; ++k)
                sectors->push_back(data_start + (cluster - 2) * per_cluster + k);
            fat_last = std::max(fat_last, (cluster * 3 / 2 + 1) / kSector);
            uint16_t entry = le16(img, fat + cluster * 3 / 2);
            cluster = cluster & 1 ? entry >> 4 : entry & 0xFFF;
            if (cluster >= kChainEnd && out->size() < size) return doserr::kAccessDenied;
        }
        out->resize(size);
        sectors->resize((size + kSector - 1) / kSector);
        if (size)
            for (uint32_t k = 0; k <= fat_last; ++k) looked->push_back(reserved + k);
        return 0;
    }
    return doserr::kFileNotFound;
}

}  // namespace

bool DosServices::State::on_diskette(const std::string& name) const {
    const Board& b = m.board();
    return name.size() >= 2 && name[1] == ':' && std::toupper(static_cast<unsigned char>(name[0])) == 'A' &&
           std::toupper(static_cast<unsigned char>(b.dos.drive)) != 'A' && !b.diskette_image.empty();
}

uint16_t DosServices::State::diskette_copy(const std::string& name, ResolvedName* out) {
    std::string rest = name.substr(2);
    if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) rest = rest.substr(1);
    if (rest.find('\\') != std::string::npos || rest.find('/') != std::string::npos) return doserr::kPathNotFound;
    std::string wanted = directory_form(rest);
    if (wanted.empty()) return doserr::kFileNotFound;

    // The whole image in one read: every open reads it afresh, as the BIOS may have
    // written its sectors since.
    std::ifstream in(m.board().diskette_image, std::ios::binary | std::ios::ate);
    if (!in) return doserr::kPathNotFound;
    std::vector<uint8_t> img(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(img.data()), std::streamsize(img.size()));
    if (!in) return doserr::kPathNotFound;
    std::vector<uint8_t> data;
    std::vector<uint32_t> looked, sectors;
    uint16_t err = read_root_file(img, wanted, &data, &looked, &sectors);
    charge_diskette(looked);
    if (err) return err;

    fs::path host = fs::temp_directory_path() /
                    ("pcsim-a-" + std::to_string(::getpid()) + "-" + std::to_string(diskette_copies.size()) + "-" +
                     std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::ofstream copy(host, std::ios::binary | std::ios::trunc);
    copy.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    copy.close();
    if (!copy) return doserr::kAccessDenied;
    diskette_copies.push_back(host);
    out->error = 0;
    out->host = host;
    out->dos = "A:\\" + rest;
    for (auto& c : out->dos) c = char(std::toupper(static_cast<unsigned char>(c)));
    out->exists = true;
    out->is_dir = false;
    out->diskette_sectors = std::move(sectors);
    return 0;
}

DosServices::State::~State() {
    std::error_code ec;
    for (const auto& p : diskette_copies) fs::remove(p, ec);
}

}  // namespace pcsim

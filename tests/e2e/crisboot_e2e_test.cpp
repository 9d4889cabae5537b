// crisboot.bin booted on pcsim: diskettes made by mkfs.fat and mtools with the
// loader merged into sector 0 as DISKSEED installs it (its bytes 0-10 and 62-511,
// the diskette's parameter block kept), some of them damaged on purpose. pcsim's
// bootstrap loads sector 0 at 0000:7C00h; the run stops at the hand-over to
// 0060:0000h, or, after the loader's message, at the key it waits for, with which
// it boots again (INT 19h).
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "sim/cpu/emulator.h"
#include "sim/board/machine.h"
#include "sim/firmware/screen.h"
#include "tests/support/diskette.h"
#include "tests/support/paths.h"

namespace {

using diskette::kSector;
using pcsim::EndKind;

constexpr uint32_t kLoadBase = 0x600;

// The loader over the diskette's boot sector, its parameter block kept.
void install_loader(const std::string& image) {
    std::vector<uint8_t> s = diskette::first_sector(image);
    const std::vector<uint8_t> loader = diskette::read_file(testpaths::build_dir() + "/crisboot.bin");
    for (uint32_t i = 0; i < kSector; ++i)
        if (i < 11 || i > 61) s[i] = loader[i];
    diskette::patch(image, 0, s);
}

std::vector<uint8_t> le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }

struct Case {
    const char* name;
    int kilobytes;
    size_t file_sectors;  // KERNEL.SYS, the first file; 0: an empty root directory
    // Patches of the finished image: offset and bytes.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> patches;
    const char* message;  // nullptr: the file is handed over
    bool second = false;  // the file handed over is OTHER.TXT, the second one
};

const Case kCases[] = {
    {"Boots1440", 1440, 6, {}, nullptr},
    {"Boots720", 720, 19, {}, nullptr},
    // The file fills 600h-21DFFh exactly: the most the loader's buffers leave.
    {"FileOfTheMostSectors", 1440, 268, {}, nullptr},
    {"FileOfOneSectorMore", 1440, 269, {}, "Bad diskette"},
    {"EmptyRootDirectory", 1440, 0, {}, "No boot file"},
    {"SectorSize", 1440, 6, {{0x0B, le16(256)}}, "Bad diskette"},
    {"NoHeads", 1440, 6, {{0x1A, le16(0)}}, "Bad diskette"},
    {"FatLargerThanTheBuffer", 1440, 6, {{0x16, le16(13)}}, "Bad diskette"},
    // 2880 sectors on the 720 KB layout: 1433 clusters, but its 3-sector FATs
    // hold entries for 1022.
    {"FatShorterThanTheClusters", 720, 6, {{0x13, le16(2880)}}, "Bad diskette"},
    // The 1.44 MB geometry on a 720 KB diskette: the data area's sectors 10-18 of
    // a track do not exist.
    {"GeometryOfAnotherFormat", 720, 6, {{0x18, le16(18)}}, "Read error"},
    // The file's first cluster (2) is its own successor: the chain never ends.
    {"LoopingChain", 1440, 2, {{0x200 + 3, {0x02}}, {0x200 + 4, {0xF0}}}, "Bad diskette"},
    // 65535 root entries fill 4096 sectors (the count rounded up overflows 16
    // bits); the data area then lies past the diskette's 80 cylinders.
    {"RootOf65535Entries", 1440, 6, {{0x0D, {56}}, {0x11, le16(65535)}, {0x13, le16(65520)}}, "Read error"},
    // The first entry deleted, a volume label, a directory: the next file starts.
    {"SkipsADeletedEntry", 1440, 6, {{0x2600, {0xE5}}}, nullptr, true},
    {"SkipsAVolumeLabel", 1440, 6, {{0x2600 + 11, {0x08}}}, nullptr, true},
    {"SkipsADirectory", 720, 6, {{0x0E00 + 11, {0x10}}}, nullptr, true},
    // The first cluster past the disk's last.
    {"ClusterPastTheDisk", 1440, 6, {{0x2600 + 26, le16(2849)}}, "Bad diskette"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CrisbootOnPcsim : public ::testing::TestWithParam<Case> {};

TEST_P(CrisbootOnPcsim, HandsTheFileOverOrSaysWhyAndBootsAgainOnAKey) {
    const Case& c = GetParam();
    const std::string dir = testpaths::scratch_dir(std::string("Crisboot_") + c.name);
    const std::string image = dir + "/a.img";
    std::vector<uint8_t> kernel(c.file_sectors * kSector), other(3 * kSector + 100);
    for (size_t i = 0; i < kernel.size(); ++i) kernel[i] = uint8_t(i * 7 + i / kSector);
    for (size_t i = 0; i < other.size(); ++i) other[i] = uint8_t(i * 13 + 1);
    diskette::write_file(dir + "/kernel.sys", kernel);
    diskette::write_file(dir + "/other.txt", other);
    std::vector<diskette::File> files;
    if (c.file_sectors) files = {{"KERNEL.SYS", dir + "/kernel.sys"}, {"OTHER.TXT", dir + "/other.txt"}};
    const std::vector<uint8_t>& file = c.second ? other : kernel;
    diskette::make_image(image, c.kilobytes, files);
    install_loader(image);
    for (const auto& [offset, bytes] : c.patches) diskette::patch(image, offset, bytes);
    const std::vector<uint8_t> boot_sector = diskette::first_sector(image);

    pcsim::Board board = pcsim::demo_board();
    board.dos.directory = dir;
    board.diskette_image = image;
    board.keys = "Enter";
    board.time_limit_ms = 120000;  // the drive: up to 268 reads, a seek and a turn each
    pcsim::Machine m(board);
    const pcsim::RunEnd end = m.emulator().boot(kLoadBase);
    const std::string screen = pcsim::render_text(pcsim::capture_screen(m));

    if (!c.message) {
        ASSERT_EQ(end.kind, EndKind::Breakpoint) << end.detail << "\n" << screen;
        const pcsim::Emulator::Registers r = m.emulator().registers();
        EXPECT_EQ(r.cs, 0x0060);
        EXPECT_EQ(r.ip, 0x0000);
        EXPECT_EQ(r.regs.bl, 0x00) << "BL: the boot drive";
        EXPECT_EQ(r.regs.dl, 0x00) << "DL: the boot drive";
        EXPECT_TRUE(r.regs.eflags & FLAG_IF);
        const uint8_t* low = m.memory().low();
        EXPECT_EQ(std::memcmp(low + kLoadBase, file.data(), file.size()), 0) << "the file at 0060:0000h";
        const uint32_t ss_bp = r.ss * 16u + r.regs.bp;
        EXPECT_EQ(ss_bp, r.regs.ds * 16u + r.regs.bp) << "SS:BP and DS:BP";
        std::vector<uint8_t> copy = boot_sector;
        copy[0x24] = 0x00;  // the drive field: the boot drive
        EXPECT_EQ(std::memcmp(low + ss_bp, copy.data(), kSector), 0) << "SS:BP addresses the boot sector";
    } else {
        EXPECT_EQ(end.kind, EndKind::Reset) << end.detail << "\n" << screen;
        EXPECT_NE(end.detail.find("INT 19h"), std::string::npos) << end.detail;
        EXPECT_NE(screen.find(std::string(c.message) + ", press a key"), std::string::npos) << screen;
    }
    // Every read names one sector below the disk's count, by the geometry of the
    // parameter block.
    const uint16_t spt = uint16_t(boot_sector[0x18] | boot_sector[0x19] << 8);
    const uint16_t heads = uint16_t(boot_sector[0x1A] | boot_sector[0x1B] << 8);
    const uint16_t total = uint16_t(boot_sector[0x13] | boot_sector[0x14] << 8);
    for (const pcsim::DisketteRequest& q : m.record().diskette_requests) {
        if (q.function != 0x02 || !spt || !heads) continue;
        EXPECT_EQ(q.count, 1);
        EXPECT_LT((uint32_t(q.cylinder) * heads + q.head) * spt + q.sector - 1, total);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CrisbootOnPcsim, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace

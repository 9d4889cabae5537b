// The real DISKSEED.EXE on pcsim boards: a diskette image made by mkfs.fat and
// mtools behind drive A: (INT 13h, and DOS's drive A: for the files), the loader
// and the local copies in the current directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "sim/firmware/bios.h"
#include "tests/support/diskette.h"
#include "tests/support/diskseed_case.h"
#include "tests/support/e2e.h"
#include "tests/support/paths.h"

namespace {

namespace fs = std::filesystem;
using diskette::kSector;
using diskseedcase::dos_text;
using pcsim::EndKind;

struct Rig {
    pcsim::Board board;
    std::string image;
    std::vector<uint8_t> image_before;
};

// A board with DISKSEED.EXE, the loader and the local copies on C:, and a crisis
// diskette in A:.
Rig rig(const std::string& name, const std::vector<uint8_t>& loader = diskseedcase::loader_bytes()) {
    Rig r{e2e::board_for("Diskseed_" + name, "DISKSEED.EXE"), {}, {}};
    std::string disk_dir = testpaths::scratch_dir("DiskseedImage_" + name);
    r.image = disk_dir + "/crisis.img";
    diskseedcase::make_crisis_image(r.image, disk_dir);
    r.board.diskette_image = r.image;
    if (!loader.empty()) diskette::write_file(r.board.dos.directory + "/crisboot.bin", loader);
    diskseedcase::write_local_files(r.board.dos.directory);
    r.image_before = diskette::read_file(r.image);
    return r;
}

struct Outcome {
    int status;
    std::string output;
};

Outcome run(Rig& r, const std::string& tail) {
    pcsim::Machine m(r.board);
    pcsim::RunEnd end = e2e::run(m, "DISKSEED.EXE", tail);
    EXPECT_EQ(end.kind, EndKind::Exit) << end.detail;
    return {end.status, m.record().stdout_text};
}

// The first sector that the installation must leave: the loader's bytes 0-10 and
// 62-511 over the diskette's own.
std::vector<uint8_t> merged(const std::vector<uint8_t>& diskette_sector, std::vector<uint8_t> loader) {
    loader.resize(kSector, 0xFF);
    std::vector<uint8_t> s = diskette_sector;
    for (uint32_t i = 0; i < kSector; ++i)
        if (i < 11 || i > 61) s[i] = loader[i];
    return s;
}

std::vector<uint8_t> sector_of(const std::vector<uint8_t>& image) {
    return std::vector<uint8_t>(image.begin(), image.begin() + kSector);
}

TEST(DiskseedOnPcsim, ArgumentsChooseTheDriveOrEndWithHelpOrSyntax) {
    const std::string a_run = diskseedcase::installed_text('A') + diskseedcase::verified_text('A', 3, true);
    // Drive B: has no diskette on this board: the installation's read fails there.
    const std::string b_run = dos_text("\n Installing boot sector on diskette drive B. \n Diskette Read Failure.\n");
    const struct {
        const char* tail;
        int status;
        std::string output;
        bool installs;
    } cases[] = {
        {"", 0, a_run, true},
        {"a:", 0, a_run, true},
        {"A", 0, a_run, true},
        {"b:", 1, b_run, false},
        {"bx", 1, b_run, false},
        {"B", 1, b_run, false},
        {"/?", 0, diskseedcase::help_text(), false},
        {"-H", 0, diskseedcase::help_text(), false},
        {"/h extra", 0, diskseedcase::help_text(), false},
        {"c:", 1, diskseedcase::bad_argument_text(), false},
        {"/x", 1, diskseedcase::bad_argument_text(), false},
        {"/", 1, diskseedcase::bad_argument_text(), false},
        {"-", 1, diskseedcase::bad_argument_text(), false},
        {"a: c:", 0, a_run, true},  // only the first argument counts
    };
    int n = 0;
    for (const auto& c : cases) {
        Rig r = rig("Args" + std::to_string(n++));
        Outcome o = run(r, c.tail);
        EXPECT_EQ(o.status, c.status) << "'" << c.tail << "'";
        EXPECT_EQ(o.output, c.output) << "'" << c.tail << "'";
        std::vector<uint8_t> after = diskette::read_file(r.image);
        std::vector<uint8_t> expected = r.image_before;
        if (c.installs) {
            std::vector<uint8_t> s = merged(sector_of(r.image_before), diskseedcase::loader_bytes());
            std::copy(s.begin(), s.end(), expected.begin());
        }
        EXPECT_TRUE(after == expected) << "'" << c.tail << "': the diskette is not as it should be";
    }
}

TEST(DiskseedOnPcsim, InstallationMergesTheLoaderAroundTheDiskettesParameterBlock) {
    const struct {
        const char* name;
        size_t loader_size;
    } cases[] = {{"Exact", 512}, {"Short", 100}, {"Long", 700}};
    for (const auto& c : cases) {
        std::vector<uint8_t> loader = diskseedcase::loader_bytes(c.loader_size);
        Rig r = rig(std::string("Merge") + c.name, loader);
        Outcome o = run(r, "");
        EXPECT_EQ(o.status, 0) << c.name;
        EXPECT_EQ(o.output, diskseedcase::installed_text('A') + diskseedcase::verified_text('A', 3, true)) << c.name;
        std::vector<uint8_t> after = diskette::read_file(r.image);
        std::vector<uint8_t> sector = sector_of(after);
        EXPECT_TRUE(sector == merged(sector_of(r.image_before), loader)) << c.name;
        if (c.loader_size == 100) {
            for (uint32_t i = 100; i < kSector; ++i) ASSERT_EQ(sector[i], 0xFF) << "byte " << i;
            for (uint32_t i = 11; i <= 61; ++i) ASSERT_EQ(sector[i], r.image_before[i]) << "byte " << i;
        }
        // Nothing past the first sector is written.
        EXPECT_TRUE(std::equal(after.begin() + kSector, after.end(), r.image_before.begin() + kSector)) << c.name;
    }
}

TEST(DiskseedOnPcsim, InstallationFailuresLeaveTheDisketteAsItWas) {
    const std::string installing = dos_text("\n Installing boot sector on diskette drive A. ");
    const struct {
        const char* name;
        int fault_from_call;  // INT 13h calls: 1 read, 2 verify, 3 write
        bool loader_present;
        std::string output;
        int dos_fault_from_call = 0;  // DOS file calls: 1 opens the loader, 2 reads it
    } cases[] = {
        {"ReadFails", 1, true, installing + dos_text("\n Diskette Read Failure.\n")},
        {"VerifyFails", 2, true, installing + dos_text("\n Diskette Write Failure.\n")},
        {"WriteFails", 3, true, installing + dos_text("\n Diskette Write Failure.\n")},
        {"NoLoader", 0, false, installing + dos_text("\n Unable to open crisboot.bin or file not found.\n")},
        // DOS fails the loader's read (the critical error answered Fail): that is
        // no short file to pad with FFh, and nothing is installed.
        {"LoaderReadFails", 0, true, installing + dos_text("\n Unable to open crisboot.bin or file not found.\n"), 2},
    };
    for (const auto& c : cases) {
        Rig r = rig(c.name, c.loader_present ? diskseedcase::loader_bytes() : std::vector<uint8_t>{});
        r.board.faults.disk_fault_from_call = c.dos_fault_from_call;
        r.board.faults.diskette_fault_from_call = c.fault_from_call;
        r.board.faults.diskette_fault_status = 0x80;
        Outcome o = run(r, "");
        EXPECT_EQ(o.status, 1) << c.name;
        EXPECT_EQ(o.output, c.output) << c.name;
        EXPECT_TRUE(diskette::read_file(r.image) == r.image_before) << c.name << ": the diskette changed";
    }
}

TEST(DiskseedOnPcsim, VerificationComparesTheLocalLengthInOrder) {
    const std::string installed = diskseedcase::installed_text('A');
    const struct {
        const char* name;
        void (*change)(Rig&);
        int status;
        std::string output;
    } cases[] = {
        {"DisketteRomLonger",
         [](Rig& r) {
             std::vector<uint8_t> rom = diskseedcase::bios_bytes();
             rom.resize(rom.size() - 300);  // the local copy ends early: the rest is not compared
             diskette::write_file(r.board.dos.directory + "/BIOS.ROM", rom);
         },
         0, installed + diskseedcase::verified_text('A', 3, true)},
        {"LocalTorvexMissing", [](Rig& r) { fs::remove(r.board.dos.directory + "/TORVEX.EXE"); }, 2,
         installed + diskseedcase::verified_text('A', 1, false)},
        {"PlatformDiffersInSecondPiece",
         [](Rig& r) {
             std::vector<uint8_t> p = diskseedcase::platform_bytes();
             p[600] ^= 0x01;
             diskette::write_file(r.board.dos.directory + "/PLATFORM.BIN", p);
         },
         2, installed + diskseedcase::verified_text('A', 2, false)},
        {"LocalRomLonger",
         [](Rig& r) {
             // The diskette's copy ends a piece early; the local copy repeats its
             // last piece there, so only the short read tells them apart.
             std::vector<uint8_t> rom = diskseedcase::bios_bytes();
             rom.insert(rom.end(), rom.end() - kSector, rom.end());
             diskette::write_file(r.board.dos.directory + "/BIOS.ROM", rom);
         },
         2, installed + diskseedcase::verified_text('A', 3, false)},
        {"EmptyLocalRom", [](Rig& r) { diskette::write_file(r.board.dos.directory + "/BIOS.ROM", {}); }, 0,
         installed + diskseedcase::verified_text('A', 3, true)},
        {"DisketteTorvexMissing",
         [](Rig& r) { diskette::run_tool({"mdel", "-i", r.image, "::/TORVEX.EXE"}); }, 2,
         installed + diskseedcase::verified_text('A', 1, false)},
    };
    for (const auto& c : cases) {
        Rig r = rig(c.name);
        c.change(r);
        Outcome o = run(r, "");
        EXPECT_EQ(o.status, c.status) << c.name;
        EXPECT_EQ(o.output, c.output) << c.name;
    }
}

// INT 13h calls, in order: 1 read, 2 verify, 3 write, then up to five resets and one
// read. A drive that fails some resets and then works still verifies.
TEST(DiskseedOnPcsim, VerificationNeedsTheDriveResetAndTheFirstSector) {
    const std::string before = diskseedcase::installed_text('A') + dos_text("\n Verifying installed files.");
    const std::string verified = diskseedcase::installed_text('A') + diskseedcase::verified_text('A', 3, true);
    const struct {
        const char* name;
        int fault_from_call;
        int fault_count;  // 0: every call from there on
        int status;
        int calls;
        std::string output;
    } cases[] = {
        {"NoFault", 0, 0, 0, 5, verified},
        {"FourResetsFail", 4, 4, 0, 9, verified},
        {"FiveResetsFail", 4, 5, 2, 8, before},
        {"EveryResetFails", 4, 0, 2, 8, before},
        {"ReadAfterResetFails", 5, 0, 2, 5, before + dos_text("\n Diskette Read Failure.\n")},
    };
    for (const auto& c : cases) {
        Rig r = rig(c.name);
        r.board.faults.diskette_fault_from_call = c.fault_from_call;
        r.board.faults.diskette_fault_count = c.fault_count;
        pcsim::Machine m(r.board);
        pcsim::RunEnd end = e2e::run(m, "DISKSEED.EXE");
        EXPECT_EQ(end.kind, EndKind::Exit) << end.detail;
        EXPECT_EQ(end.status, c.status) << c.name;
        EXPECT_EQ(m.record().stdout_text, c.output) << c.name;
        EXPECT_EQ(m.bios().diskette_calls(), c.calls) << c.name;
    }
}

}  // namespace

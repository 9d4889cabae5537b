// Whole updates by the real TORVEX.EXE on pcsim boards with flash chips: what the
// flash holds afterwards, how the run ends, what it posted and showed, and what a
// fault or a power loss in the middle leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>

#include "sim/board/devices.h"
#include "sim/cpu/memory.h"
#include "sim/flash/flash_board.h"
#include "sim/firmware/screen.h"
#include "tests/support/e2e.h"
#include "tests/support/platform_image.h"

namespace {

using pcsim::EndKind;
using testplat::Descriptor;

constexpr uint32_t kTop = 0xFFFE0000;
constexpr uint32_t kSize = 0x20000;
constexpr uint32_t kSector = 0x4000;
constexpr uint16_t kEP = 0x22;

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 29 + seed) ^ (i >> 10));
    return v;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

Descriptor sector(uint32_t k, uint16_t flags) { return Descriptor{kSector, k * kSector, kTop + k * kSector, 0, 0, flags}; }

// The demo update: seven sectors erased and programmed, the seventh kept by a
// SAVE and RESTORE pair around its erase.
std::vector<Descriptor> demo_blocks() {
    std::vector<Descriptor> b;
    for (uint32_t k = 0; k < 6; ++k) b.push_back(sector(k, kEP));
    b.push_back(sector(6, 0x10));
    b.push_back(sector(6, 0x02));
    b.push_back(sector(6, 0x40));
    b.push_back(sector(7, kEP));
    return b;
}

struct UpdateRun {
    pcsim::RunEnd end;
    pcsim::RunRecord record;
    std::vector<uint8_t> flash;
    std::vector<std::vector<uint8_t>> chips;  // every chip, in the board's order
    std::string screen;
    std::vector<std::pair<uint8_t, uint8_t>> cmos_writes;
    std::string dir;
};

struct UpdateSetup {
    std::string name;
    std::string part = "AM29F010";
    testplat::Description file = testplat::valid_v200();
    std::vector<uint8_t> image = pattern(kSize, 0x44);
    std::vector<uint8_t> old = pattern(kSize, 0xB3);
    std::string keys = "Y Space";
    std::string tail;
    std::function<void(pcsim::Board&)> board_change;
    std::function<void(const std::string&)> dir_change;
    std::function<void(pcsim::Machine&)> machine_change;  // after it is built, before the run
};

UpdateRun run_update(UpdateSetup s) {
    pcsim::Board b = e2e::board_for("Update_" + s.name, "TORVEX.EXE");
    b.write_enable.initially_on = true;
    pcsim::ChipConfig chip = pcsim::chip_entry(s.part);
    chip.contents = s.old;
    pcsim::add_chip(b, chip);
    b.keys = s.keys;
    b.time_limit_ms = 120000;
    if (s.board_change) s.board_change(b);
    testplat::write_file(b.dos.directory + "/PLATFORM.BIN", testplat::build(s.file));
    testplat::write_file(b.dos.directory + "/BIOS.ROM", s.image);
    if (s.dir_change) s.dir_change(b.dos.directory);
    pcsim::Machine m(b);
    if (s.machine_change) s.machine_change(m);
    UpdateRun r;
    r.dir = b.dos.directory;
    r.end = e2e::run(m, "TORVEX.EXE", s.tail);
    r.record = m.record();
    r.flash = pcsim::chip(m).contents();
    for (size_t i = 0; i < pcsim::flash_board(m).count(); ++i) r.chips.push_back(pcsim::chip(m, i).contents());
    r.screen = pcsim::render_text(pcsim::capture_screen(m));
    r.cmos_writes = m.devices().cmos.writes();
    return r;
}

std::vector<uint8_t> folded(const std::vector<uint8_t>& v) {
    std::vector<uint8_t> f = v;
    f.erase(std::unique(f.begin(), f.end()), f.end());
    return f;
}

std::vector<uint8_t> expected_demo(const UpdateSetup& s) {
    std::vector<uint8_t> v = s.image;
    std::copy(s.old.begin() + 6 * kSector, s.old.begin() + 7 * kSector, v.begin() + 6 * kSector);
    return v;
}

// The passes over a one-sector list: one erase-done checkpoint (17h) each.
int erase_passes(const UpdateRun& r) {
    const std::vector<uint8_t> post = folded(r.record.post_values());
    return int(std::count(post.begin(), post.end(), uint8_t(0x17)));
}

bool has(const std::string& screen, const std::string& text) { return screen.find(text) != std::string::npos; }

TEST(UpdateOnTorvex, NormalUpdateRestartsTheMachine) {
    UpdateSetup s{"normal"};
    s.file.blocks = demo_blocks();
    UpdateRun r = run_update(s);
    ASSERT_EQ(r.end.kind, EndKind::Reset) << r.end.detail;
    EXPECT_NE(r.end.detail.find("CAh"), std::string::npos) << r.end.detail;
    EXPECT_TRUE(r.flash == expected_demo(s));
    const std::vector<uint8_t> post = folded(r.record.post_values());
    // Loading, image, platform initialization, identification, the blocks, the end.
    for (uint8_t code : {0x03, 0x05, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x16, 0x17, 0x18,
                         0x19, 0x1D})
        EXPECT_NE(std::find(post.begin(), post.end(), code), post.end()) << std::hex << int(code);
    ASSERT_GE(post.size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(post.end() - 2, post.end()), (std::vector<uint8_t>{0x1E, 0xFF}));
    EXPECT_EQ(r.cmos_writes.back(), (std::pair<uint8_t, uint8_t>{0x0F, 0x01}));
    EXPECT_TRUE(has(r.screen, "Ready to restart the system")) << r.screen;
    EXPECT_TRUE(has(r.screen, "Flash memory has been successfully programmed")) << r.screen;
    EXPECT_TRUE(has(r.screen, "\u25BA Flash programming complete")) << r.screen;
    EXPECT_TRUE(has(r.screen, "Erase block        \u221A\u221A\u221A\u221A\u221A\u221A.\u221A.\u221A")) << r.screen;
    EXPECT_TRUE(has(r.screen, "Restore block      ........\u221A.")) << r.screen;
}

// One table of runs with options, each a one-sector update: how each ends, and
// what the flash and the directory hold afterwards. Each row is a test of its own,
// so the rows run side by side.
enum Flash { kUpdated, kUntouched };
struct OptionCase {
    const char* name;
    const char* tail;
    EndKind kind;
    int status;           // Exit status
    const char* detail;   // Reset: the command
    Flash flash;
    const char* screen;   // a text the final screen shows (or null)
    std::function<void(UpdateSetup&)> change;
    std::function<void(const UpdateRun&, const UpdateSetup&)> check;
};

const std::vector<OptionCase>& option_cases() {
    static const std::vector<OptionCase> cases = {
        {"/EXIT", " /EXIT", EndKind::Exit, 0, "", kUpdated, nullptr, nullptr,
         [](const UpdateRun& r, const UpdateSetup&) {
             EXPECT_EQ(folded(r.record.post_values()).back(), 0x1F);
             EXPECT_TRUE(std::none_of(r.cmos_writes.begin(), r.cmos_writes.end(),
                                      [](auto w) { return w.first == 0x0F; }));
         }},
        {"/RO", " /RO", EndKind::Exit, 0, "", kUntouched, nullptr, nullptr,
         [](const UpdateRun& r, const UpdateSetup& s) {
             EXPECT_TRUE(read_file(r.dir + "/BIOS.BAK") == s.old);
             EXPECT_TRUE(r.cmos_writes.empty() || std::none_of(r.cmos_writes.begin(), r.cmos_writes.end(),
                                                                 [](auto w) { return w.first >= 0x0E; }));
         }},
        {"/BU then update", " /BU", EndKind::Reset, 0, "CAh", kUpdated, nullptr, nullptr,
         [](const UpdateRun& r, const UpdateSetup& s) { EXPECT_TRUE(read_file(r.dir + "/BIOS.BAK") == s.old); }},
        // Errors without /EXIT restart the machine after a key: the screen still
        // shows the error window.
        {"/BU with BIOS.BAK there", " /BU", EndKind::Reset, 0, "FEh", kUntouched,
         "C:\\BIOS.BAK already exists (rename or delete it)",
         [](UpdateSetup& s) { s.dir_change = [](const std::string& d) { testplat::write_file(d + "/BIOS.BAK", {1, 2, 3}); }; },
         [](const UpdateRun& r, const UpdateSetup&) { EXPECT_EQ(read_file(r.dir + "/BIOS.BAK"), (std::vector<uint8_t>{1, 2, 3})); }},
        {"/BU on a disk that fills", " /BU /EXIT", EndKind::Exit, 256 - 4, "", kUntouched, nullptr,
         [](UpdateSetup& s) { s.board_change = [](pcsim::Board& b) { b.faults.disk_free_bytes = 0x8000 + 512; }; },
         [](const UpdateRun& r, const UpdateSetup&) { EXPECT_FALSE(std::filesystem::exists(r.dir + "/BIOS.BAK")); }},
        {"/P", " /P /NOQUERY", EndKind::Reset, 0, "CAh", kUpdated, nullptr,
         [](UpdateSetup& s) { s.keys = ""; }, nullptr},
        {"/CZ", " /CZ", EndKind::Reset, 0, "CAh", kUpdated, nullptr, nullptr,
         [](const UpdateRun& r, const UpdateSetup&) {
             int zeroed = 0;
             for (auto w : r.cmos_writes) zeroed += w.first >= 0x0E && w.first <= 0x7F && w.second == 0;
             EXPECT_EQ(zeroed, 114);
             auto n = r.cmos_writes.size();
             ASSERT_GE(n, 3u);
             EXPECT_EQ(r.cmos_writes[n - 3], (std::pair<uint8_t, uint8_t>{0x2E, 0xDE}));
             EXPECT_EQ(r.cmos_writes[n - 2], (std::pair<uint8_t, uint8_t>{0x2F, 0xAD}));
         }},
        {"/C", " /C", EndKind::Reset, 0, "CAh", kUpdated, nullptr, nullptr,
         [](const UpdateRun& r, const UpdateSetup&) {
             auto n = r.cmos_writes.size();
             ASSERT_GE(n, 3u);
             EXPECT_EQ(r.cmos_writes[n - 3], (std::pair<uint8_t, uint8_t>{0x2E, 0xDE}));
             for (auto w : r.cmos_writes) EXPECT_FALSE(w.first == 0x10 && w.second == 0);
         }},
        {"/REBO", " /REBO", EndKind::Reset, 0, "C8h", kUpdated, nullptr, nullptr, nullptr},
        {"/I with a wrong size", " /I", EndKind::Reset, 0, "FEh", kUntouched,
         "BIOS ROM file size doesn't match flash part size",
         [](UpdateSetup& s) { s.image.resize(kSize + 1024, 0xFF); }, nullptr},
        {"/I with the right size", " /I /EXIT", EndKind::Exit, 0, "", kUpdated, nullptr, nullptr, nullptr},
        // Passes, counted by the erase-done checkpoint of the one sector: a block
        // tagged for a part the device table does not hold fails each COMPAT pass,
        // and /R2 gives up after the third; /DEBUG R fails every pass on purpose,
        // which with /R1 ends normally after two and without /Rn is error 1 (exit
        // status 1, the code's low byte). The keyword shares one quoted argument
        // with /DEBUG.
        {"/R2 with an unusable tagged part, COMPAT", " /SO=COMPAT /R2 /EXIT", EndKind::Exit, 256 - 21, "", kUpdated,
         nullptr, [](UpdateSetup& s) { s.file.blocks.push_back(Descriptor{kSector, kSector, kTop + kSector, 0x77, 0x77, kEP}); },
         [](const UpdateRun& r, const UpdateSetup&) { EXPECT_EQ(erase_passes(r), 3); }},
        {"/DEBUG R with /R1", " /EXIT /R1 \"/DEBUG R\"", EndKind::Exit, 0, "", kUpdated, nullptr, nullptr,
         [](const UpdateRun& r, const UpdateSetup&) {
             EXPECT_EQ(erase_passes(r), 2);
             EXPECT_EQ(folded(r.record.post_values()).back(), 0x1F);
         }},
        {"/DEBUG R without /Rn", " /EXIT \"/DEBUG R\"", EndKind::Exit, 1, "", kUpdated, nullptr, nullptr,
         [](const UpdateRun& r, const UpdateSetup&) { EXPECT_EQ(erase_passes(r), 1); }},
        // A buffer at 24 MB on a 32 MB board whose BIOS reports 15 MB at most
        // through INT 15h AH=88h: E801h tells the rest, and so does a BIOS
        // without it, by refusing nothing.
        {"buffer above 16 MB, 88h capped", " /BU /EXIT", EndKind::Exit, 0, "", kUpdated, nullptr,
         [](UpdateSetup& s) {
             s.file.image_buffer = 0x1800000;
             s.board_change = [](pcsim::Board& b) {
                 b.extended_kb = 32768;
                 b.max_88h_kb = 15360;
             };
         },
         [](const UpdateRun& r, const UpdateSetup& s) { EXPECT_TRUE(read_file(r.dir + "/BIOS.BAK") == s.old); }},
        {"buffer above 16 MB, 88h capped, no E801h", " /EXIT", EndKind::Exit, 0, "", kUpdated, nullptr,
         [](UpdateSetup& s) {
             s.file.image_buffer = 0x1800000;
             s.board_change = [](pcsim::Board& b) {
                 b.extended_kb = 32768;
                 b.max_88h_kb = 15360;
                 b.e801 = b.e820 = false;
             };
         },
         nullptr},
    };
    return cases;
}

class UpdateOptions : public ::testing::TestWithParam<size_t> {};

TEST_P(UpdateOptions, EndFlashAndFiles) {
    const OptionCase& c = option_cases()[GetParam()];
    UpdateSetup s{std::string("options_") + std::to_string(GetParam())};
    s.file.blocks = {sector(0, kEP)};
    s.tail = c.tail;
    if (c.change) c.change(s);
    UpdateRun r = run_update(s);
    EXPECT_EQ(r.end.kind, c.kind) << r.end.detail;
    if (c.kind == EndKind::Exit) {
        EXPECT_EQ(r.end.status, c.status) << r.end.detail;
    } else {
        EXPECT_NE(r.end.detail.find(c.detail), std::string::npos) << r.end.detail;
    }
    if (c.flash == kUpdated) {
        std::vector<uint8_t> want = s.old;
        std::copy(s.image.begin(), s.image.begin() + kSector, want.begin());
        EXPECT_TRUE(r.flash == want);
    } else {
        EXPECT_TRUE(r.flash == s.old);
    }
    if (c.screen) {
        EXPECT_TRUE(has(r.screen, c.screen)) << r.screen;
    }
    if (c.check) c.check(r, s);
}

INSTANTIATE_TEST_SUITE_P(UpdateOnTorvex, UpdateOptions, ::testing::Range(size_t(0), option_cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string n;
                             for (const char* p = option_cases()[info.param].name; *p; ++p)
                                 n += std::isalnum(uint8_t(*p)) ? *p : '_';
                             return std::to_string(info.param) + "_" + n;
                         });

// A routine failure in the middle: the sector that will not erase ends the run
// in the crisis loop; the blocks before it hold the image, the rest the old
// contents; the window names the failing address.
TEST(UpdateOnTorvex, RoutineFailureMidUpdateLoopsTellingOfTheCrisisDiskette) {
    UpdateSetup s{"crisis"};
    s.file.blocks = demo_blocks();
    s.board_change = [](pcsim::Board& b) {
        b.chips[0].faults.unerasable = {3 * kSector};
        b.time_limit_ms = 40000;
    };
    UpdateRun r = run_update(s);
    ASSERT_EQ(r.end.kind, EndKind::TimeLimit) << r.end.detail;
    std::vector<uint8_t> want = s.old;
    std::copy(s.image.begin(), s.image.begin() + 3 * kSector, want.begin());
    std::fill(want.begin() + 3 * kSector, want.begin() + 4 * kSector, 0xFF);
    for (uint32_t i = 3 * kSector; i < 4 * kSector; ++i) want[i] = r.flash[i];  // as the failed erase left it
    EXPECT_TRUE(r.flash == want);
    EXPECT_TRUE(has(r.screen, "RESTART SYSTEM WITH CRISIS DISKETTE")) << r.screen;
    EXPECT_TRUE(has(r.screen, "Write to flash memory failed at 0:FFFEC000")) << r.screen;
    // The loop: FFh and the error's code in turn, again and again.
    const std::vector<uint8_t> post = r.record.post_values();
    ASSERT_GE(post.size(), 6u);
    std::vector<uint8_t> last(post.end() - 6, post.end());
    if (last.back() == 0xFF) last.assign(post.end() - 7, post.end() - 1);
    EXPECT_EQ(last, (std::vector<uint8_t>{0xFF, 0xDD, 0xFF, 0xDD, 0xFF, 0xDD}));
}

// A RESTORE onto the sector that an ERASE|PROGRAM block has just programmed:
// programming the saved bytes over the image's would leave neither (old 2Dh over
// new 30h gives 20h) and fail mid-update. The restore writes nothing; the sector
// keeps the image, the update goes on to the last sector and restarts the
// machine, and the restore's column shows "." where a kept sector shows done.
TEST(UpdateOnTorvex, RestoreOverProgrammedSectorLeavesTheImageAndShowsIt) {
    UpdateSetup s{"restore_programmed"};
    s.file.blocks = {sector(0, kEP), sector(6, 0x10), sector(6, kEP), sector(6, 0x40), sector(7, kEP)};
    UpdateRun r = run_update(s);
    ASSERT_EQ(r.end.kind, EndKind::Reset) << r.end.detail << "\n" << r.screen;
    EXPECT_NE(r.end.detail.find("CAh"), std::string::npos) << r.end.detail;
    std::vector<uint8_t> want = s.old;
    for (uint32_t k : {0u, 6u, 7u}) std::copy_n(s.image.begin() + k * kSector, kSector, want.begin() + k * kSector);
    EXPECT_TRUE(r.flash == want);
    const std::vector<uint8_t> post = folded(r.record.post_values());
    EXPECT_NE(std::find(post.begin(), post.end(), 0x12), post.end());
    EXPECT_EQ(std::find(post.begin(), post.end(), 0x13), post.end()) << "no restore-done checkpoint";
    EXPECT_TRUE(has(r.screen, "Flash memory has been successfully programmed")) << r.screen;
    EXPECT_TRUE(has(r.screen, "Restore block      .....  ")) << r.screen;
    EXPECT_TRUE(has(r.screen, "Erase block        \u221A.\u221A.\u221A  ")) << r.screen;
}

// A 256 KB BIOS on two identical AM29F010 parts, one below the other: untagged
// blocks (NORMAL mode) are driven with the identified part's row, also those
// of the lower part: here its first sector and the upper part's last.
TEST(UpdateOnTorvex, TwoIdenticalPartsBelowEachOtherAreBothUpdated) {
    UpdateSetup s{"two_parts"};
    s.file.rom_size = 2 * kSize;
    s.file.blocks = {Descriptor{kSector, 0, kTop - kSize, 0, 0, kEP},
                     Descriptor{kSector, 2 * kSize - kSector, kTop + kSize - kSector, 0, 0, kEP}};
    s.image = pattern(2 * kSize, 0x61);
    const std::vector<uint8_t> lower_old = pattern(kSize, 0x2C);
    s.board_change = [&](pcsim::Board& b) {
        pcsim::ChipConfig lower = pcsim::chip_entry("AM29F010", kTop - kSize);
        lower.contents = lower_old;
        pcsim::add_chip(b, lower);
    };
    UpdateRun r = run_update(s);
    ASSERT_EQ(r.end.kind, EndKind::Reset) << r.end.detail << "\n" << r.screen;
    EXPECT_NE(r.end.detail.find("CAh"), std::string::npos) << r.end.detail;
    ASSERT_EQ(r.chips.size(), 2u);
    std::vector<uint8_t> lower = lower_old, upper = s.old;
    std::copy_n(s.image.begin(), kSector, lower.begin());
    std::copy_n(s.image.end() - kSector, kSector, upper.end() - kSector);
    EXPECT_TRUE(r.chips[1] == lower);
    EXPECT_TRUE(r.chips[0] == upper);
}

// With address XOR 20000h and bit 23 clear, one 256 KB block from FFFC0000h is
// one erase call from FFFE0000h over 256 KB: past 4 GB, round to the interrupt
// vectors. The list is refused before any write, with a text naming the block.
TEST(UpdateOnTorvex, AnEraseCallPast4GbAfterTheXorIsRefusedBeforeAnyWrite) {
    UpdateSetup s{"xor_wrap", "SST39SF020A"};
    s.file.rom_size = 2 * kSize;
    s.file.preset_address_xor = 0x20000;
    s.file.blocks = {Descriptor{2 * kSize, 0, kTop - kSize, 0, 0, kEP}};
    s.image = pattern(2 * kSize, 0x17);
    s.old = pattern(2 * kSize, 0x71);
    UpdateRun r = run_update(s);
    ASSERT_EQ(r.end.kind, EndKind::Reset) << r.end.detail;
    EXPECT_NE(r.end.detail.find("FEh"), std::string::npos) << r.end.detail;
    EXPECT_TRUE(has(r.screen, "PLATFORM.BIN block 0 reaches past 4 GB")) << r.screen;
    EXPECT_FALSE(has(r.screen, "CRISIS")) << r.screen;
    EXPECT_TRUE(r.flash == s.old);
    const std::vector<uint8_t> post = folded(r.record.post_values());
    EXPECT_EQ(std::find(post.begin(), post.end(), 0x16), post.end()) << "no erase started";
}

// A memory device that reads steadily for its first reads, then one more in
// every byte on each 64 KB of reads: a flash window that does not read back
// what it read a moment ago.
class UnsteadyWindow : public pcsim::MemoryDevice {
public:
    explicit UnsteadyWindow(uint64_t steady_reads) : steady_(steady_reads) {}
    uint8_t read(uint32_t) override { return value(reads_++); }
    void write(uint32_t, uint8_t) override {}
    uint8_t peek(uint32_t) override { return value(reads_); }

private:
    uint8_t value(uint64_t n) const { return n < steady_ ? 0 : uint8_t(n >> 16); }
    uint64_t steady_;
    uint64_t reads_ = 0;
};

// /BU and the built-in reader, whose second block (FFFD0000h) does not read back
// the same. In the backup, the first block is in BIOS.BAK by then: the reader's
// error closes and deletes the partial file, so that the next attempt does not
// stop at an existing one. A backup that was finished (the block steady while
// the backup reads it) stays whole when the reader fails later, reading the
// image from the flash (/MODE=1).
TEST(UpdateOnTorvex, AFlashReadFailureLeavesNoPartialBackupAndKeepsAWholeOne) {
    const struct {
        const char* name;
        const char* tail;
        uint64_t steady_reads;
        bool backup_kept;
    } cases[] = {
        {"in the backup", " /BU", 0, false},
        {"after the backup", " /BU /MODE=1", 2 * 0x10000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateSetup s{std::string("backup_unsteady_") + std::to_string(&c - cases)};
        s.file.blocks = {Descriptor{0x10000, 0, 0xFFFC0000, 0, 0, kEP}};
        s.tail = c.tail;
        const uint64_t steady = c.steady_reads;
        s.machine_change = [steady](pcsim::Machine& m) {
            m.memory().map_device(0xFFFD0000, 0x10000, std::make_shared<UnsteadyWindow>(steady), "unsteady");
        };
        UpdateRun r = run_update(s);
        ASSERT_EQ(r.end.kind, EndKind::Reset) << r.end.detail;
        EXPECT_NE(r.end.detail.find("FEh"), std::string::npos) << r.end.detail;
        EXPECT_TRUE(has(r.screen, "Error occurred while attempting to read data from flash part")) << r.screen;
        EXPECT_EQ(std::filesystem::exists(r.dir + "/BIOS.BAK"), c.backup_kept);
        if (c.backup_kept) {
            // FFFC0000h reads FFh (nothing there), FFFD0000h the steady 00h, then the part.
            std::vector<uint8_t> want(0x10000, 0xFF);
            want.resize(0x20000, 0x00);
            want.insert(want.end(), s.old.begin(), s.old.end());
            EXPECT_TRUE(read_file(r.dir + "/BIOS.BAK") == want);
        }
        EXPECT_TRUE(r.flash == s.old);
    }
}

// A power loss after each operation of a small page-write update in turn: the
// flash always holds the image where the run had got to, the old contents where
// it had not, and nothing outside the listed blocks changes. /BU's file, once
// the run has written it, equals the flash before the update.
TEST(UpdateOnTorvex, PowerLossAfterEachOperationLeavesOnlyWhatWasDone) {
    constexpr uint32_t kPage = 128;
    constexpr uint32_t kBlock = 4 * kPage;
    const uint32_t offsets[] = {0x1000, 0x1C000};  // two blocks of four pages
    uint32_t operations = 0;
    for (uint32_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        UpdateSetup s{std::string("powerloss_") + std::to_string(n), "SST29EE010"};
        s.file.preset_mfg_id = 0xBF;
        s.file.preset_part_id = 0x07;
        s.file.blocks = {Descriptor{kBlock, offsets[0], kTop + offsets[0], 0, 0, 0x20},
                         Descriptor{kBlock, offsets[1], kTop + offsets[1], 0, 0, 0x20}};
        s.tail = " /A /BU";
        s.board_change = [n](pcsim::Board& b) { b.chips[0].faults.power_loss_after = n; };
        UpdateRun r = run_update(s);
        const bool lost = r.end.kind == EndKind::PowerLoss;
        if (!lost) {
            EXPECT_EQ(r.end.kind, EndKind::Reset) << r.end.detail;
            EXPECT_GT(n, 1u) << r.end.detail << " last code " << std::hex << int(r.record.post_values().back());
            // A limit of 8 is never reached: eight operations, one per page.
            EXPECT_EQ(n, 8u);
            EXPECT_EQ(operations, 7u);
            break;
        }
        operations = n;
        // Pages done: the first n of the eight in list order; the power failed as
        // the next was about to start.
        std::vector<uint8_t> want = s.old;
        for (uint32_t p = 0; p < n && p < 8; ++p) {
            const uint32_t at = offsets[p / 4] + (p % 4) * kPage;
            std::copy(s.image.begin() + at, s.image.begin() + at + kPage, want.begin() + at);
        }
        EXPECT_TRUE(r.flash == want);
        for (size_t i = 0; i < want.size(); ++i)
            if (r.flash[i] != want[i]) {
                ADD_FAILURE() << "first difference at " << std::hex << i;
                break;
            }
        if (std::filesystem::exists(r.dir + "/BIOS.BAK")) {
            const auto post = r.record.post_values();
            if (std::find(post.begin(), post.end(), 0x08) != post.end()) {
                EXPECT_TRUE(read_file(r.dir + "/BIOS.BAK") == s.old);
            }
        }
        ASSERT_LT(n, 20u) << "the update has only eight pages";
    }
}

// A version 0.10 file has no block list; the part's default layout is placed at
// the file's ROM address, not at the image buffer in conventional memory. An
// algorithm 10 part has no default layout: nothing is programmed.
TEST(UpdateOnTorvex, Version010WithoutALayoutProgramsNothing) {
    UpdateSetup s{"v010_alg10", "AM29F002T"};
    s.file = testplat::valid_v010();
    s.file.rom_size = 0x10000;
    s.file.preset_mfg_id = 0x01;
    s.file.preset_part_id = 0xB0;
    s.old = pattern(0x40000, 0x12);
    s.image = pattern(0x10000, 0x55);
    s.tail = " /A /EXIT";
    UpdateRun r = run_update(s);
    EXPECT_EQ(r.end.kind, EndKind::Exit) << r.end.detail;
    EXPECT_EQ(r.end.status, 0);
    EXPECT_TRUE(r.flash == s.old);
}

}  // namespace

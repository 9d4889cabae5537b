// The block engine on the host build against pcsim's chip models: what each
// block list leaves in the flash, the function list's marks, the walks of NORMAL
// and COMPAT mode, retries, and the lists that are refused before anything is
// written. The routines are the real ones of the algorithm table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "console/screen.h"
#include "flash/block_engine.h"
#include "flash/device_table.h"
#include "flash/identify.h"
#include "image/backup.h"
#include "image/image_buffer.h"
#include "machine/dos.h"
#include "platform/platform_file.h"
#include "run/command_line.h"
#include "run/completion.h"
#include "state/errors.h"
#include "state/run_state.h"
#include "sim/flash/flash_board.h"
#include "tests/support/paths.h"
#include "tests/support/platform_image.h"
#include "tests/unit/harness.h"

namespace {

using pcsim::EndKind;
using testplat::Descriptor;

constexpr uint32_t kTop = 0xFFFE0000;  // a 128 KB part at the top of 4 GB
constexpr uint32_t kSize = 0x20000;
constexpr uint32_t kSector = 0x4000;   // AM29F010: eight 16 KB sectors
constexpr uint16_t kEP = 0x22, kZEP = 0x23, kSave = 0x10, kRestore = 0x40, kProgram = 0x20;

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 13 + seed) ^ (i >> 9));
    return v;
}

Descriptor sector(uint32_t k, uint16_t flags, uint8_t mfg = 0, uint8_t part = 0) {
    return Descriptor{kSector, k * kSector, kTop + k * kSector, mfg, part, flags};
}

struct Update {
    pcsim::Board board;
    testplat::Description file = testplat::valid_v200();
    std::vector<uint8_t> image = pattern(kSize, 0x21);
    std::vector<uint8_t> old = pattern(kSize, 0x9C);
    std::unique_ptr<pcsim::Machine> m;

    explicit Update(const std::string& name, const std::string& part = "AM29F010") {
        board = pcsim::chip_test_board(part);
        board.keys = "Space Space";
        board.time_limit_ms = 600000;
        board.dos.directory = testpaths::scratch_dir(name);
        file.blocks.clear();
    }
    // Steps 1-10, the image, platform initialization and identification, then
    // body (by default the block engine); the chip starts with `old`.
    pcsim::RunEnd run(std::vector<std::string> args, const std::function<void()>& body = [] { flash_all_blocks(); }) {
        board.chips[0].contents = old;
        testplat::write_file(board.dos.directory + "/PLATFORM.BIN", testplat::build(file));
        testplat::write_file(board.dos.directory + "/BIOS.ROM", image);
        m = std::make_unique<pcsim::Machine>(board);
        return harness::run_on(*m, [&] {
            std::vector<std::string> words = {"C:\\TORVEX.EXE", "/EXIT"};
            words.insert(words.end(), args.begin(), args.end());
            harness::steps_to_machine_preparation(words);
            backup_step();
            image_load_file();
            platform_initialization();
            identify_part();
            select_part();
            body();
        });
    }
    const std::vector<uint8_t>& flash() { return pcsim::chip(*m).contents(); }
    std::vector<uint8_t> expect(std::initializer_list<uint32_t> programmed_sectors) const {
        std::vector<uint8_t> v = old;
        for (uint32_t k : programmed_sectors)
            std::copy(image.begin() + k * kSector, image.begin() + (k + 1) * kSector, v.begin() + k * kSector);
        return v;
    }
    std::vector<uint8_t> posts() {
        auto v = m->record().post_values();
        v.erase(std::unique(v.begin(), v.end()), v.end());
        return v;
    }
    // The 16 mark columns of a function-list entry, as the list holds them.
    std::string marks(uint16_t entry) const {
        return std::string(program_data().console.function_list_text[entry] + 28, 16);
    }
};

size_t count(const std::vector<uint8_t>& v, uint8_t code) { return size_t(std::count(v.begin(), v.end(), code)); }

// The normal update: every sector erased and programmed but one, which a SAVE
// and RESTORE pair keeps as it was although its sector is erased in between.
TEST(BlockEngine, SaveEraseRestoreKeepsTheBlockTheImageMustNotOverwrite) {
    Update u("Engine_SaveRestore");
    for (uint32_t k = 0; k < 6; ++k) u.file.blocks.push_back(sector(k, kEP));
    u.file.blocks.push_back(sector(6, kSave));
    u.file.blocks.push_back(sector(6, 0x02));  // erase only
    u.file.blocks.push_back(sector(6, kRestore));
    u.file.blocks.push_back(sector(7, kEP));
    pcsim::RunEnd end = u.run({});
    ASSERT_EQ(end.status, -1) << end.detail;
    EXPECT_TRUE(u.flash() == u.expect({0, 1, 2, 3, 4, 5, 7}));
    const auto post = u.posts();
    EXPECT_EQ(count(post, 0x10), 1u);
    EXPECT_EQ(count(post, 0x13), 1u);
    EXPECT_EQ(count(post, 0x17), 8u) << "seven sectors erased, and the kept one";
    EXPECT_EQ(post.back(), 0x1D);
    EXPECT_TRUE(run_flag(flash_write_started));
    EXPECT_EQ(run_state().function_list_index, 13);
    // Marks of the ten blocks: FBh where a step ran, "." where it was passed over.
    const std::string D(1, char(0xFB)), P(".");
    EXPECT_EQ(u.marks(FL_BLOCK), "0123456789      ");
    EXPECT_EQ(u.marks(FL_SAVE), P + P + P + P + P + P + D + P + P + P + "      ");
    EXPECT_EQ(u.marks(FL_RESTORE), P + P + P + P + P + P + P + P + D + P + "      ");
    EXPECT_EQ(u.marks(FL_ERASE), D + D + D + D + D + D + P + D + P + D + "      ");
    EXPECT_EQ(u.marks(FL_VERIFY), std::string(10, '.') + "      ");
}

// A RESTORE puts the saved bytes back with the program routine where that can
// give them: where every byte that differs reads FFh (erased since the save, as
// sector by sector for a 96 KB block in 64 KB pieces), and writes nothing where
// nothing differs. Onto bytes programmed since their erase it writes nothing: the
// flash keeps what the earlier blocks left, the run goes on, and the block shows
// that it was not restored (no 13h, its restore column passed over).
TEST(BlockEngine, RestoreProgramsOnlyOntoErasedBytes) {
    constexpr uint16_t kErase = 0x02;
    const Descriptor half{kSector / 2, 6 * kSector, kTop + 6 * kSector, 0, 0, kProgram};
    const Descriptor big{0x18000, 0x8000, kTop + 0x8000, 0, 0, 0};
    auto with = [](Descriptor d, uint16_t flags) { return d.flags = flags, d; };
    enum Bytes { kOld, kImage, kErased };
    struct Case {
        const char* name;
        std::vector<Descriptor> blocks;
        std::vector<std::pair<uint32_t, Bytes>> after;  // from a chip offset on, up to the next
        bool restored;
        bool restore_programs;
    } cases[] = {
        {"erased in between", {sector(6, kSave), sector(6, kErase), sector(6, kRestore)}, {{0, kOld}}, true, true},
        {"nothing in between", {sector(6, kSave), sector(6, kRestore)}, {{0, kOld}}, true, false},
        {"programmed in between", {sector(6, kSave), sector(6, kEP), sector(6, kRestore)},
         {{0, kOld}, {6 * kSector, kImage}, {7 * kSector, kOld}}, false, false},
        {"half programmed in between", {sector(6, kSave), sector(6, kErase), half, sector(6, kRestore)},
         {{0, kOld}, {6 * kSector, kImage}, {6 * kSector + kSector / 2, kErased}, {7 * kSector, kOld}}, false, false},
        {"96 KB, its sectors erased one by one",
         {with(big, kSave), sector(2, kErase), sector(3, kErase), sector(4, kErase), sector(5, kErase),
          sector(6, kErase), sector(7, kErase), with(big, kRestore)},
         {{0, kOld}}, true, true},
        {"96 KB, one sector programmed in between",
         {with(big, kSave), sector(2, kErase), sector(3, kErase), sector(4, kErase), sector(5, kEP),
          sector(6, kErase), sector(7, kErase), with(big, kRestore)},
         {{0, kOld}, {2 * kSector, kErased}, {5 * kSector, kImage}, {6 * kSector, kErased}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Update u(std::string("Engine_Restore_") + std::to_string(&c - cases));
        u.file.blocks = c.blocks;
        pcsim::RunEnd end = u.run({});
        ASSERT_EQ(end.status, -1) << end.detail;
        std::vector<uint8_t> want(kSize);
        for (size_t k = 0; k < c.after.size(); ++k) {
            const uint32_t from = c.after[k].first, to = k + 1 < c.after.size() ? c.after[k + 1].first : kSize;
            for (uint32_t i = from; i < to; ++i)
                want[i] = c.after[k].second == kOld ? u.old[i] : c.after[k].second == kImage ? u.image[i] : 0xFF;
        }
        EXPECT_TRUE(u.flash() == want);
        const auto post = u.posts();
        EXPECT_EQ(count(post, 0x12), 1u);
        EXPECT_EQ(count(post, 0x13), c.restored ? 1u : 0u);
        EXPECT_EQ(post.back(), 0x1D) << "the run goes on to the end of the list";
        const size_t column = c.blocks.size() - 1;
        EXPECT_EQ(u.marks(FL_RESTORE)[column], c.restored ? char(0xFB) : '.');
        // The bytes the chip was given to program: the PROGRAM blocks', and the
        // saved block's when the restore programs it.
        uint32_t programmed = 0, want_programmed = c.restore_programs ? c.blocks.front().size : 0;
        for (const auto& e : pcsim::chip(*u.m).log()) programmed += e.kind == "program" ? e.length : 0;
        for (const Descriptor& d : c.blocks) want_programmed += (d.flags & kProgram) ? d.size : 0;
        EXPECT_EQ(programmed, want_programmed);
    }
}

// Options that change what a block does: /V compares, /Z zeroes first only
// where the part has a zero routine, /P works in one call (or 64 KB pieces under
// bit 23), a RESTORE with nothing saved copies nothing.
TEST(BlockEngine, OptionsAndFlagsTable) {
    struct Case {
        const char* name;
        std::vector<Descriptor> blocks;
        std::vector<std::string> args;
        std::initializer_list<uint32_t> programmed;
        uint8_t extra_post;     // a code the run must post (0: none)
        uint8_t absent_post;    // a code it must not post (0: none)
    } cases[] = {
        {"/V", {sector(0, kEP), sector(1, kEP)}, {"/V"}, {0, 1}, 0x1B, 0},
        {"no /V", {sector(0, kEP)}, {}, {0}, 0, 0x1A},
        {"/Z on a part without zero routine", {sector(0, kEP)}, {"/Z"}, {0}, 0, 0x14},
        {"zero flag, no zero routine", {sector(0, kZEP)}, {}, {0}, 0, 0x14},
        {"/P", {sector(0, kEP), sector(3, kEP)}, {"/P", "/NOQUERY"}, {0, 3}, 0x19, 0},
        {"program only over erased flash", {sector(2, 0x02), sector(2, kProgram)}, {}, {2}, 0x19, 0},
        {"restore with nothing saved", {sector(1, kEP), sector(5, kRestore)}, {}, {1}, 0x13, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Update u(std::string("Engine_Options_") + std::to_string(&c - cases));
        u.file.blocks = c.blocks;
        if (std::string(c.name) == "restore with nothing saved") {
            // A RESTORE must follow a SAVE in the file: the SAVE is passed over by
            // being tagged for another part.
            u.file.blocks.insert(u.file.blocks.begin() + 1, sector(5, kSave, 0xBF, 0xB6));
        }
        pcsim::RunEnd end = u.run(c.args);
        ASSERT_EQ(end.status, -1) << end.detail;
        EXPECT_TRUE(u.flash() == u.expect(c.programmed));
        const auto post = u.posts();
        if (c.extra_post) EXPECT_GT(count(post, c.extra_post), 0u);
        if (c.absent_post) EXPECT_EQ(count(post, c.absent_post), 0u);
    }
}

// Bit 23 of the options: a block above 64 KB goes to the routines in 10000h
// pieces, each at its own XORed address; without /P programming goes in 1000h
// pieces. The XOR (18000h) sends a 96 KB block at 8000h into the part to
// pieces whose places tell the piece size: 10000h pieces land at 10000h and 0,
// 1000h pieces at 10000h, 8000h and 0, 32 KB each.
TEST(BlockEngine, LargeBlocksUnderBit23GoInPiecesEachAtItsXoredAddress) {
    constexpr uint32_t kAt = 0x8000, kLen = 0x18000;
    for (bool production : {true, false}) {
        SCOPED_TRACE(production ? "/P" : "no /P");
        Update u(std::string("Engine_Bit23_") + (production ? "P" : "none"));
        u.old.assign(kSize, 0xFF);  // sectors 2 and 3 are not erased: they must be blank
        u.file.blocks = {Descriptor{kLen, kAt, kTop + kAt, 0, 0, kEP}};
        std::vector<std::string> args;
        if (production) args = {"/P", "/NOQUERY"};
        pcsim::RunEnd end = u.run(args, [] {
            run_state().options |= OPT_SWAP_DETECT;
            run_state().address_xor = 0x18000;
            flash_all_blocks();
        });
        ASSERT_EQ(end.status, -1) << end.detail;
        std::vector<uint8_t> want(kSize, 0xFF);
        auto put = [&](uint32_t to, uint32_t from, uint32_t n) {
            std::copy(u.image.begin() + kAt + from, u.image.begin() + kAt + from + n, want.begin() + to);
        };
        if (production) {
            put(0x10000, 0, 0x10000);
            put(0, 0x10000, 0x8000);
        } else {
            put(0x10000, 0, 0x8000);
            put(0x8000, 0x8000, 0x8000);
            put(0, 0x10000, 0x8000);
        }
        EXPECT_TRUE(u.flash() == want);
        // The program checkpoint before each 1000h piece, and once on entry (as
        // often on port 80h as the block's closing 19h).
        const auto post = u.m->record().post_values();
        ASSERT_GT(count(post, 0x19), 0u);
        EXPECT_EQ(count(post, 0x18), (production ? 1u : 1u + kLen / 0x1000) * count(post, 0x19));
    }
}

// The six step lines have 16 block columns: when the 17th block starts they are
// cleared and block 16 marks column 0 again, in either walk.
TEST(BlockEngine, StepColumnsAreClearedForThe17thBlock) {
    for (bool compat : {false, true}) {
        SCOPED_TRACE(compat ? "COMPAT" : "NORMAL");
        Update u(std::string("Engine_Columns_") + (compat ? "compat" : "normal"));
        // Sixteen blocks that ask for no step, then one erased and programmed.
        for (uint32_t k = 0; k < 16; ++k) u.file.blocks.push_back(Descriptor{0x100, 0, kTop + 0x100 * k, 0, 0, 0});
        u.file.blocks.push_back(sector(7, kEP));
        pcsim::RunEnd end = u.run(compat ? std::vector<std::string>{"/SO=COMPAT"} : std::vector<std::string>{});
        ASSERT_EQ(end.status, -1) << end.detail;
        EXPECT_TRUE(u.flash() == u.expect({7}));
        const std::string D(1, char(0xFB)), P("."), cleared(15, ' ');
        EXPECT_EQ(u.marks(FL_BLOCK), "0123456789ABCDEF");
        EXPECT_EQ(u.marks(FL_ERASE), D + cleared);
        EXPECT_EQ(u.marks(FL_PROGRAM), D + cleared);
        for (uint16_t entry : {FL_SAVE, FL_RESTORE, FL_ZERO, FL_VERIFY})
            EXPECT_EQ(u.marks(entry), P + cleared) << entry;
    }
}

// A verify difference ends the run with -33: a page-write part whose routine
// judges a page by its first byte and by bit 7 of its last, with a bit that will
// not program in the middle of the first page, or in the block's very last byte.
TEST(BlockEngine, VerifyDifferenceIsFatal) {
    for (uint32_t stuck : {0x40u, kSector - 1}) {
        for (bool verify : {true, false}) {
            SCOPED_TRACE(std::to_string(stuck) + (verify ? " /V" : ""));
            Update u(std::string("Engine_Verify_") + std::to_string(stuck) + (verify ? "V" : "none"), "SST29EE010");
            u.file.blocks = {sector(0, kEP)};
            u.image[stuck] = 0x00;
            u.board.chips[0].faults.stuck_bits.push_back({stuck, 0x01, 1});
            // The codes preset (/A): the test is about the engine, not identification.
            u.file.preset_mfg_id = 0xBF;
            u.file.preset_part_id = 0x07;
            std::vector<std::string> args = {"/A"};
            if (verify) args.push_back("/V");
            pcsim::RunEnd end = u.run(args);
            EXPECT_EQ(end.kind, EndKind::Exit) << end.detail;
            EXPECT_EQ(end.status, verify ? 256 - 33 : -1);
            EXPECT_EQ(u.flash()[stuck], 0x01);
        }
    }
}

// A SAVE and RESTORE pair on a board whose flash address lines are swapped
// (address XOR): the kept block is read from, and written back to, the XORed
// address, 64 KB piece by 64 KB piece for a block above 64 KB (bit 23). The
// sector list keeps sector 6 (at 10000h it lands in sector 2), the whole-part
// list keeps both halves, each at its own XORed place.
TEST(BlockEngine, SaveAndRestoreUnderAnAddressXor) {
    struct Case {
        const char* name;
        std::vector<Descriptor> blocks;
        std::initializer_list<uint32_t> programmed;  // physical sectors holding the image
    } cases[] = {
        {"one sector",
         {sector(0, kEP), sector(6, kSave), sector(6, 0x02), sector(6, kRestore), sector(7, kEP)},
         {4, 3}},
        {"the whole part, above 64 KB",
         {Descriptor{kSize, 0, kTop, 0, 0, kSave}, sector(0, 0x02), sector(1, 0x02), sector(2, 0x02), sector(3, 0x02),
          sector(4, 0x02), sector(5, 0x02), sector(6, 0x02), sector(7, 0x02), Descriptor{kSize, 0, kTop, 0, 0, kRestore}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Update u(std::string("Engine_XorSave_") + std::to_string(&c - cases));
        u.file.blocks = c.blocks;
        pcsim::RunEnd end = u.run({}, [] {
            run_state().options |= OPT_SWAP_DETECT;
            run_state().address_xor = 0x10000;
            flash_all_blocks();
        });
        ASSERT_EQ(end.status, -1) << end.detail;
        // Sectors 0 and 7 of the list land in physical sectors 4 and 3.
        std::vector<uint8_t> want = u.old;
        for (uint32_t k : c.programmed) {
            const uint32_t from = (k * kSector) ^ 0x10000;
            std::copy(u.image.begin() + from, u.image.begin() + from + kSector, want.begin() + k * kSector);
        }
        EXPECT_TRUE(u.flash() == want);
    }
}

// NORMAL mode walks untagged blocks until a block tagged for the identified part
// appears; after it only tagged blocks are processed, and blocks tagged for other
// parts never. COMPAT mode processes every block, each with its own part's row.
TEST(BlockEngine, NormalAndCompatWalks) {
    const uint8_t mfg = 0x01, part = 0x20;  // the AM29F010 of the board
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<Descriptor> blocks;
        std::initializer_list<uint32_t> programmed;
        const char* digits;
    } cases[] = {
        {"normal",
         {},
         {sector(0, kEP), sector(1, kEP, 0xBF, 0xB6), sector(2, kEP, mfg, part), sector(3, kEP), sector(4, kEP, mfg, part)},
         {0, 2, 4},
         // The digit goes to column n mod 16 of the blocks processed so far: the
         // untagged block after the tagged one shows its digit but is passed over.
         "012             "},
        {"compat, every block with its own row",
         {"/SO=COMPAT"},
         {sector(0, kEP), sector(2, kEP, mfg, part), sector(3, kEP)},
         {0, 2, 3},
         "012             "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Update u(std::string("Engine_Walk_") + std::to_string(&c - cases));
        u.file.blocks = c.blocks;
        pcsim::RunEnd end = u.run(c.args);
        ASSERT_EQ(end.status, -1) << end.detail;
        EXPECT_TRUE(u.flash() == u.expect(c.programmed));
        EXPECT_EQ(u.marks(FL_BLOCK), c.digits);
    }
}

// Passes and retries: an unusable row (a block tagged for a part the table does
// not hold, COMPAT mode) fails each pass; /R2 makes three passes and the third
// ends the run with -21; /DEBUG R counts every pass as failed.
TEST(BlockEngine, RetriesAndDebugPasses) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool unusable;
        int status;          // -1: the engine returned
        size_t passes;       // checkpoint 17h posts of block 0, one per pass
    } cases[] = {
        {"/R2, unusable part", {"/SO=COMPAT", "/R2"}, true, 256 - 21, 3},
        {"no retries, unusable part", {"/SO=COMPAT"}, true, 256 - 21, 1},
        {"/DEBUG R /R1", {"/R1", "/DEBUG R"}, false, -1, 2},
        {"/DEBUG R alone", {"/DEBUG R"}, false, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Update u(std::string("Engine_Retry_") + std::to_string(&c - cases));
        u.file.blocks = {sector(0, kEP)};
        if (c.unusable) u.file.blocks.push_back(sector(1, kEP, 0x77, 0x77));
        pcsim::RunEnd end = u.run(c.args);
        EXPECT_EQ(end.status, c.status) << end.detail;
        EXPECT_EQ(count(u.posts(), 0x17), c.passes);
        EXPECT_TRUE(u.flash() == u.expect({0}));
    }
}

// Lists refused before the first block is touched (status -13 with /EXIT, the
// flash as it was, a text naming the block): a program source outside the image,
// a block that runs past 4 GB, and a routine call or copy that does so once the
// address XOR is applied, in the pieces the engine will make. Lists that only
// look odd run as written: a block erasing what an earlier one programmed, a
// block programmed twice with the same bytes, a block of size 0 in the middle,
// a block past 4 GB that the pass will not process.
TEST(BlockEngine, ListsRefusedBeforeAnyWriteAndListsThatRun) {
    struct Case {
        const char* name;
        std::vector<Descriptor> blocks;
        uint32_t address_xor;
        const char* refusal;  // the error window's text, or null: the list runs
        std::initializer_list<uint32_t> programmed;
        int erased_sector;    // a sector that must end erased (-1: none)
    } cases[] = {
        {"past the image", {sector(0, kEP), Descriptor{kSector, kSize - 0x100, kTop, 0, 0, kEP}}, 0,
         "PLATFORM.BIN block 1 programs from outside the BIOS image", {}, -1},
        {"a block running past 4 GB", {sector(0, kEP), Descriptor{kSize, 0, kTop + kSector, 0, 0, 0x02}}, 0,
         "PLATFORM.BIN block 1 reaches past 4 GB", {}, -1},
        // One erase call of 128 KB from FFFF0000h once the XOR is applied.
        {"an erase call past 4 GB after the XOR", {Descriptor{kSize, 0, kTop, 0, 0, kEP}}, 0x10000,
         "PLATFORM.BIN block 0 reaches past 4 GB", {}, -1},
        {"a save past 4 GB after the XOR",
         {Descriptor{0x1000, 0, 0xFFFFE800, 0, 0, kSave}, Descriptor{0x1000, 0, 0xFFFFE800, 0, 0, kRestore}}, 0x1000,
         "PLATFORM.BIN block 0 reaches past 4 GB", {}, -1},
        // In 4 KB pieces the second goes to FFFFF800h; with /P the one call would not.
        {"program pieces past 4 GB after the XOR, not with /P",
         {Descriptor{0x2000, 0, 0xFFFFD800, 0, 0, kProgram}}, 0x1000,
         "PLATFORM.BIN block 0 reaches past 4 GB", {}, -1},
        // Past 4 GB before the XOR: 4 KB pieces from 0 on, which the XOR would
        // send to RAM at 20000h.
        {"program pieces past 4 GB before the XOR", {Descriptor{kSize, 0, 0xFFFF0000, 0, 0, kProgram}}, 0x20000,
         "PLATFORM.BIN block 0 reaches past 4 GB", {}, -1},
        {"erasing a programmed block", {sector(0, kEP), sector(1, kEP), sector(0, 0x02)}, 0, nullptr, {1}, 0},
        {"programming it twice with the same bytes",
         {sector(1, kEP), Descriptor{0x100, 0x4000, kTop + 0x4000, 0, 0, kProgram}}, 0, nullptr, {1}, -1},
        {"size 0 in the middle", {sector(0, kEP), Descriptor{0, 0x100, kTop, 0, 0, kEP}, sector(1, kEP)}, 0, nullptr,
         {0, 1}, -1},
        {"past 4 GB but tagged for another part",
         {sector(0, kEP), Descriptor{kSize, 0, kTop + kSector, 0xBF, 0xB6, kEP}}, 0, nullptr, {0}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Update u(std::string("Engine_Refused_") + std::to_string(&c - cases));
        u.file.blocks = c.blocks;
        // A list that got through would run into the routines' time-outs.
        u.board.time_limit_ms = 60000;
        // Preset codes: a list reaching outside the part would move the probe.
        u.file.preset_mfg_id = 0x01;
        u.file.preset_part_id = 0x20;
        const uint32_t address_xor = c.address_xor;
        pcsim::RunEnd end = u.run({"/A"}, [address_xor] {
            run_state().address_xor = address_xor;
            flash_all_blocks();
        });
        std::vector<uint8_t> want = u.expect(c.programmed);
        if (c.erased_sector >= 0) std::fill_n(want.begin() + c.erased_sector * kSector, kSector, 0xFF);
        EXPECT_TRUE(u.flash() == want);
        if (c.refusal) {
            EXPECT_EQ(end.status, 256 - 13) << end.detail;
            EXPECT_STREQ(run_state().error_text, c.refusal);
            EXPECT_FALSE(run_flag(flash_write_started)) << "refused before the first pass";
            EXPECT_EQ(pcsim::chip(*u.m).operations(), 0u);
        } else {
            EXPECT_EQ(end.status, -1) << end.detail;
        }
    }
}

// A block table that fills the 8,192 bytes read, with no end record: the check
// and the passes end with the file. What lies behind it in memory is made to
// look like more blocks for the test, one the check would refuse and one the
// pass would carry out, each followed by an end record.
TEST(BlockEngine, AFullTableWithoutAnEndRecordEndsWithTheFile) {
    constexpr uint32_t kTable = 0x800, kEntries = (8192 - kTable) / 16;
    const struct {
        const char* name;
        Descriptor behind;
    } cases[] = {
        {"one the check would refuse", Descriptor{kSector, kSize - 0x100, kTop + kSector, 0, 0, kEP}},
        {"one the pass would erase and program", sector(1, kEP)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Update u(std::string("Engine_FullTable_") + std::to_string(&c - cases));
        u.file.blocks_offset = kTable;
        u.file.terminate_blocks = false;
        u.file.blocks = {sector(0, kEP)};
        for (uint32_t k = 1; k < kEntries; ++k) u.file.blocks.push_back(Descriptor{0x100, 0, kTop + 0x100 * k, 0, 0, 0});
        const Descriptor behind = c.behind;
        pcsim::RunEnd end = u.run({}, [behind] {
            uint8_t* after = platform_image() + 8192;
            uint8_t kept[32];
            std::copy_n(after, sizeof kept, kept);
            const BlockDescriptor d{behind.size, behind.image_offset, behind.flash_address, 0, 0, behind.flags};
            std::memcpy(after, &d, sizeof d);
            std::fill_n(after + sizeof d, sizeof kept - sizeof d, 0);
            flash_all_blocks();
            std::copy_n(kept, sizeof kept, after);
        });
        EXPECT_EQ(end.status, -1) << end.detail;
        EXPECT_TRUE(u.flash() == u.expect({0}));
    }
}

// /I: the image file's size in KB against the part's, larger or smaller.
TEST(BlockEngine, ImageSizeCheck) {
    struct Case {
        const char* name;
        uint32_t file_size;
        int status;
    } cases[] = {
        {"match", kSize, -1},
        {"a KB larger", kSize + 1024, 256 - 46},
        {"half the part", kSize / 2, 256 - 46},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Update u(std::string("Engine_Size_") + std::to_string(&c - cases));
        u.file.blocks = {sector(0, kEP)};
        // The image is as long as the file, so that it loads whole.
        if (c.file_size < kSize) u.file.rom_size = c.file_size;
        u.image.resize(c.file_size);
        pcsim::RunEnd end = u.run({"/I"}, [] { check_image_size(); });
        EXPECT_EQ(end.status, c.status) << end.detail;
    }
}

}  // namespace

namespace {

// A version 0.10 file has no block list: the default layout of its part is
// placed at the file's ROM address, where such a board decodes its part in the
// first megabyte, and never at the image buffer, which is RAM. pcsim decodes no
// part there, so the first erase fails; its recorded address shows where the
// engine went, and the image buffer still holds the image.
TEST(BlockEngine, Version010LayoutStartsAtTheRomAddress) {
    Update u("Engine_V010_Base", "I28F002BXT");
    u.file = testplat::valid_v010();
    u.file.rom_address = 0xC0000000;  // C000:0000, 256 KB up to the 1 MB line
    u.file.rom_size = 0x40000;
    u.file.preset_mfg_id = 0x89;
    u.file.preset_part_id = 0x7C;
    u.image = pattern(0x40000, 0x66);
    u.old = pattern(0x40000, 0x11);
    pcsim::RunEnd end = u.run({"/A"});
    EXPECT_EQ(end.kind, EndKind::Exit) << end.detail;
    EXPECT_TRUE(run_flag(fail_address_set));
    const uint32_t failed = run_state().fail_address;
    // The first record of the layout: 8 KB at 3A000h into the part.
    EXPECT_EQ(failed, 0xC0000u + 0x3A000u) << std::hex << failed;
    const uint32_t at = run_state().image_address;
    EXPECT_LT(at, 0xA0000u);
    std::vector<uint8_t> buffer(0x40000);
    for (uint32_t i = 0; i < buffer.size(); ++i) buffer[i] = u.m->memory().read8(at + i);
    EXPECT_TRUE(buffer == u.image) << "the image buffer is not written";
    EXPECT_TRUE(u.flash() == u.old);
}

}  // namespace

namespace {

// Where the device table and the documented part disagree, the table stays as it
// is and pcsim's part is the documented one; these runs state what the user gets.
// Rows 16, 84, 88 and 89 give half the size of the parts with their codes
// (Am29F800: 8 Mbit; 28F800B5: 8 Mbit; 28F320J5 and 28F640J5: 32 and 64 Mbit):
// the part is found, and /I refuses the image of the part's real size with -46
// while an image of the table's size passes.
TEST(BlockEngine, TableSizesThatTheDocumentedPartsDoNotHave) {
    struct Case {
        const char* part;
        uint16_t row;
        uint32_t table_kb, part_kb;
        uint32_t device_at;  // the device code's byte offset
    } cases[] = {
        {"AM29F800T", 16, 512, 1024, 1},
        {"I28F800B5T", 84, 512, 1024, 1},
        {"I28F320J5", 88, 2048, 4096, 2},  // identification ignores A0
        {"I28F640J5", 89, 4096, 8192, 2},
    };
    for (const Case& c : cases) {
        for (uint32_t image_kb : {c.part_kb, c.table_kb}) {
            SCOPED_TRACE(std::string(c.part) + " image of " + std::to_string(image_kb) + " KB");
            Update u(std::string("Engine_TableSize_") + c.part + "_" + std::to_string(image_kb), c.part);
            const uint32_t base = uint32_t(0x100000000ull - uint64_t(c.part_kb) * 1024);
            u.old.assign(size_t(c.part_kb) * 1024, 0xFF);
            u.image = pattern(size_t(image_kb) * 1024, 0x21);
            u.file.id_mfg_address = base;
            u.file.id_device_address = base + c.device_at;
            u.file.blocks = {Descriptor{0x10000, 0, 0xFFFF0000, 0, 0, kEP}};
            pcsim::RunEnd end = u.run({"/I"}, [] { check_image_size(); });
            EXPECT_EQ(run_state().flash_device_index, c.row);
            EXPECT_EQ(device_size_kb(int16_t(c.row)), int(c.table_kb)) << "the table keeps its size";
            EXPECT_EQ(end.status, image_kb == c.table_kb ? -1 : 256 - 46) << end.detail;
        }
    }
}

// Row 122 carries BF/59 with algorithm 20, the unlock-sequence commands of the
// SST49LF00xA hubs; the part that answers BF/59 is the SST49LF008C, which takes
// the status-register commands. Its identification answers the table's
// AA/55/90 (the 90h alone is its own identifier command), so row 122 is found;
// the erase's unlock cycles are no commands of its own, and the block fails.
TEST(BlockEngine, Row122CodesBelongToAPartWithAnotherCommandSet) {
    Update u("Engine_Row122", "SST49LF008C");
    u.board.chips[0].locks_given = true;  // every lock register open, as a begin procedure leaves them
    u.old.assign(0x100000, 0x5A);
    u.file.id_mfg_address = 0xFFF00000;
    u.file.id_device_address = 0xFFF00001;
    u.file.blocks = {Descriptor{0x10000, 0, 0xFFF00000, 0, 0, kEP}};
    pcsim::RunEnd end = u.run({});
    EXPECT_EQ(run_state().flash_device_index, 122);
    EXPECT_EQ(end.status, 256 + ERR_FLASH_ERASE) << end.detail;
    EXPECT_TRUE(run_flag(flash_write_started));
    EXPECT_TRUE(u.flash() == u.old) << "nothing erased, nothing programmed";
}

}  // namespace

// Addressing inside BIOS images on the host build: segments and offsets, block
// versions, the search of the running BIOS, the half swap and XOR translation,
// the runtime segment, and where the address XOR comes from.
#include <gtest/gtest.h>

#include <memory>

#include "bios/image_blocks.h"
#include "platform/platform_file.h"
#include "state/run_state.h"
#include "tests/unit/bios/bios_harness.h"
#include "builders/platform_builder.h"

namespace {

using biostest::Description;

TEST(ImageAddressing, BaseSegmentAndOffsetsFollowTheImageSize) {
    struct Case {
        uint32_t size;
        uint16_t base;
        uint16_t segment;
        uint32_t offset;
    };
    const Case cases[] = {
        {0x40000, 0xC000, 0xF000, 0x30000},
        {0x20000, 0xE000, 0xF000, 0x10000},
        {0x20000, 0xE000, 0xE000, 0},
        {0x10000, 0xF000, 0xF800, 0x8000},
        // Below the base: far outside the image.
        {0x20000, 0xE000, 0xD000, 0xFFFF0000},
    };
    pcsim::Machine m(biostest::board_with_bios({}));
    harness::run_to_completion(m, [&] {
        for (const Case& c : cases) {
            platform_file().rom_size = c.size;
            EXPECT_EQ(image_base_segment(c.size), c.base) << std::hex << c.size;
            EXPECT_EQ(segment_to_offset(c.segment), c.offset) << std::hex << c.size << " " << c.segment;
        }
    });
}

TEST(ImageAddressing, HalfSwapAndXorTranslateAreTheIdentityWithoutAnXor) {
    pcsim::Machine m(biostest::board_with_bios({}));
    harness::run_to_completion(m, [&] {
        RunState& rs = run_state();
        EXPECT_EQ(half_swap(0x8000, 0x20000), 0x8000u);
        EXPECT_EQ(half_swap(0x18000, 0x20000), 0x18000u);
        EXPECT_EQ(xor_translate(0x12345, 0), 0x12345u);
        rs.address_xor = 0x10000;
        EXPECT_EQ(half_swap(0x8000, 0x20000), 0x18000u);
        EXPECT_EQ(half_swap(0x18000, 0x20000), 0x8000u);
        EXPECT_EQ(half_swap(0x1FFFF, 0x20000), 0xFFFFu);
        EXPECT_EQ(xor_translate(0x12345, 0), 0x02345u);
        EXPECT_EQ(xor_translate(0x12345, 0x2000), 0x00345u);
    });
}

// The running BIOS is the board's image; the search starts below it and steps
// its segment by 1000h per 64 KB.
TEST(ImageAddressing, FarSearchReturnsTheSegmentOfThe64KbHoldingTheMatch) {
    std::vector<uint8_t> running(0x20000, 0xFF);
    std::memcpy(&running[0x11234], "BCPDMI", 6);  // F1234h
    std::memcpy(&running[0x19234], "BCPNVS", 6);  // F9234h
    std::memcpy(&running[0x1FFFC], "BCPX", 4);    // a match cut by the end of the megabyte
    pcsim::Machine m(biostest::board_with_bios(running));
    harness::run_to_completion(m, [&] {
        FarPtr p = far_search(FarPtr{0, 0xC000}, 0x40000, "BCPDMI", 6);
        EXPECT_EQ(p.segment, 0xF000);
        EXPECT_EQ(p.offset, 0x1234);
        p = far_search(FarPtr{0x8000, 0xE800}, 0x20000, "BCPNVS", 6);  // the offset wraps after F7FFFh
        EXPECT_EQ(p.segment, 0xF800);
        EXPECT_EQ(p.offset, 0x1234);
        // A count smaller than the pattern tests nothing; the window ends before the match.
        EXPECT_TRUE(far_is_null(far_search(FarPtr{0x1234, 0xF000}, 5, "BCPDMI", 6)));
        EXPECT_TRUE(far_is_null(far_search(FarPtr{0, 0xF000}, 0x1239, "BCPDMI", 6)));
        EXPECT_FALSE(far_is_null(far_search(FarPtr{0, 0xF000}, 0x123A, "BCPDMI", 6)));
        // Nothing beyond FFFFFh is read, even with a count that reaches past it.
        EXPECT_TRUE(far_is_null(far_search(FarPtr{0xFFF0, 0xF000}, 0x1000, "BCPXYZ", 6)));
    });
}

TEST(ImageAddressing, BlockVersionIsHundredTimesMajorPlusMinor) {
    Description d;
    d.size = 0x20000;
    biosbuild::System s;
    s.at = 0x1F000;
    s.version = {3, 2};
    d.system = s;
    d.dmi = biosbuild::Dmi{};
    d.dmi->at = 0x1E000;
    d.dmi->version = {2, 11};
    pcsim::Machine m(biostest::board_with_bios({}));
    harness::run_to_completion(m, [&] {
        biostest::stage(m, biostest::build(d));
        EXPECT_EQ(block_version(find_image_block(kSigSystem)), 302);
        EXPECT_EQ(block_version(find_image_block(kSigDmi)), 211);
        EXPECT_EQ(image_block_offset(kSigSystem), 0x1F000u);
        EXPECT_EQ(find_image_block(kSigNvs), 0u);
    });
}

// The runtime segment from BCPSYS: its version, bios_segment and the 64 KB window
// the block lies in.
TEST(ImageAddressing, RuntimeSegmentFromVersionBiosSegmentAndWindow) {
    struct Case {
        const char* name;
        bool system;
        biosbuild::Version version;
        uint16_t bios_segment;
        uint32_t at;
        uint16_t expected;
    };
    const Case cases[] = {
        {"3.01 ignores bios_segment", true, {3, 1}, 0xE800, 0x1F000, 0xF000},
        {"3.02 below F000h", true, {3, 2}, 0xE800, 0x1F000, 0xE800},
        {"3.02 F800h in the last 64 KB", true, {3, 2}, 0xF800, 0x1F000, 0xF800},
        {"3.02 F800h 64 KB further down", true, {3, 2}, 0xF800, 0x0F000, 0xE000},
        {"no BCPSYS", false, {0, 0}, 0, 0, 0xF000},
    };
    for (const Case& c : cases) {
        Description d;
        d.size = 0x20000;
        d.standard = biosbuild::Sum::Leave;
        if (c.system) {
            biosbuild::System s;
            s.at = c.at;
            s.version = c.version;
            s.bios_segment = c.bios_segment;
            d.system = s;
        }
        pcsim::Machine m(biostest::board_with_bios({}));
        harness::run_to_completion(m, [&] {
            biostest::stage(m, biostest::build(d));
            find_runtime_segment();
            EXPECT_EQ(run_state().runtime_segment, c.expected) << c.name;
        });
    }
}

// A BCPSYS whose fields would lie past the image's end: they read as 0 and
// nothing beyond the image is touched (the byte after it is a marker).
TEST(ImageAddressing, ABlockCutByTheImagesEndReadsZeroPastIt) {
    Description d;
    d.size = 0x20000;
    d.standard = biosbuild::Sum::Leave;
    d.patches.push_back({0x1FFFA, {'B', 'C', 'P', 'S', 'Y', 'S'}});
    pcsim::Machine m(biostest::board_with_bios({}));
    harness::run_to_completion(m, [&] {
        biostest::stage(m, biostest::build(d));
        m.memory().write8(biostest::kImageAt + 0x20000, 3);  // would be major 3
        m.memory().write8(biostest::kImageAt + 0x20001, 2);
        EXPECT_EQ(image_block_offset(kSigSystem), 0x1FFFAu);
        EXPECT_EQ(image_block_version(0x1FFFA), 0);
        find_runtime_segment();
        EXPECT_EQ(run_state().runtime_segment, 0xF000);
    });
}

struct XorRun {
    uint32_t address_xor;
    RunOptions options;
    std::string swap_text;
};

// Runs settle_address_xor over a platform file whose block table and preset
// XOR are given, with a flash part of `flash_size` bytes ending at 4 GB whose
// contents are `flash`.
XorRun settle(const std::vector<std::string>& args, uint32_t preset, RunOptions options,
              std::vector<platbuild::Descriptor> blocks, std::vector<uint8_t> flash) {
    pcsim::Machine m(biostest::board_with_bios({}));
    const uint32_t base = uint32_t(0x100000000ull - flash.size());
    m.memory().map_device(base, uint32_t(flash.size()), std::make_shared<pcsim::SimpleMemoryDevice>(flash, false),
                          "flash");
    XorRun r{};
    harness::run_to_completion(m, [&] {
        PlatformFile& pf = platform_file();
        pf.preset_address_xor = preset;
        pf.block_table_offset = 0x800;
        auto* table = reinterpret_cast<BlockDescriptor*>(platform_image() + 0x800);
        for (size_t i = 0; i < blocks.size(); ++i)
            table[i] = BlockDescriptor{blocks[i].size, blocks[i].image_offset, blocks[i].flash_address, 0, 0,
                                       blocks[i].flags};
        run_state().options |= options;
        flat_mode_enter();
        std::vector<std::string> storage = args;
        storage.insert(storage.begin(), "C:\\TORVEX.EXE");
        std::vector<char*> argv;
        for (auto& s : storage) argv.push_back(s.data());
        settle_address_xor(int(argv.size()), argv.data());
        r.address_xor = run_state().address_xor;
        r.options = run_state().options;
        r.swap_text = run_state().swap_text;
    });
    return r;
}

std::vector<uint8_t> flash_with_fcp(uint32_t size, std::vector<uint32_t> at) {
    std::vector<uint8_t> f(size, 0xFF);
    for (uint32_t a : at) std::memcpy(&f[a], "BCPFCP", 6);
    return f;
}

constexpr uint16_t kEraseProgram = platbuild::kBlockErase | platbuild::kBlockProgram;

TEST(AddressXor, SwapNoOnTheCommandLineBeatsThePlatformAndDetection) {
    const auto flash = flash_with_fcp(0x40000, {0x2C000});
    const std::vector<platbuild::Descriptor> blocks = {{0x40000, 0, 0xFFFC0000, 0, 0, kEraseProgram}};
    XorRun r = settle({"/swap = no"}, 0x20000, OPT_SWAP_DETECT, blocks, flash);
    EXPECT_EQ(r.address_xor, 0u);
    EXPECT_EQ(r.options & OPT_SWAP_DETECT, 0u);
    EXPECT_EQ(r.swap_text, "no");
    // Another value is passed over: the platform's value holds.
    r = settle({"-SWAP=yes"}, 0x20000, OPT_SWAP_DETECT, blocks, flash);
    EXPECT_EQ(r.address_xor, 0x20000u);
    EXPECT_EQ(r.swap_text, "yes");
    // No platform value: the detection, which finds BCPFCP 64 KB below the top.
    r = settle({"/SWAPX=NO"}, 0, OPT_SWAP_DETECT, blocks, flash);
    EXPECT_EQ(r.address_xor, 0x10000u);
    EXPECT_NE(r.options & OPT_SWAP_DETECT, 0u);
    // Neither: 0, whatever the flash holds.
    r = settle({}, 0, 0, blocks, flash);
    EXPECT_EQ(r.address_xor, 0u);
}

TEST(AddressXor, DetectionProbesTheWindowsBelowTheTopThatLieInThePart) {
    struct Case {
        const char* name;
        std::vector<uint32_t> fcp;  // offsets in a 512 KB part at FFF80000h
        uint16_t flags;
        uint32_t expected;
    };
    // The erasable part starts at FFFC0000h (offset 40000h of the 512 KB window):
    // the probes are FFFEC000h-FFFEFFFFh (10000h) and FFFDC000h-FFFDFFFFh (20000h);
    // the 40000h probe at FFFBC000h lies below the part and is skipped.
    const Case cases[] = {
        {"first byte of the A16 window", {0x6C000}, kEraseProgram, 0x10000},
        {"match ending on the A16 window's last byte", {0x6FFFA}, kEraseProgram, 0x10000},
        {"one byte past the A16 window", {0x6FFFB}, kEraseProgram, 0},
        {"A17 window", {0x5C000}, kEraseProgram, 0x20000},
        {"A16 wins over A17", {0x5C000, 0x6D000}, kEraseProgram, 0x10000},
        {"A18 window lies below the part", {0x3C000}, kEraseProgram, 0},
        {"in the top 16 KB: no inverted line", {0x7C000}, kEraseProgram, 0},
        {"no erase or program block", {0x6C000}, platbuild::kBlockSave, 0},
    };
    for (const Case& c : cases) {
        const std::vector<platbuild::Descriptor> blocks = {
            {0x20000, 0, 0xFFFE0000, 0, 0, c.flags},
            {0x20000, 0, 0xFFFC0000, 0, 0, c.flags},
            {0x40000, 0, 0xFFF80000, 0, 0, platbuild::kBlockSave},
        };
        XorRun r = settle({}, 0, OPT_SWAP_DETECT, blocks, flash_with_fcp(0x80000, c.fcp));
        EXPECT_EQ(r.address_xor, c.expected) << c.name;
    }
}

}  // namespace

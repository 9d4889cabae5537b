// platview on platform files made by our builder: the report, the validation's
// verdict, the warnings for what will fail on a board, and the flash map.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <functional>

#include "tests/support/paths.h"
#include "tests/support/platform_image.h"
#include "tests/support/tool_run.h"

namespace {

using platbuild::Descriptor;
using platbuild::kBlockErase;
using platbuild::kBlockProgram;
using platbuild::kBlockRestore;
using platbuild::kBlockSave;

std::string file_of(const std::string& test, const platbuild::Description& d) {
    const std::string path = testpaths::scratch_dir("Platview_" + test) + "/PLATFORM.BIN";
    testplat::write_file(path, testplat::build(d));
    return path;
}

// 128 KB at FFFE0000h, in eight 16 KB blocks like the AM29F010's sectors, each
// erased and programmed.
platbuild::Description eight_sectors() {
    platbuild::Description d = testplat::valid_v200();
    d.blocks.clear();
    for (uint32_t k = 0; k < 8; ++k)
        d.blocks.push_back(Descriptor{0x4000, 0x4000 * k, 0xFFFE0000 + 0x4000 * k, 0, 0,
                                      uint16_t(kBlockErase | kBlockProgram)});
    return d;
}

std::vector<std::string> warnings(const std::string& out) {
    std::vector<std::string> w;
    for (size_t at = out.find("warning: "); at != std::string::npos; at = out.find("warning: ", at + 1))
        w.push_back(out.substr(at + 9, out.find('\n', at) - at - 9));
    return w;
}

TEST(Platview, ReportsTheFieldsTheProceduresTheRowsAndTheBlocks) {
    platbuild::Description d = eight_sectors();
    d.platform_title = "Walk board";
    d.options = 0x20;  // /V
    d.preset_address_xor = 0x10000;
    for (auto& b : d.blocks) b.flash_address ^= 0x10000;  // the engine XORs them back
    // A part the built-in table lacks, described by the file's device row.
    std::vector<uint8_t> row(35, 0);
    row[0] = 0xBF, row[1] = 0xB7, row[2] = 13, row[4] = 0x00, row[5] = 0x02;  // algorithm 13, 512 KB
    const std::string name = "SST 39SF040        ";
    std::copy(name.begin(), name.end(), row.begin() + 6);
    row[34] = 2;
    d.devices.push_back(row);
    const toolrun::Result r = toolrun::run("platview", {file_of("Report", d), "--part", "AM29F010"});
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* line : {
             "signatures \"ZQFD\", \"ZQFC\"; version \"2.00\"\n",
             "title \"Walk board\"; image file name \"BIOS.ROM\"\n",
             "rom_size 131072 bytes (128 KB); image buffer 200000h\n",
             "options 00000020h: /V verify\n",
             "    platform_begin         entry 260: 12Ch, bound\n",
             "    platform_end           entry 264: 0h, absent\n",
             "    BFh/B7h \"SST 39SF040        \" algorithm 13, 512 KB, support level 2\n",
             "part 01h/20h: \"AMD    29F010      \", 128 KB at FFFE0000h, erase units 16Kx8\n",
             "     0:     4000h bytes, image 0h-3FFFh, flash FFFF0000h (XORed FFFE0000h): ERASE PROGRAM\n",
             "     7:     4000h bytes, image 1C000h-1FFFFh, flash FFFEC000h (XORed FFFFC000h): ERASE PROGRAM\n",
             "after the update:\n    FFFE0000h-FFFFFFFFh written from the image\n",
             "validation: accepted (checkpoint 05h)\n",
             "block list against the part: accepted\n",
             "warnings: none\n",
         })
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

// Each file carries one fault; the warning names it, and the verdicts of the
// validation and of the block engine's check are the utility's own.
TEST(Platview, WarnsOfWhatWillFail) {
    const struct Case {
        const char* name;
        std::function<void(platbuild::Description&)> edit;
        const char* part;
        std::vector<std::string> warnings;  // each the start of one warning, all of them in order
        const char* verdict;                // the validation's, or the block check's line
    } cases[] = {
        {"Version999", [](auto& d) { d.version = "9.99"; }, "AM29F010",
         {"version \"9.99\": the utility knows only 2.00 and 0.10 and refuses the file with error -11"},
         "validation: error -11 (\"Unsupported PLATFORM.BIN file version\"), exit status 245\n"},
        {"ProgramsPastTheImage", [](auto& d) { d.rom_size = 0x1C000; }, "AM29F010",
         {"block 7 programs image bytes 1C000h-1FFFFh, outside the 112 KB image: the block engine refuses the list "
          "with error -13",
          "rom_size 112 KB differs from the part's 128 KB"},
         "block list against the part: error -13 (\"PLATFORM.BIN block 7 programs from outside the BIOS image\")\n"},
        {"OutsideThePart", [](auto& d) { d.blocks[0].flash_address = 0xFFFD0000; }, "AM29F010",
         {"block 0 at FFFD0000h-FFFD3FFFh lies outside the 128 KB part at FFFE0000h-FFFFFFFFh: the block engine "
          "drives it with that part's routines"},
         "block list against the part: accepted\n"},
        {"ProgramWithoutErase", [](auto& d) { d.blocks[3].flags = kBlockProgram; }, "AM29F010",
         {"block 3 is programmed without an erase"}, "block list against the part: accepted\n"},
        {"EraseLeftBlank", [](auto& d) { d.blocks[5].flags = kBlockErase; }, "AM29F010",
         {"block 5 is erased and neither programmed nor restored after: it is left blank (FFh)"},
         "block list against the part: accepted\n"},
        // 8 KB blocks on 16 KB sectors: each erase takes a neighbour's half too.
        {"EraseUnitWiderThanTheBlock",
         [](auto& d) {
             d.blocks[0].size = 0x2000;
             d.blocks.insert(d.blocks.begin() + 1, Descriptor{0x2000, 0x2000, 0xFFFE2000, 0, 0,
                                                              uint16_t(kBlockErase | kBlockProgram)});
         },
         "AM29F010",
         {"block 0's erase reaches the part's erase unit 0h-3FFFh (16 KB), which extends beyond the block",
          "block 1's erase reaches the part's erase unit 0h-3FFFh (16 KB)"},
         "block list against the part: accepted\n"},
        {"SaveWithoutRestore",
         [](auto& d) {
             d.blocks[0].image_offset = 0x20000;  // not 0, so that the pairing check walks on
             d.blocks[0].flags = kBlockSave;
         },
         "AM29F010",
         {"a SAVE block without a RESTORE after it: validation refuses the file with error -17"},
         "validation: error -17"},
        // A first block at image offset 0 ends the pairing walk: the SAVE after it goes unchecked.
        {"PairingCheckStopsAtImageOffsetZero",
         [](auto& d) {
             d.blocks[6].flags = kBlockSave;
             d.blocks[7].flags = kBlockErase;
         },
         "AM29F010",
         {"block 0 has a zero image offset: validation's SAVE/RESTORE pairing check stops there and does not see "
          "block 6's SAVE",
          "block 7 is erased and neither programmed nor restored after",
          "a SAVE block without a RESTORE after it"},
         "validation: accepted (checkpoint 05h)\n"},
        {"XorMovesABlockOut", [](auto& d) { d.preset_address_xor = 0x00100000; }, "AM29F010",
         {"block 0 XORed with 100000h is written at FFEE0000h, outside the part",
          "block 1 XORed with 100000h is written at FFEE4000h, outside the part"},
         "block list against the part: accepted\n"},
        {"PartNotInTheTable", [](auto&) {}, "12/34",
         {"the part 12h/34h is neither in the built-in device table nor in the file's rows: the run ends with "
          "error -21"},
         "validation: accepted (checkpoint 05h)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platbuild::Description d = eight_sectors();
        c.edit(d);
        const toolrun::Result r = toolrun::run("platview", {file_of(c.name, d), "--part", c.part});
        ASSERT_EQ(r.status, 0) << r.out;
        const std::vector<std::string> got = warnings(r.out);
        ASSERT_GE(got.size(), c.warnings.size()) << r.out;
        size_t k = 0;
        for (const std::string& w : got)
            if (k < c.warnings.size() && w.rfind(c.warnings[k], 0) == 0) ++k;
        EXPECT_EQ(k, c.warnings.size()) << "missing: " << (k < c.warnings.size() ? c.warnings[k] : "") << "\n"
                                        << r.out;
        EXPECT_NE(r.out.find(c.verdict), std::string::npos) << r.out;
    }
}

// The flash map of the demo's layout: a SAVE, ERASE, RESTORE trio keeps the
// seventh sector; the "after the update" bar has the kept colour there and the
// written colour elsewhere, and the report says the same in text.
TEST(Platview, FlashMapShowsTheKeptRegion) {
    platbuild::Description d = eight_sectors();
    d.blocks[6] = Descriptor{0x4000, 0x18000, 0xFFFF8000, 0, 0, kBlockSave};
    d.blocks.insert(d.blocks.begin() + 7, Descriptor{0x4000, 0x18000, 0xFFFF8000, 0, 0, kBlockErase});
    d.blocks.insert(d.blocks.begin() + 8, Descriptor{0x4000, 0x18000, 0xFFFF8000, 0, 0, kBlockRestore});
    const std::string dir = testpaths::scratch_dir("Platview_Map");
    const std::string png = dir + "/map.png";
    const toolrun::Result r = toolrun::run("platview", {file_of("Map", d), "--part", "AM29F010", "--map", png});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("after the update:\n    FFFE0000h-FFFF7FFFh written from the image\n"
                         "    FFFF8000h-FFFFBFFFh kept\n    FFFFC000h-FFFFFFFFh written from the image\n"),
              std::string::npos)
        << r.out;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&img, png.c_str())) << img.message;
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) << img.message;
    auto px = [&](int x, int y) {
        const size_t i = (size_t(y) * img.width + x) * 3;
        return std::array<uint8_t, 3>{rgb[i], rgb[i + 1], rgb[i + 2]};
    };
    // The bar: the first row from the bottom up whose colour at the kept sector's
    // middle differs from the colour at the first sector's middle. The strip is
    // 960 pixels from x = 16, one eighth a sector.
    const int kept_x = 16 + 960 * 13 / 16, written_x = 16 + 960 / 16;
    const std::array<uint8_t, 3> kept{0x7C, 0xC4, 0x6C}, written{0x1E, 0x64, 0xC8};
    int rows = 0;
    for (int y = 0; y < int(img.height); ++y)
        if (px(kept_x, y) == kept && px(written_x, y) == written) ++rows;
    EXPECT_GE(rows, 10) << "rows of the bar with kept and written side by side";
}

TEST(Platview, RefusesWhatItCannotRead) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char* text;
    } cases[] = {
        {{}, 2, "platview: PLATFORM is required\nRun 'platview --help' for the options.\n"},
        {{"/nonexistent/PLATFORM.BIN"}, 1, "platview: cannot read /nonexistent/PLATFORM.BIN\n"},
        {{"x.bin", "--frobnicate"}, 2, "platview: unknown option --frobnicate\n"},
        {{"x.bin", "--part", "NOSUCHPART"}, 2, "platview: --part NOSUCHPART: not a pcsim part name nor codes MM/DD\n"},
    };
    const std::string x = file_of("Refuses", eight_sectors());
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a == "x.bin") a = x;
        const toolrun::Result r = toolrun::run("platview", args);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(r.out.rfind(c.text, 0), 0u) << r.out;
    }
}

}  // namespace

// The platform-file builder and mkplatform: fields land at their offsets, the
// procedure table leads to the assembled code, and descriptions it cannot build
// are refused with a reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/support/paths.h"
#include "tests/support/platform_image.h"

namespace {

uint32_t at32(const std::vector<uint8_t>& v, size_t at) {
    return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
}

const char* kDescription = R"({
  "version": "2.00",
  "image_name": "NEW.ROM",
  "rom_size": "128K",
  "rom_address": "F000:0000",
  "preset_mfg_id": "0xBF", "preset_part_id": 181,
  "options": "0x00800100",
  "image_buffer": "0x200000",
  "id_mfg_address": "0xFFFE0000", "id_device_address": "0xFFFE0001",
  "platform_title": "Board X",
  "preset_retry_count": 3,
  "preset_address_xor": "0x00010000",
  "blocks": {"offset": "0x800", "descriptors": [
    {"size": "64K", "image_offset": 0, "flash_address": "0xFFFE0000", "flags": ["SAVE"]},
    {"size": "64K", "image_offset": "64K", "flash_address": "0xFFFF0000", "mfg_id": 1, "part_id": 2, "flags": ["ERASE", "PROGRAM"]}
  ]},
  "devices": {"offset": "0x1000", "rows": ["00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22"]},
  "procedures": [
    {"names": ["platform_begin", "platform_end"], "offset": "0x200", "source": "record_args.asm"},
    {"name": "platform_approve", "offset": "0x300", "asm": "xor ax, ax\nretf"},
    {"name": "platform_checksum", "offset": "0x310", "hex": "B8 00 01 CB"}
  ],
  "patches": [{"offset": 72, "u8": "0x55"}, {"offset": 122, "text": "RSVD"}]
})";

TEST(PlatformBuilder, MkplatformWritesEveryFieldAtItsOffset) {
    const std::string dir = testpaths::scratch_dir("PlatformBuilder_Mkplatform");
    std::ofstream(dir + "/board.json") << kDescription;
    const std::string cmd = testpaths::build_dir() + "/tools/mkplatform " + dir + "/board.json -o " + dir +
                            "/PLATFORM.BIN -I " + testpaths::source_dir() + "/tests/fixtures/procs";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(dir + "/PLATFORM.BIN", std::ios::binary);
    const std::vector<uint8_t> f(std::istreambuf_iterator<char>(in), {});
    ASSERT_EQ(f.size(), 8192u);
    EXPECT_EQ(std::string(f.begin() + 64, f.begin() + 72), "ZQFD2.00");
    EXPECT_EQ(f[72], 0x55);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[73])), "NEW.ROM");
    EXPECT_EQ(at32(f, 86), 0x20000u);
    EXPECT_EQ(at32(f, 90), 0xF0000000u);
    EXPECT_EQ(f[94], 0xBF);
    EXPECT_EQ(f[95], 0xB5);
    EXPECT_EQ(at32(f, 98), 0x00800100u);
    EXPECT_EQ(at32(f, 102), 0x800u);
    EXPECT_EQ(at32(f, 106), 0x200000u);
    EXPECT_EQ(at32(f, 110), 0x1000u);
    EXPECT_EQ(at32(f, 114), 0xFFFE0000u);
    EXPECT_EQ(at32(f, 118), 0xFFFE0001u);
    EXPECT_EQ(std::string(f.begin() + 122, f.begin() + 126), "RSVD");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[126])), "Board X");
    EXPECT_EQ(f[138], 3);
    EXPECT_EQ(at32(f, 139), 0x00010000u);
    EXPECT_EQ(std::string(f.begin() + 256, f.begin() + 260), "ZQFC");
    const uint32_t entries[10] = {0x200, 0x200, 0, 0, 0, 0, 0, 0x300, 0, 0x310};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(at32(f, 260 + 4 * k), entries[k]) << k;
    // Block table, its all-zero end, and the device row.
    EXPECT_EQ(at32(f, 0x800), 0x10000u);
    EXPECT_EQ(f[0x80E], 0x10);
    EXPECT_EQ(at32(f, 0x814), 0x10000u);
    EXPECT_EQ(at32(f, 0x818), 0xFFFF0000u);
    EXPECT_EQ(f[0x81C], 1);
    EXPECT_EQ(f[0x81D], 2);
    EXPECT_EQ(f[0x81E], 0x22);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(f[0x820 + i], 0);
    for (int i = 0; i < 35; ++i) EXPECT_EQ(f[0x1000 + i], i);
    // Code: record_args assembled at 200h (its jump over the words), the inline
    // source and the raw bytes.
    EXPECT_EQ(f[0x200], 0xEB);
    EXPECT_EQ((std::vector<uint8_t>(f.begin() + 0x300, f.begin() + 0x303)), (std::vector<uint8_t>{0x31, 0xC0, 0xCB}));
    EXPECT_EQ((std::vector<uint8_t>(f.begin() + 0x310, f.begin() + 0x314)), (std::vector<uint8_t>{0xB8, 0x00, 0x01, 0xCB}));
    // The library builds the same bytes from the same description.
    platbuild::Environment env = testplat::environment();
    EXPECT_EQ(platbuild::build(platbuild::parse_json(kDescription, "", env), env), f);
}

// Version 0.10: near jumps from the slots to the code, empty slots to the stub.
TEST(PlatformBuilder, Version010JumpSlotsLeadToTheirProcedures) {
    testplat::Description d = testplat::valid_v010();
    d.procedures.push_back({{"platform_block_begin"}, 0x400, "", "", {0xCB}});
    d.procedures.push_back({{"platform_block_end", "platform_read_block"}, 0x500, "", "", {0xCB}});
    const std::vector<uint8_t> f = testplat::build(d);
    auto target = [&](uint32_t slot) {
        EXPECT_EQ(f[slot], 0xE9) << slot;
        return uint16_t(slot + 3 + uint16_t(f[slot + 1] | f[slot + 2] << 8));
    };
    EXPECT_EQ(target(260), 300);
    EXPECT_EQ(target(263), 300);
    EXPECT_EQ(target(269), 0x400);
    EXPECT_EQ(target(272), 0x500);
    EXPECT_EQ(f[266], 0);
    EXPECT_EQ((std::vector<uint8_t>(f.begin() + 300, f.begin() + 303)), (std::vector<uint8_t>{0x31, 0xC0, 0xCB}));
}

// Each refusal names where in the description its cause sits and what was
// expected there.
TEST(PlatformBuilder, RefusesDescriptionsItCannotBuild) {
    struct Case {
        const char* json;
        const char* reason;
    } cases[] = {
        {R"({"rom_sise": 1})", "rom_sise: unknown key (known: first_signature, version,"},
        {R"({"rom_size": 1,})", "not valid JSON: parse error at line 1, column 16"},
        {R"([1, 2])", "the description: expected an object, got a list"},
        {R"({"version": 2})", "version: expected a string, got a number"},
        {R"({"rom_size": {"K": 64}})", "rom_size: expected a number (a whole number, or a string like"},
        {R"({"rom_size": 1.5})", "rom_size: expected a whole number, got 1.5"},
        {R"({"rom_size": -1})", "rom_size: -1 is out of range (0 to 4294967295)"},
        {R"({"rom_size": "64Q"})", "rom_size: \"64Q\" is not a number"},
        {R"({"rom_address": "F000:10000"})", "rom_address: \"F000:10000\" is not a number"},
        {R"({"blocks": {"descriptors": [{}, {}, {"size": {}}]}})",
         "blocks.descriptors[2].size: expected a number (a whole number, or a string like \"0x1F\", \"1Fh\", \"64K\" or "
         "\"F000:0000\"), got an object"},
        {R"({"blocks": {"descriptors": [{"sise": 1}]}})", "blocks.descriptors[0].sise: unknown key (known: size,"},
        {R"({"blocks": {"descriptors": {"size": 1}}})", "blocks.descriptors: expected a list, got an object"},
        {R"({"blocks": {"terminate": "no"}})", "blocks.terminate: expected true or false, got a string"},
        {R"({"blocks": {"descriptors": [{"flags": ["SAVE", "BURN"]}]}})",
         "blocks.descriptors[0].flags[1]: unknown flag \"BURN\" (known: ZERO, ERASE, SAVE, PROGRAM, RESTORE)"},
        {R"({"blocks": {"descriptors": [{"mfg_id": "0x1BF"}]}})", "blocks.descriptors[0].mfg_id: \"0x1BF\" is out of range (0 to 255)"},
        {R"({"procedures": [{"name": "platform_begin", "offset": "0x200", "hex": "CB"},
                            {"name": "platform_end", "offset": "0x200", "hex": "CB"}]})",
         "procedures[1] (platform_end at 200h) overlaps procedures[0] (platform_begin at 200h) at 200h"},
        {R"({"blocks": {"offset": "0x100", "descriptors": [{"size": 1}]}})", "the block table overlaps"},
        {R"({"procedures": [{"name": "platform_approve", "offset": "0x400", "asm": "xor ax, ax\nmov ax, bogus\nretf"}]})",
         "procedures[0] (platform_approve at 400h): NASM refused the code (origin 400h):\n  asm line 2: error: symbol `bogus' not defined"},
        {R"({"procedures": [{"name": "platform_end", "offset": "0x400", "asm": "retf"},
                            {"names": ["platform_begin", "platform_approve"], "offset": "0x500", "asm": "\n\nfrob ax, 1"}]})",
         "procedures[1] (platform_begin, platform_approve at 500h): NASM refused the code (origin 500h):\n  asm line 3:"},
        {R"({"procedures": [{"name": "platform_approve", "offset": "0x400", "source": "none.asm"}]})",
         "procedures[0] (platform_approve at 400h): procedure source none.asm not found"},
        {R"({"procedures": [{"name": "platform_approve", "hex": "CB"}]})", "procedures[0].offset: missing"},
        {R"({"procedures": [{"name": "platform_approve", "offset": 1024}]})",
         "procedures[0] (platform_approve at 400h) needs exactly one of source, asm, hex"},
        {R"({"version": "0.10", "procedures": [{"name": "platform_approve", "offset": "0x400", "hex": "CB"}]})", "no jump slot"},
        {R"({"devices": {"rows": ["00 01"]}})", "devices.rows[0]: a row given in hexadecimal holds 35 bytes, not 2"},
        {R"({"devices": {"rows": ["00 0G"]}})", "devices.rows[0]: expected hexadecimal digits, got 'G'"},
        {R"({"devices": {"rows": [7]}})", "devices.rows[0]: expected a row (an object of named fields, or 35 bytes in hexadecimal), got a number"},
        {R"({"devices": {"rows": [{"mfg_id": 191, "part_id": 183, "algorithm": 2, "size_kb": 512}]}})", "devices.rows[0].name: missing"},
        {R"({"devices": {"rows": [{"mfg_id": 191, "part_id": 183, "algorithm": 2, "size_kb": 512, "name": "SST    39SF040 5V 512K"}]}})",
         "devices.rows[0].name: is longer than 20 characters"},
        {R"({"devices": {"rows": [{"mfg_id": 191, "part_id": 183, "algorithm": 2, "size_kb": 512, "name": "x", "support": "gamma"}]}})",
         "devices.rows[0].support: expected \"alpha\", \"beta\", \"production\" or a number"},
        {R"({"devices": {"rows": [{"mfg_id": 191, "part_id": 183, "algorithm": 2, "size_kb": 512, "name": "x", "reserved": "00"}]}})",
         "devices.rows[0].reserved: holds 8 bytes in hexadecimal"},
        {R"({"procedures": [{"name": "platform_boot", "offset": "0x400", "hex": "CB"}]})",
         "procedures[0].name: unknown procedure name \"platform_boot\""},
        {R"({"procedures": [{"names": ["platform_end", 3], "offset": "0x400", "hex": "CB"}]})",
         "procedures[0].names[1]: expected a string, got a number"},
        {R"({"platform_title": "THIRTEEN CHRS"})", "platform_title is longer than its 12 bytes"},
        {R"({"preset_mfg_id": 256})", "preset_mfg_id: 256 is out of range (0 to 255)"},
        {R"({"rom_size": "4194304K"})", "rom_size: \"4194304K\" is out of range"},  // 4 GB: would wrap to 0
        {R"({"file_size": 4000000000})", "larger than 1024 KB"},
        {R"({"file_size": 9000, "patches": [{"offset": 8999, "hex": "0102"}]})", "runs past the end"},
        {R"({"patches": [{"offset": "0xFFFFFF00", "hex": "00"}]})", "runs past the end"},
        {R"({"patches": [{"offset": 1, "u16": 65536}]})", "patches[0].u16: 65536 is out of range (0 to 65535)"},
        {R"({"patches": [{"hex": "00"}]})", "patches[0].offset: missing"},
        {R"({"blocks": {"offset": "0x1FF8", "descriptors": [{"size": 1}]}})", "runs past the end"},
        {R"({"procedures": [{"name": "platform_end", "offset": "0xFFFFFFFF", "hex": "CB"}]})", "runs past the end"},
    };
    for (const Case& c : cases) {
        platbuild::Environment env = testplat::environment();
        try {
            platbuild::build(platbuild::parse_json(c.json, "", env), env);
            ADD_FAILURE() << "built: " << c.json;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.reason << "\n" << e.what();
        }
    }
}

// NASM's message about a procedure's source file names that file and its line,
// behind the procedure.
TEST(PlatformBuilder, NasmErrorsInASourceFileNameTheFileAndLine) {
    const std::string dir = testpaths::scratch_dir("PlatformBuilder_NasmSource");
    std::ofstream(dir + "/bad.asm") << "xor ax, ax\n; the next line is wrong\nmov ax, [nowhere]\nretf\n";
    platbuild::Environment env = testplat::environment();
    const std::string json = R"({"procedures": [{"name": "platform_end", "offset": "0x400", "source": "bad.asm"}]})";
    try {
        platbuild::build(platbuild::parse_json(json, dir, env), env);
        ADD_FAILURE() << "built";
    } catch (const std::runtime_error& e) {
        const std::string m = e.what();
        EXPECT_EQ(m.rfind("procedures[0] (platform_end at 400h): NASM refused the code (origin 400h):\n", 0), 0u) << m;
        EXPECT_NE(m.find("bad.asm:3: error:"), std::string::npos) << m;
    }
}

// A device row by its named fields is the 35-byte record the utility reads: codes,
// algorithm and size little-endian, the name filled with blanks to 19 characters
// and a NUL (a 20-character name fills the field), reserved bytes, support level.
TEST(PlatformBuilder, DeviceRowsByNamedFields) {
    struct Case {
        const char* row;
        const char* bytes;
    } cases[] = {
        {R"({"mfg_id": "0xBF", "part_id": "0xB7", "algorithm": 2, "size_kb": 512, "name": "SST    39SF040"})",
         "BF B7 0200 0002 5353542020202033395346303430202020202000 0000000000000000 02"},
        {R"({"mfg_id": 1, "part_id": 2, "algorithm": "0x0119", "size_kb": "0x1234", "name": "ABCDEFGHIJKLMNOPQRST",
             "reserved": "01 02 03 04 05 06 07 08", "support": "beta"})",
         "01 02 1901 3412 4142434445464748494A4B4C4D4E4F5051525354 0102030405060708 01"},
        {R"({"mfg_id": 1, "part_id": 2, "algorithm": 0, "size_kb": 0, "name": "", "support": 7})",
         "01 02 0000 0000 2020202020202020202020202020202020202000 0000000000000000 07"},
        {R"({"mfg_id": 1, "part_id": 2, "algorithm": 0, "size_kb": 0, "name": "NINETEEN CHARACTERS", "support": "alpha"})",
         "01 02 0000 0000 4E494E455445454E2043484152414354455253 00 0000000000000000 00"},
    };
    for (const Case& c : cases) {
        platbuild::Environment env = testplat::environment();
        const std::string json = std::string(R"({"devices": {"offset": "0x1000", "rows": [)") + c.row + "]}}";
        const std::vector<uint8_t> f = platbuild::build(platbuild::parse_json(json, "", env), env);
        std::string digits;
        for (const char* p = c.bytes; *p; ++p)
            if (*p != ' ') digits += *p;
        ASSERT_EQ(digits.size(), 70u) << c.bytes;
        for (size_t i = 0; i < 35; ++i)
            EXPECT_EQ(f[0x1000 + i], std::stoul(digits.substr(2 * i, 2), nullptr, 16)) << c.row << " byte " << i;
        EXPECT_EQ(at32(f, 110), 0x1000u);
    }
}

}  // namespace

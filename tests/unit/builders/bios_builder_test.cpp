// The BIOS image builder and the commands around it: the sums it makes (checked
// here against a plain sum of the bytes, so that the builder's own layout reading
// is not trusted blindly), its refusals, and mkbios and biosview on a file.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "tests/support/paths.h"
#include "tests/unit/bios/bios_harness.h"
#include "builders/bios_builder.h"
#include "builders/platform_builder.h"

namespace {

using biosbuild::Description;

std::string run_command(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    std::array<char, 512> buf;
    while (p && fgets(buf.data(), int(buf.size()), p)) out += buf.data();
    *status = p ? pclose(p) : -1;
    return out;
}

// The host tests' 3.02 image with an NVS area and two patches.
Description layout() {
    Description d = biostest::image_302();
    d.nvs = biosbuild::Nvs{0x1F100, 0x4000, 0x100};
    d.patches.push_back({0x4000, std::vector<uint8_t>(0x100, 0x77)});
    d.patches.push_back({0x1FFF0, std::vector<uint8_t>(16, 0x33)});
    return d;
}

// The sums written out by hand for this layout: bytes 10h to the end without the
// NVS area (4000h-40FFh) and the tail (1FFF0h-1FFFFh); dwords from 0.
TEST(BiosBuilder, SumsComeOutAsAskedByAPlainCount) {
    for (auto [standard, extended] : {std::pair{biosbuild::Sum::Right, biosbuild::Sum::Right},
                                      std::pair{biosbuild::Sum::Wrong, biosbuild::Sum::Right},
                                      std::pair{biosbuild::Sum::Right, biosbuild::Sum::Wrong}}) {
        Description d = layout();
        d.standard = standard;
        d.extended = extended;
        const std::vector<uint8_t> img = biosbuild::build(d);
        uint8_t std_sum = 0;
        uint32_t ext_sum = 0;
        for (uint32_t p = 0; p < img.size(); ++p) {
            const bool out = (p >= 0x4000 && p < 0x4100) || p >= 0x1FFF0;
            if (!out && p >= 0x10) std_sum = uint8_t(std_sum + img[p]);
            if (!out && p % 4 == 0) {
                uint32_t w;
                std::memcpy(&w, &img[p], 4);
                ext_sum += w;
            }
        }
        EXPECT_EQ(std_sum == 0, standard == biosbuild::Sum::Right);
        EXPECT_EQ(ext_sum == 0, extended == biosbuild::Sum::Right);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&img[0]), 4), "EXTD");
        EXPECT_EQ(img[0x4000], 0x77);  // the NVS bytes stay as given
    }
}

TEST(BiosBuilder, RefusesWhatItCannotBuild) {
    struct Case {
        const char* name;
        void (*change)(Description&);
        const char* message;
    };
    const Case cases[] = {
        {"overlapping blocks", [](Description& d) { d.fcp->at = 0x1F010; }, "overlaps"},
        {"block past the end", [](Description& d) { d.fcp->at = 0x1FFF0; }, "past the end"},
        {"unaligned EXTD", [](Description& d) { d.extd->at = 8; }, "16-byte boundary"},
        {"both sums over the same bytes",
         [](Description& d) { d.system->std_checksum_segment = 0xE000; },
         "standard fix byte"},
    };
    for (const Case& c : cases) {
        Description d = layout();
        c.change(d);
        try {
            biosbuild::build(d);
            ADD_FAILURE() << c.name << ": built";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

// A description the reader refuses is named by the key's path and what was
// expected there.
TEST(BiosBuilder, JsonErrorsNameThePathAndWhatIsExpected) {
    struct Case {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"size": "128K", "fil": 0})", "fil: unknown key (known: size, fill, system,"},
        {R"({"size": 131072)", "not valid JSON: parse error at line 1"},
        {R"({"size": [1]})", "size: expected a number (a whole number, or a string like"},
        {R"({"fill": 256})", "fill: 256 is out of range (0 to 255)"},
        {R"({"system": {"version": "3.02"}})", "system.at: missing"},
        {R"({"system": {"at": "0x1F000", "version": 3.02}})", "system.version: expected a string, got a number"},
        {R"({"system": {"at": "0x1F000", "version": "3"}})", "system.version: a version is written major.minor, as \"3.02\", not \"3\""},
        {R"({"system": {"at": "0x1F000", "date": 20261218}})", "system.date: expected a string, got a number"},
        {R"({"system": "0x1F000"})", "system: expected an object, got a string"},
        {R"({"nvs": {"at": 0, "size": 70000}})", "nvs.size: 70000 is out of range (0 to 65535)"},
        {R"({"extd": {"at": 0, "extd_tag": "yes"}})", "extd.extd_tag: expected true or false, got a string"},
        {R"({"dmi": {"at": 0, "strings": {"m": {"at": 16, "capacity": {}}}}})",
         "dmi.strings.m.capacity: expected a number (a whole number, or a string like"},
        {R"({"dmi": {"at": 0, "strings": {"x": {"at": 16, "capacity": 8}}}})", "dmi.strings.x: unknown key (known: m, p, v, s,"},
        {R"({"dmi": {"at": 0, "strings": {"m": {"capacity": 8}}}})", "dmi.strings.m.at: missing"},
        {R"({"dmi": {"at": 0, "oem": [{"at": 16, "capacity": 8}, {"at": 32, "capacity": 8, "txt": "x"}]}})",
         "dmi.oem[1].txt: unknown key (known: at, capacity, text, pointer)"},
        {R"({"dmi": {"at": 0, "uuid": "00112233-4455-6677-8899-AABBCCDDEEFZ"}})", "dmi.uuid: expected hexadecimal digits, got 'Z'"},
        {R"({"patches": [{"at": 0, "hex": "00"}, {"hex": "00"}]})", "patches[1].at: missing"},
        {R"({"patches_after": {"at": 0}})", "patches_after: expected a list, got an object"},
        {R"({"sums": {"standard": "good"}})", "sums.standard: expected \"right\", \"wrong\" or \"leave\", not \"good\""},
    };
    for (const Case& c : cases) {
        try {
            biosbuild::parse_json(c.json);
            ADD_FAILURE() << "read: " << c.json;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.message << "\n" << e.what();
        }
    }
}

// A string's area is its capacity byte, the longest text, the NUL and the
// adjust byte that a checksum-neutral write puts after it: a layout whose
// areas overlap (another string's, the UUID's, the OEM table's) is refused with
// a message naming both; one that leaves each area whole is built.
TEST(BiosBuilder, DmiStringAreasMustNotOverlap) {
    struct Case {
        const char* name;
        uint32_t p_at;                    // string p, after m at 1F301h (capacity 15)
        std::optional<uint32_t> uuid_at;  // the UUID's 17 bytes
        const char* message;              // nullptr: built
    } cases[] = {
        {"p's capacity byte right after m's area", 0x1F301 + 15 + 3, std::nullopt, nullptr},
        {"p's capacity byte on m's adjust byte", 0x1F301 + 15 + 2, std::nullopt,
         "DMI string p overlaps DMI string m at 1F311h"},
        {"p's capacity byte on m's NUL", 0x1F301 + 15 + 1, std::nullopt, "DMI string p overlaps DMI string m at 1F310h"},
        {"the UUID over m's adjust byte", 0x1F341, 0x1F311, "UUID overlaps DMI string m at 1F311h"},
        {"the UUID over p's capacity byte", 0x1F341, 0x1F330, "UUID overlaps DMI string p at 1F340h"},
    };
    for (const Case& c : cases) {
        Description d = biostest::image_302();
        biosbuild::Dmi dmi;
        dmi.at = 0x1F200;
        dmi.strings["m"] = biosbuild::DmiString{0x1F301, 15, "m"};
        dmi.strings["p"] = biosbuild::DmiString{c.p_at, 15, "p"};
        if (c.uuid_at) {
            dmi.uuid_at = *c.uuid_at;
            dmi.uuid = std::vector<uint8_t>(16, 0x11);
        }
        d.dmi = dmi;
        try {
            const std::vector<uint8_t> img = biosbuild::build(d);
            EXPECT_EQ(c.message, nullptr) << c.name << ": built";
            EXPECT_EQ(img[c.p_at - 1], 15) << c.name;
        } catch (const std::runtime_error& e) {
            ASSERT_NE(c.message, nullptr) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

TEST(BiosTools, MkbiosWritesTheExampleAndBiosviewReadsItWithTheUtilitysCode) {
    const std::string dir = testpaths::scratch_dir("BiosTools");
    const std::string rom = dir + "/DEMO.ROM";
    int status = 0;
    std::string out = run_command(testpaths::build_dir() + "/tools/mkbios " + testpaths::source_dir() +
                                      "/tools/examples/demo-bios.json -o " + rom,
                                  &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("standard sum 00h, extended sum 00000000h"), std::string::npos) << out;
    out = run_command(testpaths::build_dir() + "/tools/biosview " + rom, &status);
    ASSERT_EQ(status, 0) << out;
    for (const char* line : {"BCPSYS at 1F000h, version 3.02", "standard sum from 10h: 00h, passes",
                             "extended sum from 0h (EXTD at 0h): 00000000h, passes",
                             "m   at 1F301h, capacity 31: \"Torvex Demo Boards\"", "address XOR implied: 0",
                             "the utility's verification (/CS): passes"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    // A byte changed after the sums: both verdicts say so.
    std::fstream f(rom, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0x100);
    f.put(0x42);
    f.close();
    out = run_command(testpaths::build_dir() + "/tools/biosview " + rom, &status);
    EXPECT_NE(out.find("fails"), std::string::npos) << out;
    EXPECT_NE(out.find("the utility's verification (/CS): error -45"), std::string::npos) << out;
}

// An image whose BCPFCP sits 64 KB below the top implies an inverted A16.
TEST(BiosTools, BiosviewNamesTheAddressXorThatTheFcpBlockImplies) {
    Description d;
    d.size = 0x40000;
    d.fcp = biosbuild::Fcp{0x2C000, 0};
    const std::string rom = testpaths::scratch_dir("BiosToolsXor") + "/XOR.ROM";
    biosbuild::write_file(rom, biosbuild::build(d));
    int status = 0;
    const std::string out = run_command(testpaths::build_dir() + "/tools/biosview " + rom, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("address XOR implied: 10000h"), std::string::npos) << out;
}

}  // namespace

// The builders write a file whole or not at all: a write that cannot finish leaves
// neither a partial file nor its temporary beside it, and an earlier file of that
// name stays as it was until the new one is complete.
TEST(BiosTools, BuiltFilesAreWrittenWholeOrNotAtAll) {
    namespace fs = std::filesystem;
    const std::string dir = testpaths::scratch_dir("BuiltFiles");
    const std::vector<uint8_t> bytes(5000, 0x5A);

    const std::string rom = dir + "/NEW.ROM";
    biosbuild::write_file(rom, bytes);
    biosbuild::write_file(rom, {1, 2, 3});
    EXPECT_EQ(fs::file_size(rom), 3u);

    EXPECT_THROW(biosbuild::write_file(dir + "/missing/NEW.ROM", bytes), std::runtime_error);
    EXPECT_FALSE(fs::exists(dir + "/missing"));

    // The name is taken by a directory: the rename fails, nothing is left beside it.
    fs::create_directory(dir + "/TAKEN.BIN");
    EXPECT_THROW(platbuild::write_file(dir + "/TAKEN.BIN", bytes), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(dir + "/TAKEN.BIN"));
    EXPECT_FALSE(fs::exists(dir + "/TAKEN.BIN.part"));

    // A device that takes no bytes (a full disk): the error is reported and the
    // file it was to replace keeps its contents.
    if (fs::exists("/dev/full")) {
        biosbuild::write_file(dir + "/FULL.ROM", {7, 7});
        fs::create_symlink("/dev/full", dir + "/FULL.ROM.part");
        // Few enough bytes to stay in the stream's buffer: only the close finds the failure.
        EXPECT_THROW(biosbuild::write_file(dir + "/FULL.ROM", std::vector<uint8_t>(100, 1)), std::runtime_error);
        EXPECT_EQ(fs::file_size(dir + "/FULL.ROM"), 2u);
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/FULL.ROM.part")));
    }
}

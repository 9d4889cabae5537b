// The BIOS image steps on the real TORVEX.EXE under pcsim: the board's running
// BIOS and the image file are built by the image builder.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/flash/flash_board.h"
#include "tests/support/e2e.h"
#include "tests/support/platform_image.h"
#include "builders/bios_builder.h"

namespace {

using pcsim::EndKind;

constexpr uint32_t kSize = 0x20000;

// The DMI strings' places: 15 characters each, 18 bytes apart (the capacity
// byte, the text, its NUL and the adjust byte of a full-length write), in field
// order m p v s ms ps vs ss mc vc sc pc.
constexpr uint32_t kStrings = 0x1F301, kStringStep = 0x12;
constexpr uint32_t kStringP = kStrings + kStringStep;

// The running BIOS: BCPSYS 3.02 and a BCPDMI block of the given version with
// one OEM string and, from 2.11 on, a UUID.
biosbuild::Description running_bios(biosbuild::Version dmi_version) {
    biosbuild::Description d;
    d.size = kSize;
    biosbuild::System s;
    s.at = 0x1F000;
    s.std_checksum_segment = 0xE001;
    s.ext_checksum_segment = 0xE000;
    d.system = s;
    d.extd = biosbuild::Extd{0};
    biosbuild::Dmi dmi;
    dmi.at = 0x1F200;
    dmi.version = dmi_version;
    const char* names[] = {"m", "p", "v", "s", "ms", "ps", "vs", "ss", "mc", "vc", "sc", "pc"};
    for (int i = 0; i < 12; ++i) dmi.strings[names[i]] = biosbuild::DmiString{kStrings + kStringStep * i, 15, names[i]};
    if (dmi_version.minor >= 11) {
        dmi.uuid_at = 0x1F400;
        dmi.uuid = std::vector<uint8_t>(16, 0x3C);
    }
    dmi.oem_table_at = 0x1F420;
    dmi.oem.push_back(biosbuild::DmiString{0x1F441, 15, "oem"});
    d.dmi = dmi;
    return d;
}

struct Outcome {
    pcsim::RunEnd end;
    pcsim::RunRecord record;
};

Outcome run(const std::string& test, const biosbuild::Description& running, const std::string& tail,
            uint32_t platform_options = 0) {
    pcsim::Board b = e2e::board_for(test, "TORVEX.EXE");
    b.keys = "Y Space";
    b.bios_image = biosbuild::build(running);
    testplat::Description pd = testplat::valid_v200();
    pd.options = platform_options;
    testplat::write_file(b.dos.directory + "/PLATFORM.BIN", testplat::build(pd));
    biosbuild::write_file(b.dos.directory + "/BIOS.ROM", biosbuild::build(running));
    pcsim::Machine m(b);
    Outcome o;
    o.end = e2e::run(m, "TORVEX.EXE", tail);
    o.record = m.record();
    return o;
}

bool posted(const pcsim::RunRecord& r, uint8_t code) {
    const auto v = r.post_values();
    return std::find(v.begin(), v.end(), code) != v.end();
}

// The address XOR (detection on, with a block in the flash window) and the
// running BIOS's DMI strings: the run gets past both steps, or ends with the
// collection's errors.
TEST(BiosStepsOnTorvex, AddressXorAndSystemDmiCollection) {
    struct Case {
        const char* name;
        biosbuild::Version running;
        const char* tail;
        uint32_t options;
        int16_t error;  // 0: the run goes past the collection
    };
    const Case cases[] = {
        {"detection over the flash window", {2, 11}, " /EXIT", 0x00800000, 0},
        {"SWAP=NO with detection", {2, 11}, " /EXIT /SWAP=NO", 0x00800000, 0},
        {"DMI options taken", {2, 11}, " /EXIT /DM:Acme /DO0:x /DUS:0011", 0, 0},
        {"DUS without a 2.11 block", {2, 1}, " /EXIT /DUS:1234", 0, -43},
        {"OEM beyond the running BIOS's room", {2, 11}, " /EXIT /DO3:x", 0, -41},
        {"OEM number 30 while parsing", {2, 11}, " /DO30:x", 0, -41},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        Outcome o = run("BiosSteps_" + std::to_string(i), running_bios(c.running), c.tail, c.options);
        ASSERT_EQ(o.end.kind, EndKind::Exit) << o.end.detail;
        if (c.error) {
            EXPECT_EQ(o.end.status, 256 + c.error);
            EXPECT_EQ(o.record.post_values().back(), uint8_t(c.error));
        } else {
            EXPECT_NE(o.end.status, 256 - 41);
            EXPECT_NE(o.end.status, 256 - 43);
            EXPECT_TRUE(posted(o.record, 0x0A));  // past the machine preparation
        }
    }
}

// Whole runs on a board with a 128 KB part at the top of 4 GB holding the
// running BIOS: what ends up in the part, or how the run ends before it is
// touched.
struct FullRun {
    pcsim::RunEnd end;
    pcsim::RunRecord record;
    std::vector<uint8_t> flash;
};

FullRun full_run(const std::string& test, const biosbuild::Description& running, const biosbuild::Description& image,
                 const std::string& tail, const std::string& keys = "Y Space Space",
                 const biosbuild::Description* in_flash = nullptr) {
    pcsim::Board b = pcsim::chip_test_board("SST39SF010A");
    pcsim::Board e = e2e::board_for(test, "TORVEX.EXE");
    b.dos = e.dos;
    b.keys = keys;
    b.time_limit_ms = 60000;
    b.bios_image = biosbuild::build(running);
    b.chips[0].contents = in_flash ? biosbuild::build(*in_flash) : b.bios_image;
    testplat::write_file(b.dos.directory + "/PLATFORM.BIN", testplat::build(testplat::valid_v200()));
    biosbuild::write_file(b.dos.directory + "/BIOS.ROM", biosbuild::build(image));
    pcsim::Machine m(b);
    FullRun r;
    r.end = e2e::run(m, "TORVEX.EXE", tail);
    r.record = m.record();
    r.flash = pcsim::chip(m).contents();
    return r;
}

std::string text_at(const std::vector<uint8_t>& v, uint32_t at) { return std::string(reinterpret_cast<const char*>(&v[at])); }

biosbuild::Description new_image(const char* part = "XY123ZZZ") {
    biosbuild::Description d = running_bios({2, 11});
    d.system->part_number = part;
    d.system->date = "02/01/26";
    d.dmi->strings["m"].text = "NewM";
    d.dmi->strings["p"].text = "NewP";
    d.patches.push_back({0x8000, {'n', 'e', 'w'}});
    return d;
}

TEST(BiosStepsOnTorvex, ChecksumsPolicyAndDmiDecideWhatIsProgrammed) {
    struct Case {
        const char* name;
        biosbuild::Description image;
        const char* tail;
        int16_t error;     // 0: programmed
        const char* m;     // the part's dmi_m string afterwards (programmed runs)
        const char* p;
    };
    biosbuild::Description bad_ext = new_image();
    bad_ext.extended = biosbuild::Sum::Wrong;
    biosbuild::Description old_dmi = new_image();
    old_dmi.dmi->version = {2, 0};
    const Case cases[] = {
        {"mode 0 keeps the running BIOS's strings", new_image(), " /EXIT /CS /DM:Acme", 0, "m", "p"},
        {"mode 2 writes the command line's", new_image(), " /EXIT /CS /MODE=2 /DM:Acme", 0, "Acme", "p"},
        // As long as the capacity: the NUL and the adjust byte stay inside the
        // string's own area, and the next string is written after it.
        {"mode 2 with a full-length string", new_image(), " /EXIT /CS /MODE=2 /DM:FullLengthText1", 0,
         "FullLengthText1", "p"},
        {"wrong extended checksum", bad_ext, " /EXIT /CS", -45, nullptr, nullptr},
        {"other part number", new_image("XY124ZZZ"), " /EXIT", -31, nullptr, nullptr},
        {"same version with /N", running_bios({2, 11}), " /EXIT /N", -32, nullptr, nullptr},
        {"older with /NOB", [] { auto d = new_image(); d.system->date = "12/31/25"; return d; }(), " /EXIT /NOB", -48,
         nullptr, nullptr},
        {"system strings on a 2.0 image", old_dmi, " /EXIT /MODE=2 /DMS:x", -47, nullptr, nullptr},
    };
    const std::vector<uint8_t> before = biosbuild::build(running_bios({2, 11}));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        FullRun r = full_run("BiosFull_" + std::to_string(i), running_bios({2, 11}), c.image, c.tail);
        ASSERT_EQ(r.end.kind, EndKind::Exit) << r.end.detail;
        if (c.error) {
            EXPECT_EQ(r.end.status, 256 + c.error);
            EXPECT_EQ(r.record.post_values().back(), uint8_t(c.error));
            EXPECT_EQ(r.flash, before) << "the part was changed";
            continue;
        }
        EXPECT_EQ(r.end.status, 0);
        EXPECT_EQ(text_at(r.flash, 0x8000).substr(0, 3), "new");
        EXPECT_EQ(text_at(r.flash, kStrings), c.m);
        EXPECT_EQ(text_at(r.flash, kStringP), c.p);
        // The builder's own sums over what was programmed.
        const biosbuild::Sums s = biosbuild::sums_of(r.flash);
        EXPECT_EQ(s.standard, 0);
        EXPECT_EQ(s.extended, 0u);
    }
}

// /N in mode 2 with the same version: the BIOS read from the part is programmed
// again, with the command line's strings in it.
TEST(BiosStepsOnTorvex, SameVersionInModeTwoReprogramsTheSystemsBios) {
    biosbuild::Description image = running_bios({2, 11});
    image.patches.push_back({0x8000, {'f', 'i', 'l', 'e'}});  // the file differs outside BCPSYS
    FullRun r = full_run("BiosModeTwo", running_bios({2, 11}), image, " /EXIT /N /MODE=2 /DM:Acme");
    ASSERT_EQ(r.end.kind, EndKind::Exit) << r.end.detail;
    EXPECT_EQ(r.end.status, 0);
    EXPECT_NE(text_at(r.flash, 0x8000).substr(0, 4), "file");  // not the file's bytes
    EXPECT_EQ(text_at(r.flash, kStrings), "Acme");
    EXPECT_EQ(biosbuild::sums_of(r.flash).standard, 0);
    EXPECT_EQ(biosbuild::sums_of(r.flash).extended, 0u);
}

// The part holds another BIOS than the one running: after the switch the part
// number is compared with what was read from the part.
TEST(BiosStepsOnTorvex, AfterTheSwitchThePartNumberIsTheOneReadFromThePart) {
    biosbuild::Description in_flash = running_bios({2, 11});
    in_flash.system->part_number = "QQ999QQQ";
    FullRun r = full_run("BiosModeTwoStale", running_bios({2, 11}), running_bios({2, 11}), " /EXIT /N /MODE=2",
                         "Y Space Space", &in_flash);
    ASSERT_EQ(r.end.kind, EndKind::Exit) << r.end.detail;
    EXPECT_EQ(r.end.status, 256 - 31);
    EXPECT_EQ(r.flash, biosbuild::build(in_flash));
}

TEST(BiosStepsOnTorvex, DebugChecksumReportExitsWithoutTouchingThePart) {
    FullRun r = full_run("BiosDebugCs", running_bios({2, 11}), new_image(), " /CS \"/DEBUG CS\"");
    ASSERT_EQ(r.end.kind, EndKind::Exit) << r.end.detail;
    EXPECT_EQ(r.end.status, 0);
    EXPECT_EQ(r.record.stdout_text,
              "Standard checksum starts at 10.\r\nExtended checksum starts at 0.\r\nPress any key to exit\r\n\r\n");
    EXPECT_EQ(r.flash, biosbuild::build(running_bios({2, 11})));
}

}  // namespace

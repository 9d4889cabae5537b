// The BIOS image steps on the real TORVEX.EXE under pcsim: the board's running
// BIOS and the image file are built by the image builder.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/e2e.h"
#include "tests/support/platform_image.h"
#include "tools/bios_builder.h"

namespace {

using pcsim::EndKind;

constexpr uint32_t kSize = 0x20000;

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
    for (int i = 0; i < 12; ++i) dmi.strings[names[i]] = biosbuild::DmiString{uint32_t(0x1F301 + 0x10 * i), 15, names[i]};
    if (dmi_version.minor >= 11) {
        dmi.uuid_at = 0x1F400;
        dmi.uuid = std::vector<uint8_t>(16, 0x3C);
    }
    dmi.oem_table_at = 0x1F420;
    dmi.oem.push_back(biosbuild::DmiString{0x1F3C1, 15, "oem"});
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

}  // namespace

// DMI strings on the host build: the options, the running BIOS's strings that
// complete them, and the writes into the image, judged by the image's bytes and
// by the builder's own sums.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "bios/dmi.h"
#include "bios/image_blocks.h"
#include "machine/dos.h"
#include "run/command_line.h"
#include "state/errors.h"
#include "tests/unit/bios/bios_harness.h"

namespace {

using biostest::Description;
using biostest::DmiString;
using biostest::Sum;

constexpr uint32_t kSize = 0x20000;
// Strings 18 bytes apart from 1F301h in field order m p v s ms ps vs ss mc vc sc
// pc: each area is the capacity byte, 15 characters, the NUL and the adjust byte.
constexpr uint32_t kStrings = 0x1F301, kStringStep = 0x12;
constexpr uint32_t kM = kStrings, kP = kStrings + kStringStep, kMs = kStrings + 4 * kStringStep;
constexpr uint32_t kUuid = 0x1F400, kOemTable = 0x1F420, kOem0 = 0x1F441;
constexpr uint8_t kCap = 15;

std::string text_at(const std::vector<uint8_t>& img, uint32_t at) { return std::string(reinterpret_cast<const char*>(&img[at])); }

// A 3.02 image with a BCPDMI block: every string its version has, one OEM
// string, and a UUID from 2.11 on.
Description dmi_image(biosbuild::Version version, const std::string& m, const std::string& p = "P",
                      const std::string& ms = "MS", const std::string& oem = "OEM") {
    Description d = biostest::image_302();
    biosbuild::Dmi dmi;
    dmi.at = 0x1F200;
    dmi.version = version;
    const bool v21 = version.major > 2 || (version.major == 2 && version.minor >= 1);
    const char* names[] = {"m", "p", "v", "s", "ms", "ps", "vs", "ss", "mc", "vc", "sc", "pc"};
    for (int i = 0; i < (v21 ? 12 : 4); ++i) {
        std::string text = std::string(names[i]) + "-text";
        if (i == 0) text = m;
        if (i == 1) text = p;
        if (i == 4) text = ms;
        dmi.strings[names[i]] = DmiString{kStrings + kStringStep * i, kCap, text};
    }
    if (version.major >= 2 && version.minor >= 11) {
        dmi.uuid_at = kUuid;
        dmi.uuid = std::vector<uint8_t>(16, 0xA5);
    }
    dmi.oem_table_at = kOemTable;
    dmi.oem.push_back(DmiString{kOem0, kCap, oem});
    d.dmi = dmi;
    return d;
}

struct Written {
    pcsim::RunEnd end;
    int16_t error = 0;
    std::string message;
    std::vector<uint8_t> before, after;  // the image buffer
    bool ok() const { return end.kind == pcsim::EndKind::Exit && end.status == -1; }
};

struct DmiRun {
    std::vector<std::string> options;  // DMI options, parsed in order
    char mode = '0';
    RunOptions extra = 0;
    std::optional<Description> running;  // the running BIOS (none: no BCPDMI there)
    uint32_t image_at = biostest::kImageAt;
};

Written write(const Description& image, const DmiRun& r) {
    std::vector<uint8_t> running(kSize, 0xFF);
    if (r.running) running = biostest::build(*r.running);
    pcsim::Board b = biostest::board_with_bios(running);
    b.extended_kb = 32768;
    pcsim::Machine m(b);
    Written w;
    w.before = biostest::build(image);
    w.end = harness::run_on(m, [&] {
        RunState& rs = run_state();
        rs.update_mode = r.mode;
        rs.options |= r.extra;
        platform_file().rom_size = kSize;
        try {
            for (const std::string& o : r.options) {
                if (parse_dmi_option(o.c_str())) set_run_flag(dmi_requested);
                else ADD_FAILURE() << o << " was not taken as a DMI option";
            }
            if (r.mode != '0') set_run_flag(dmi_requested);
            collect_system_dmi();
            biostest::stage(m, w.before, r.image_at);
            find_runtime_segment();
            write_dmi_strings(rs.image_address, kSize);
        } catch (...) {
            w.error = rs.error_code;
            const char* t = rs.error_text ? rs.error_text : error_message(rs.error_code);
            w.message = t ? t : "";
            throw;
        }
    });
    w.after = biostest::staged(m, kSize, r.image_at);
    return w;
}

// Every write keeps the standard sum and, through the rewrite of ext_checksum,
// the extended sum: by the builder's sums, not the utility's.
void expect_sums_hold(const Written& w, const char* what) {
    EXPECT_EQ(biosbuild::sums_of(w.after).standard, 0) << what;
    EXPECT_EQ(biosbuild::sums_of(w.after).extended, 0u) << what;
}

TEST(DmiOptions, ParseTable) {
    struct Case {
        const char* option;
        int16_t result;
        int request;  // -1: none
        const char* value;
        bool sys_chassis;
    };
    const Case cases[] = {
        {"/DM:Acme", -1, 0, "Acme", false},  {"-dmm:x", -1, 0, "x", false},    {"/DP:p", -1, 1, "p", false},
        {"/DV:v", -1, 2, "v", false},        {"/DS:s", -1, 3, "s", false},     {"/DMS:a", -1, 4, "a", true},
        {"/DPS:b", -1, 5, "b", true},        {"/DVS:c", -1, 6, "c", true},     {"/DSS:d", -1, 7, "d", true},
        {"/dmc:e", -1, 8, "e", true},        {"/DVC:f", -1, 9, "f", true},     {"/DSC:g", -1, 10, "g", true},
        {"/DPC:h", -1, 11, "h", true},       {"/DM:a:b", -1, 0, "a:b", false}, {"/DX:x", 0, -1, "", false},
        {"/DMX:x", 0, -1, "", false},        {"/DM", 0, -1, "", false},        {"/D:x", 0, -1, "", false},
        {"/DUX:1", 0, -1, "", false},        {"/DO9x:1", 0, -1, "", false},    {"/DOA:1", 0, -1, "", false},
    };
    for (const Case& c : cases) {
        pcsim::Machine m(biostest::board_with_bios({}));
        harness::run_to_completion(m, [&] {
            EXPECT_EQ(parse_dmi_option(c.option), c.result) << c.option;
            const RunState& rs = run_state();
            for (int i = 0; i < kDmiRequestCount; ++i)
                EXPECT_EQ(std::string(rs.dmi_requests[i]), i == c.request ? c.value : "") << c.option << " " << i;
            EXPECT_EQ(rs.sys_chassis_given != 0, c.sys_chassis) << c.option;
        });
    }
}

TEST(DmiOptions, EmptyValuesClearLongValuesAreCutAndOemNumbersStopAt29) {
    pcsim::Machine m(biostest::board_with_bios({}));
    harness::run_to_completion(m, [&] {
        RunState& rs = run_state();
        EXPECT_EQ(parse_dmi_option("/DM:"), -1);
        EXPECT_EQ(std::string(rs.dmi_requests[0]), std::string(256, '\xFF'));
        const std::string long_value = "/DP:" + std::string(300, 'x');
        EXPECT_EQ(parse_dmi_option(long_value.c_str()), -1);
        EXPECT_EQ(std::string(rs.dmi_requests[1]), std::string(255, 'x'));
        EXPECT_EQ(parse_dmi_option("/DO29:last"), -1);
        const FarPtr first = rs.oem_requests[29];
        ASSERT_FALSE(far_is_null(first));
        EXPECT_EQ(parse_dmi_option("/DO29:again"), -1);  // the same buffer, not a second one
        EXPECT_EQ(rs.oem_requests[29].segment, first.segment);
        EXPECT_EQ(parse_dmi_option("/DO7:seven"), -1);
        std::string seven;
        for (uint16_t i = 0; uint8_t c = mem_read8(rs.oem_requests[7].segment, uint16_t(rs.oem_requests[7].offset + i)); ++i)
            seven += char(c);
        EXPECT_EQ(seven, "seven");
    });
    pcsim::Machine m2(biostest::board_with_bios({}));
    pcsim::RunEnd end = harness::run_on(m2, [&] { parse_dmi_option("/DO30:x"); });
    EXPECT_EQ(end.status, 256 + ERR_DMI_OEM_SPACE);
}

// With DOS memory used up, an OEM option and the running BIOS's OEM strings find
// no buffer: -40.
TEST(DmiOptions, NoDosMemoryForAnOemBuffer) {
    auto exhaust = [] {
        while (!far_is_null(conv_alloc(0x10000))) {
        }
        while (!far_is_null(conv_alloc(16))) {
        }
    };
    pcsim::Machine m(biostest::board_with_bios({}));
    pcsim::RunEnd end = harness::run_on(m, [&] {
        exhaust();
        parse_dmi_option("/DO0:x");
    });
    EXPECT_EQ(end.status, 256 + ERR_DMI_OEM_ALLOC);
    pcsim::Machine m2(biostest::board_with_bios(biostest::build(dmi_image({2, 11}, "Old"))));
    end = harness::run_on(m2, [&] {
        platform_file().rom_size = kSize;
        exhaust();
        collect_system_dmi();
    });
    EXPECT_EQ(end.status, 256 + ERR_DMI_OEM_ALLOC);
}

TEST(DmiOptions, UuidConversionTakesTheFirstDusOnly) {
    struct Case {
        const char* text;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"00112233445566778899AABBCCDDEEFF",
         {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
        {"ABC", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0xBC}},
        {"abc", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0xBC}},
        // Over 32 characters: the last 32 count.
        {"FF00112233445566778899AABBCCDDEEFF",
         {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
        {"", std::vector<uint8_t>(16, 0)},
    };
    for (const Case& c : cases) {
        uint8_t out[16];
        uuid_from_text(c.text, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 16), c.bytes) << c.text;
    }
    pcsim::Machine m(biostest::board_with_bios({}));
    harness::run_to_completion(m, [&] {
        RunState& rs = run_state();
        EXPECT_EQ(parse_dmi_option("/DUS:"), -1);  // empty: a clear request, no conversion
        EXPECT_EQ(rs.uuid_pending, 1);
        EXPECT_EQ(parse_dmi_option("/DUS:12"), -1);
        EXPECT_EQ(parse_dmi_option("/DUS:34"), -1);
        EXPECT_EQ(std::string(rs.dmi_requests[12]), "34");
        EXPECT_EQ(rs.uuid_bytes[15], 0x12);
        EXPECT_EQ(rs.dus_given, 1);
        EXPECT_EQ(parse_dmi_option("/DUX:1"), 0);  // any other /DU option clears it
        EXPECT_EQ(rs.dus_given, 0);
    });
}

TEST(DmiOptions, TheCommandLineTakesThemAndRefusesOem30WhileParsing) {
    pcsim::Machine m(biostest::board_with_bios({}));
    harness::run_to_completion(m, [&] {
        static char a0[] = "C:\\TORVEX.EXE", a1[] = "/DM:x", a2[] = "/DO29:y";
        static char* argv[] = {a0, a1, a2, nullptr};
        command_line_step(3, argv);
        EXPECT_TRUE(run_flag(dmi_requested));
        EXPECT_EQ(std::string(run_state().dmi_requests[0]), "x");
        EXPECT_NE(run_state().options & OPT_COMMAND_LINE, 0u);
    });
    pcsim::Machine m2(biostest::board_with_bios({}));
    pcsim::RunEnd end = harness::run_on(m2, [&] {
        static char a0[] = "C:\\TORVEX.EXE", a1[] = "/DO30:x";
        static char* argv[] = {a0, a1, nullptr};
        command_line_step(2, argv);
    });
    EXPECT_EQ(end.status, 256 + ERR_DMI_OEM_SPACE);
    EXPECT_TRUE(m2.record().post_values().size() >= 1);
    EXPECT_EQ(m2.record().post_values().back(), uint8_t(ERR_DMI_OEM_SPACE));
}

// Who wins: in mode '0' the running BIOS's strings, in mode '2' the command line's
// with the running BIOS filling in the rest.
TEST(DmiStrings, ModeDecidesBetweenRunningBiosAndCommandLine) {
    const Description image = dmi_image({2, 11}, "Img", "ImgP", "ImgMS", "ImgOEM");
    const Description running = dmi_image({2, 11}, "Old", "OldP", "OldMS", "OldOEM");
    struct Case {
        const char* name;
        DmiRun run;
        const char* m;
        const char* p;
        const char* oem;
    };
    const Case cases[] = {
        {"mode 0 keeps the running BIOS's", {{"/DM:New", "/DO0:NewOEM"}, '0', 0, running}, "Old", "OldP", "OldOEM"},
        {"mode 2 takes the command line's", {{"/DM:New", "/DO0:NewOEM"}, '2', 0, running}, "New", "OldP", "NewOEM"},
        {"mode 1 likewise", {{"/DM:New"}, '1', 0, running}, "New", "OldP", "OldOEM"},
        {"no running BCPDMI: mode 0 writes nothing", {{"/DM:New"}, '0', 0, std::nullopt}, "Img", "ImgP", "ImgOEM"},
        {"no running BCPDMI: mode 2 writes the command line's", {{"/DM:New"}, '2', 0, std::nullopt}, "New", "ImgP",
         "ImgOEM"},
        {"dmi_mode_3: only the command line's", {{"/DM:New"}, '0', OPT_DMI_MODE_3, running}, "New", "ImgP", "ImgOEM"},
    };
    for (const Case& c : cases) {
        Written w = write(image, c.run);
        ASSERT_TRUE(w.ok()) << c.name << ": " << w.error << " " << w.message;
        EXPECT_EQ(text_at(w.after, kM), c.m) << c.name;
        EXPECT_EQ(text_at(w.after, kP), c.p) << c.name;
        EXPECT_EQ(text_at(w.after, kOem0), c.oem) << c.name;
        expect_sums_hold(w, c.name);
    }
}

TEST(DmiStrings, AStringKeepsTheSumOfItsSpan) {
    const Description image = dmi_image({2, 11}, "Old");
    Written w = write(image, {{"/DM:Hi"}, '2', 0, std::nullopt});
    ASSERT_TRUE(w.ok()) << w.message;
    EXPECT_EQ(std::vector<uint8_t>(w.after.begin() + kM, w.after.begin() + kM + 4),
              (std::vector<uint8_t>{0x48, 0x69, 0x00, 0x6E}));
    EXPECT_EQ(biostest::byte_sum(w.after, kM, 4), biostest::byte_sum(w.before, kM, 4));
    EXPECT_EQ(w.after[kM + 4], w.before[kM + 4]);  // the rest stays as it was
    expect_sums_hold(w, "Hi over Old");
}

TEST(DmiStrings, ClearRequestsAndCapacity) {
    const Description image = dmi_image({2, 11}, "Old");
    // An empty value: capacity bytes FFh, a NUL and the adjust byte.
    Written w = write(image, {{"/DM:"}, '2', 0, std::nullopt});
    ASSERT_TRUE(w.ok()) << w.message;
    EXPECT_EQ(text_at(w.after, kM), std::string(kCap, '\xFF'));
    EXPECT_EQ(biostest::byte_sum(w.after, kM, kCap + 2), biostest::byte_sum(w.before, kM, kCap + 2));
    expect_sums_hold(w, "clear");
    // In mode 0 the running BIOS's string replaces the clear request.
    w = write(image, {{"/DM:"}, '0', 0, dmi_image({2, 11}, "Old")});
    EXPECT_EQ(text_at(w.after, kM), "Old");
    // Exactly the capacity fits; one more character is refused.
    w = write(image, {{"/DM:" + std::string(kCap, 'c')}, '2', 0, std::nullopt});
    EXPECT_TRUE(w.ok()) << w.message;
    EXPECT_EQ(text_at(w.after, kM), std::string(kCap, 'c'));
    w = write(image, {{"/DM:" + std::string(kCap + 1, 'c')}, '2', 0, std::nullopt});
    EXPECT_EQ(w.error, ERR_DMI_TOO_LARGE);
    EXPECT_EQ(w.message, "New DMI string is too large");
    // A capacity of 0: a clear request leaves the NUL and the adjust byte only.
    Description zero = image;
    zero.dmi->strings["m"].capacity = 0;
    w = write(zero, {{"/DM:"}, '2', 0, std::nullopt});
    ASSERT_TRUE(w.ok()) << w.message;
    EXPECT_EQ(w.after[kM], 0);
    EXPECT_EQ(biostest::byte_sum(w.after, kM, 2), biostest::byte_sum(w.before, kM, 2));
    EXPECT_EQ(std::vector<uint8_t>(w.after.begin() + kM + 2, w.after.begin() + kM + 16),
              std::vector<uint8_t>(w.before.begin() + kM + 2, w.before.begin() + kM + 16));
}

TEST(DmiStrings, SystemAndChassisStringsNeedBlock21) {
    Written w = write(dmi_image({2, 0}, "Img"), {{"/DMS:Acme"}, '2', 0, std::nullopt});
    EXPECT_EQ(w.error, ERR_DMI_SYSTEM_VERSION);
    EXPECT_EQ(w.message, "DMI system and chassis strings require BCPDMI 2.1+");
    w = write(dmi_image({2, 1}, "Img"), {{"/DMS:Acme"}, '2', 0, std::nullopt});
    ASSERT_TRUE(w.ok()) << w.message;
    EXPECT_EQ(text_at(w.after, kMs), "Acme");
    expect_sums_hold(w, "2.1 system string");
}

TEST(DmiStrings, UuidFromTheOptionTheRunningBiosOrNeither) {
    const std::vector<uint8_t> from_option = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                              0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    Description running = dmi_image({2, 11}, "Old");
    running.dmi->uuid = std::vector<uint8_t>(16, 0x3C);
    const Description image = dmi_image({2, 11}, "Img");  // its UUID is 16 bytes A5h
    auto uuid = [](const Written& w) { return std::vector<uint8_t>(w.after.begin() + kUuid, w.after.begin() + kUuid + 16); };
    auto field_sum = [](const std::vector<uint8_t>& v) { return biostest::byte_sum(v, kUuid, 17); };

    Written w = write(image, {{"/DUS:00112233445566778899AABBCCDDEEFF"}, '0', 0, running});
    ASSERT_TRUE(w.ok()) << w.message;
    EXPECT_EQ(uuid(w), from_option);
    EXPECT_EQ(field_sum(w.after), field_sum(w.before));
    expect_sums_hold(w, "UUID from /DUS:");

    w = write(image, {{}, '0', 0, running});
    EXPECT_EQ(uuid(w), std::vector<uint8_t>(16, 0x3C));
    EXPECT_EQ(field_sum(w.after), field_sum(w.before));

    w = write(image, {{}, '0', 0, dmi_image({2, 1}, "Old")});
    EXPECT_EQ(uuid(w), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(field_sum(w.after), field_sum(w.before));

    w = write(image, {{}, '0', OPT_DMI_MODE_3, dmi_image({2, 1}, "Old")});
    EXPECT_EQ(uuid(w), std::vector<uint8_t>(16, 0xA5));

    // /DUS: needs a running 2.11 block, whatever the mode, and also without any.
    for (const std::optional<Description>& r : {std::optional<Description>(dmi_image({2, 1}, "Old")),
                                                std::optional<Description>(dmi_image({3, 5}, "Old")),
                                                std::optional<Description>()}) {
        for (char mode : {'0', '2', '3'}) {
            w = write(image, {{"/DUS:1234"}, mode, 0, r});
            EXPECT_EQ(w.error, ERR_NO_BCPDMI) << mode;
            EXPECT_EQ(w.message, "Need at least BCPDMI 2.11 present in the bios for the /DUS: switch") << mode;
        }
    }
}

TEST(DmiStrings, OemStringsAndTheirLimits) {
    // More OEM requests than the running BIOS has room for.
    Written w = write(dmi_image({2, 11}, "Img"), {{"/DO3:x"}, '2', 0, dmi_image({2, 11}, "Old")});
    EXPECT_EQ(w.error, ERR_DMI_OEM_SPACE);
    // More than the image has room for (the running BIOS has three).
    Description running = dmi_image({2, 11}, "Old");
    running.dmi->oem.push_back(DmiString{kOem0 + kStringStep, kCap, "r1"});
    running.dmi->oem.push_back(DmiString{kOem0 + 2 * kStringStep, kCap, "r2"});
    w = write(dmi_image({2, 11}, "Img"), {{}, '0', 0, running});
    EXPECT_EQ(w.error, ERR_DMI_OEM_SPACE);
    // A 0.0 block of length 18 has no OEM strings.
    Description old = dmi_image({0, 0}, "Img");
    old.dmi->length = 18;
    w = write(old, {{"/DO0:x"}, '2', 0, dmi_image({2, 11}, "Old")});
    EXPECT_EQ(w.error, ERR_DMI_OEM_VERSION);
    EXPECT_EQ(w.message, "DMI OEM strings require BCPDMI 0.1+");
}

TEST(DmiStrings, NoBlockInTheImage) {
    Description image = biostest::image_302();
    Written w = write(image, {{"/DM:x"}, '2', 0, std::nullopt});
    EXPECT_EQ(w.error, ERR_NO_BCPDMI);
    EXPECT_EQ(w.message, "Could not find BCPDMI block in BIOS ROM file image");
    w = write(image, {{}, '0', 0, std::nullopt});
    EXPECT_TRUE(w.ok());
    EXPECT_EQ(w.after, w.before);
}

// Destinations that lie outside the image are refused before anything is
// written there; nothing of the image changes (the earlier strings excepted).
TEST(DmiStrings, DestinationsOutsideTheImageAreRefused) {
    struct Case {
        const char* name;
        void (*change)(Description&);
        std::vector<std::string> options;
        int16_t error;
    };
    const Case cases[] = {
        {"string pointer past the image's end",
         [](Description& d) { d.dmi->strings["p"].pointer = 0xFFFF; }, {"/DP:x"}, ERR_DMI_TOO_LARGE},
        {"string that would run past the end",
         [](Description& d) {
             d.dmi->strings["p"] = DmiString{0x1FFFE, 1, ""};
             d.fcp.reset();
         },
         {"/DP:x"}, ERR_DMI_TOO_LARGE},
        {"UUID field past the end", [](Description& d) { d.dmi->uuid_pointer = 0xFFF8; }, {}, ERR_DMI_TOO_LARGE},
        {"OEM table past the end", [](Description& d) { d.dmi->oem_table_pointer = 0xFFFF; }, {"/DO0:x"},
         ERR_DMI_OEM_SPACE},
        {"OEM string past the end",
         [](Description& d) { d.dmi->oem[0].pointer = 0xFFFF; }, {"/DO0:x"}, ERR_DMI_TOO_LARGE},
    };
    for (const Case& c : cases) {
        Description image = dmi_image({2, 11}, "Img");
        c.change(image);
        Written w;
        try {
            w = write(image, {c.options, '2', 0, dmi_image({2, 11}, "Old")});
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
            continue;
        }
        EXPECT_EQ(w.error, c.error) << c.name;
    }
}

// An image buffer above 16 MB: the strings land in the image all the same.
TEST(DmiStrings, ImageBufferAbove16Mb) {
    Written w = write(dmi_image({2, 11}, "Img"), {{"/DM:High"}, '2', 0, std::nullopt, 0x1200000});
    ASSERT_TRUE(w.ok()) << w.message;
    EXPECT_EQ(text_at(w.after, kM), "High");
    expect_sums_hold(w, "above 16 MB");
}

}  // namespace

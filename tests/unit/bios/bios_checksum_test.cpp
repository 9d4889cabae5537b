// The image checksums on the host build: one table of images built by the image
// builder (whose sums are its own) and the outcome of the verification; the
// platform procedure in place of the built-in sums; the extended checksum's
// rewrite; the /DEBUG CS report.
#include <gtest/gtest.h>

#include <cstring>

#include "bios/checksums.h"
#include "bios/image_blocks.h"
#include "console/screen.h"
#include "console/windows.h"
#include "platform/platform_file.h"
#include "run/command_line.h"
#include "state/errors.h"
#include "tests/support/paths.h"
#include "tests/support/platform_image.h"
#include "tests/unit/bios/bios_harness.h"

namespace {

using biostest::Description;
using biostest::Sum;

constexpr const char* kStdFailed = "BIOS ROM file may be corrupt (checksum not zero)";
constexpr const char* kExtFailed = "BIOS ROM file may be corrupt (Extended checksum not zero)";

struct Verified {
    pcsim::RunEnd end;
    int16_t error = 0;
    std::string message;  // the error's text, or the table message
    std::string out;
    bool status_text = false;  // "Verifying BIOS ROM image checksum" on the status row
};

std::string own_dir() {
    return testpaths::scratch_dir(std::string("BiosChecksum_") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

struct RunSetup {
    RunOptions options = OPT_VERIFY_CHECKSUM;
    char mode = '0';
    std::string procedure;  // a checksum procedure from tests/fixtures/procs
    uint32_t debug_flags = 0;
    std::vector<uint8_t> after_image;  // bytes placed right after the image
    std::string keys = "Space";  // the key that an error ending waits for
    uint32_t address_xor = 0;
};

Verified verify(const std::vector<uint8_t>& image, const RunSetup& s = {}) {
    pcsim::Board b = biostest::board_with_bios({});
    b.keys = s.keys;
    b.dos.directory = own_dir();
    testplat::Description pd = testplat::valid_v200();
    if (!s.procedure.empty()) pd.procedures.push_back(testplat::procedure(s.procedure, 0x400, {"platform_checksum"}));
    testplat::write_file(b.dos.directory + "/PLATFORM.BIN", testplat::build(pd));
    pcsim::Machine m(b);
    Verified v;
    v.end = harness::run_on(m, [&] {
        static char path[] = "C:\\TORVEX.EXE";
        static char* argv[] = {path, nullptr};
        command_line_step(1, argv);
        platform_file_load();
        platform_file_validate();
        RunState& rs = run_state();
        rs.options |= s.options;
        rs.update_mode = s.mode;
        rs.debug_flags = s.debug_flags;
        rs.address_xor = s.address_xor;
        screen_open();
        biostest::stage(m, image);
        for (size_t i = 0; i < s.after_image.size(); ++i)
            m.memory().write8(uint32_t(biostest::kImageAt + image.size() + i), s.after_image[i]);
        try {
            verify_image_checksums();
        } catch (...) {
            v.error = rs.error_code;
            const char* t = rs.error_text ? rs.error_text : error_message(rs.error_code);
            v.message = t ? t : "";
            throw;
        }
    });
    v.out = m.record().stdout_text;
    const uint8_t* row = m.memory().low() + 0xB8000 + 24 * 160;
    std::string status;
    for (int c = 0; c < 80; ++c) status += char(row[2 * c]);
    v.status_text = status.find("Verifying BIOS ROM image checksum") != std::string::npos;
    return v;
}

bool passed(const Verified& v) { return v.end.kind == pcsim::EndKind::Exit && v.end.status == -1; }

// A 3.01 image summed from E000h whose NVS area and BCPFCP tail hold bytes that
// no sum counts.
Description image_with_exclusions() {
    Description d = biostest::image_302();
    d.system->version = {3, 1};
    d.system->std_checksum_segment = 0xE000;
    d.extd.reset();
    d.nvs = biosbuild::Nvs{0x1F100, 0x4000, 0x1000};
    d.patches.push_back({0x4000, std::vector<uint8_t>(0x1000, 0x5A)});
    d.patches.push_back({0x1FFF0, std::vector<uint8_t>(16, 0x11)});
    return d;
}

Description with(Description d, void (*change)(Description&)) {
    change(d);
    return d;
}

TEST(ImageChecksums, TableOfImagesAndTheirVerdicts) {
    struct Case {
        const char* name;
        Description image;
        int16_t error;            // 0: passes
        const char* message;
        std::vector<uint8_t> after_image = {};
        bool extended_wrong = false;  // the image's extended sum is not 0
    };
    const Case cases[] = {
        {"3.02, every sum right", biostest::image_302(), 0, nullptr},
        {"3.02, wrong ext_checksum", with(biostest::image_302(), [](Description& d) { d.extended = Sum::Wrong; }),
         ERR_IMAGE_CHECKSUM, kExtFailed},
        {"3.02, wrong standard sum", with(biostest::image_302(), [](Description& d) { d.standard = Sum::Wrong; }),
         ERR_IMAGE_CHECKSUM, kStdFailed},
        {"NVS area and tail are left out", image_with_exclusions(), 0, nullptr},
        {"a changed NVS byte is not summed",
         with(image_with_exclusions(), [](Description& d) { d.patches_after.push_back({0x4FFF, {0x01}}); }), 0, nullptr},
        {"a changed tail byte is not summed",
         with(image_with_exclusions(), [](Description& d) { d.patches_after.push_back({0x1FFF0, {0x12}}); }), 0,
         nullptr},
        {"the byte after the NVS area is summed",
         with(image_with_exclusions(), [](Description& d) { d.patches_after.push_back({0x5000, {0x00}}); }),
         ERR_IMAGE_CHECKSUM, kStdFailed},
        {"the byte before the tail is summed",
         with(image_with_exclusions(), [](Description& d) { d.patches_after.push_back({0x1FFEF, {0x00}}); }),
         ERR_IMAGE_CHECKSUM, kStdFailed},
        {"standard range from E800h leaves the first 32 KB out",
         with(biostest::image_302(),
              [](Description& d) {
                  d.system->std_checksum_segment = 0xE800;
                  d.patches.push_back({0x7FF0, {0x42}});
              }),
         0, nullptr},
        // The builder makes no extended sum for these: theirs is left as it falls.
        {"3.01: no extended sum", with(biostest::image_302(), [](Description& d) { d.system->version = {3, 1}; }), 0,
         nullptr},
        {"3.02 without the CKSM tag: no extended sum",
         with(biostest::image_302(), [](Description& d) { d.extd->cksm_tag = false; }), 0, nullptr},
        {"EXTD segment resolving outside the image: no extended sum",
         with(biostest::image_302(), [](Description& d) { d.system->extd_segment = 0xD000; }), 0, nullptr},
        {"major 2: standard and POST sums", biostest::image_post(2), 0, nullptr},
        {"major 2: wrong POST sum", with(biostest::image_post(2), [](Description& d) { d.post_sum = Sum::Wrong; }),
         ERR_IMAGE_CHECKSUM, kStdFailed},
        {"major 4: wrong POST sum", with(biostest::image_post(4), [](Description& d) { d.post_sum = Sum::Wrong; }),
         ERR_IMAGE_CHECKSUM, kStdFailed},
        {"major 4 never gets the extended sum",
         with(biostest::image_post(4),
              [](Description& d) {
                  d.system->version = {4, 5};
                  d.extd = biosbuild::Extd{0x1F1C0};
                  d.extended = Sum::Leave;
              }),
         0, nullptr, {}, true},
        {"major 2 without BCPOST: the standard sum alone",
         with(biostest::image_post(2), [](Description& d) { d.post.reset(); }), 0, nullptr},
        {"POST range reaching past the image",
         with(biostest::image_post(2),
              [](Description& d) {
                  d.post->size_kb = 65;
                  d.post_sum = Sum::Leave;
              }),
         ERR_IMAGE_CHECKSUM, kStdFailed},
        {"standard range starting outside the image",
         with(biostest::image_302(),
              [](Description& d) {
                  d.system->std_checksum_segment = 0xD000;
                  d.standard = Sum::Leave;
              }),
         ERR_IMAGE_CHECKSUM, kStdFailed},
        {"a tail that covers the whole image",
         with(biostest::image_302(),
              [](Description& d) {
                  d.fcp->tail_size = 0xFFFF;
                  d.size = 0x10000;
                  d.system->at = 0xF000;
                  d.fcp->at = 0xF180;
                  d.system->std_checksum_segment = 0xF001;
                  d.system->ext_checksum_segment = 0xF000;
                  d.standard = Sum::Leave;
                  d.extended = Sum::Leave;
              }),
         ERR_IMAGE_CHECKSUM, kStdFailed},
        {"no BCPSYS", with(biostest::image_302(), [](Description& d) { d.system.reset(); }), ERR_NO_BCPSYS,
         "Could not find BCPSYS block in BIOS ROM file image"},
        // A size that is no multiple of 4: the last dword's missing bytes count as
        // 0, not the bytes that lie after the image.
        {"partial last dword", with(biostest::image_302(), [](Description& d) { d.size = 0x1FFFE; }), 0, nullptr,
         {0x77, 0x66}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image;
        try {
            image = biostest::build(c.image);
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
            continue;
        }
        if (c.extended_wrong) EXPECT_NE(biosbuild::sums_of(image).extended, 0u) << c.name;
        RunSetup s;
        s.after_image = c.after_image;
        Verified v = verify(image, s);
        if (c.error == 0) {
            EXPECT_TRUE(passed(v)) << c.name << ": ended with " << v.error << " " << v.message;
        } else {
            EXPECT_EQ(v.end.status, 256 + c.error) << c.name;
            EXPECT_EQ(v.error, c.error) << c.name;
            EXPECT_EQ(v.message, c.message) << c.name;
        }
        if (c.error == 0) {
            EXPECT_TRUE(v.status_text) << c.name;
        }
    }
}

TEST(ImageChecksums, MajorThreeIgnoresThePostSum) {
    Description d = biostest::image_302();
    d.post = biosbuild::Post{0x1F140, 0x10000, 64};
    const auto image = biostest::build(d);
    ASSERT_NE(biostest::byte_sum(image, 0x10000, 0x10000), 0) << "the POST range must sum wrong for this test";
    EXPECT_TRUE(passed(verify(image)));
}

// The image is summed in file order whatever the address XOR: the XOR moves
// bytes within the part, not within the file.
TEST(ImageChecksums, TheAddressXorDoesNotChangeWhatIsSummed) {
    for (uint32_t x : {0x10000u, 0x20000u}) {
        RunSetup s;
        s.address_xor = x;
        EXPECT_TRUE(passed(verify(biostest::build(biostest::image_302()), s))) << x;
        const auto broken = biostest::build(with(biostest::image_302(), [](Description& d) { d.extended = Sum::Wrong; }));
        EXPECT_EQ(verify(broken, s).message, kExtFailed) << x;
    }
}

TEST(ImageChecksums, ModeOneAndNoRequestVerifyNothing) {
    const auto broken = biostest::build(with(biostest::image_302(), [](Description& d) { d.standard = Sum::Wrong; }));
    RunSetup mode1;
    mode1.mode = '1';
    Verified v = verify(broken, mode1);
    EXPECT_TRUE(passed(v));
    EXPECT_FALSE(v.status_text);
    RunSetup none;
    none.options = 0;
    v = verify(broken, none);
    EXPECT_TRUE(passed(v));
    EXPECT_FALSE(v.status_text);
}

// Only the low byte of the procedure's result counts, and it replaces every
// built-in sum, with /CS or without.
TEST(ImageChecksums, ThePlatformProcedureDecidesAlone) {
    const auto broken = biostest::build(with(biostest::image_302(), [](Description& d) { d.standard = Sum::Wrong; }));
    const auto good = biostest::build(biostest::image_302());
    RunSetup pass;
    pass.procedure = "checksum_pass";  // returns 0100h
    pass.options = 0;
    Verified v = verify(broken, pass);
    EXPECT_TRUE(passed(v)) << v.error;
    EXPECT_TRUE(v.status_text);
    RunSetup fail;
    fail.procedure = "checksum_fail";  // returns 0001h
    v = verify(good, fail);
    EXPECT_EQ(v.error, ERR_IMAGE_CHECKSUM);
    EXPECT_EQ(v.message, kStdFailed);
}

TEST(ImageChecksums, UpdateExtendedChecksumWritesTheTwosComplementOfTheRange) {
    Description d = biostest::image_302();
    d.extended = Sum::Leave;
    d.standard = Sum::Leave;
    std::vector<uint8_t> image = biostest::build(d);
    // Make the extended range (the whole image, ext_checksum 0) sum to 12345678h.
    const uint32_t now = biosbuild::sums_of(image).extended;
    uint32_t word;
    std::memcpy(&word, &image[0x100], 4);
    word += 0x12345678u - now;
    std::memcpy(&image[0x100], &word, 4);
    ASSERT_EQ(biosbuild::sums_of(image).extended, 0x12345678u);
    pcsim::Machine m(biostest::board_with_bios({}));
    harness::run_to_completion(m, [&] {
        biostest::stage(m, image);
        m.memory().write8(biostest::kImageAt + 0x4, 0x99);  // a stale value is replaced, not added to
        update_extended_checksum();
    });
    const std::vector<uint8_t> after = biostest::staged(m, 0x20000);
    uint32_t ext;
    std::memcpy(&ext, &after[0x4], 4);
    EXPECT_EQ(ext, 0xEDCBA988u);
    EXPECT_EQ(biosbuild::sums_of(after).extended, 0u);
    // Nothing but ext_checksum changed.
    std::vector<uint8_t> rest = after;
    std::memcpy(&rest[0x4], &image[0x4], 4);
    EXPECT_EQ(rest, image);
}

TEST(ImageChecksums, UpdateExtendedChecksumLeavesImagesWithoutTheRecordAlone) {
    for (auto change : {+[](Description& d) { d.system->version = {3, 1}; },
                        +[](Description& d) { d.extd->extd_tag = false;  }}) {
        Description d = with(biostest::image_302(), change);
        d.extended = Sum::Leave;
        const std::vector<uint8_t> image = biostest::build(d);
        pcsim::Machine m(biostest::board_with_bios({}));
        harness::run_to_completion(m, [&] {
            biostest::stage(m, image);
            update_extended_checksum();
        });
        EXPECT_EQ(biostest::staged(m, 0x20000), image);
    }
}

// /DEBUG CS: where the sums start, a key, and the run ends through completion
// with status 0; a wrong extended sum is not even computed.
TEST(ImageChecksums, DebugReportPrintsBothStartsWaitsForAKeyAndExits) {
    const auto image = biostest::build(with(biostest::image_302(), [](Description& d) { d.extended = Sum::Wrong; }));
    RunSetup s;
    s.debug_flags = 0x10;
    s.keys = "Space Space";  // the report's key, then the completion window's
    Verified v = verify(image, s);
    EXPECT_EQ(v.end.kind, pcsim::EndKind::Exit);
    EXPECT_EQ(v.end.status, 0);
    EXPECT_EQ(v.out,
              "Standard checksum starts at 10.\r\nExtended checksum starts at 0.\r\nPress any key to exit\r\n\r\n");
    // Without the EXTD record: the standard line only, then the same ending.
    const auto no_record = biostest::build(with(biostest::image_302(), [](Description& d) {
        d.extd->extd_tag = false;
        
    }));
    v = verify(no_record, s);
    EXPECT_EQ(v.end.status, 0);
    EXPECT_EQ(v.out, "Standard checksum starts at 10.\r\nPress any key to exit\r\n\r\n");
    // A failed standard sum is still reported.
    const auto broken = biostest::build(with(biostest::image_302(), [](Description& d) { d.standard = Sum::Wrong; }));
    v = verify(broken, s);
    EXPECT_EQ(v.error, ERR_IMAGE_CHECKSUM);
    EXPECT_EQ(v.out, "Standard checksum starts at 10.\r\n");
}

}  // namespace

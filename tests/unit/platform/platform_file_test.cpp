// Validation of the platform file on the host build: the table of files and
// outcomes, the option merge, the labels and names it sets, the parameter check,
// and reads bounded by the 8,192 bytes loaded.
#include <gtest/gtest.h>

#include <cstring>

#include "lib/strings.h"
#include "platform/platform_file.h"
#include "platform/platform_procs.h"
#include "run/command_line.h"
#include "state/errors.h"
#include "state/run_state.h"
#include "tests/support/paths.h"
#include "tests/support/platform_cases.h"
#include "tests/unit/harness.h"

namespace {

using pcsim::EndKind;

pcsim::Board board_in(const std::string& test) {
    pcsim::Board b = harness::quiet_board();
    b.dos.directory = testpaths::scratch_dir(test);
    return b;
}

// Steps 1 and 3 of the run as far as validation needs them: the start options,
// the default names and labels from the program's path.
void start_run() {
    static char path[] = "C:\\TORVEX.EXE";
    static char* argv[] = {path, nullptr};
    run_state().options |= kStartOptions;
    command_line_step(1, argv);
}

struct Validated {
    pcsim::RunEnd end;
    std::vector<uint8_t> post;
};

// Writes the file, loads and validates it; extra runs after validation.
Validated validate(pcsim::Machine& m, const std::vector<uint8_t>& file, uint32_t options,
                   const std::function<void()>& before = {}, const std::function<void()>& after = {}) {
    testplat::write_file(m.board().dos.directory + "/PLATFORM.BIN", file);
    Validated v;
    v.end = harness::run_on(m, [&] {
        start_run();
        run_state().options |= options;
        platform_file_load();
        if (before) before();
        platform_file_validate();
        if (after) after();
    });
    v.post = m.record().post_values();
    return v;
}

TEST(PlatformFileValidate, TableOfFilesAndOutcomes) {
    for (const testplat::ValidationCase& c : testplat::validation_cases()) {
        SCOPED_TRACE(c.name);
        pcsim::Machine m(board_in("PlatformValidate"));
        std::vector<uint8_t> file = c.empty_file ? std::vector<uint8_t>{} : testplat::build(c.file);
        Validated v = validate(m, file, c.options);
        ASSERT_FALSE(v.post.empty());
        if (c.error) {
            EXPECT_EQ(v.end.kind, EndKind::Exit) << v.end.detail;
            EXPECT_EQ(v.end.status, 256 + c.error);
            EXPECT_EQ(v.post.back(), uint8_t(c.error));
            EXPECT_EQ(run_state().error_code, c.error);
        } else {
            EXPECT_EQ(v.end.status, -1) << v.end.detail;
            EXPECT_EQ(v.post.back(), 0x05);
        }
    }
}

TEST(PlatformFileValidate, MergesTheOptionWordByVersionAndOverride) {
    struct Case {
        const char* name;
        const char* version;
        uint32_t file_options;
        uint32_t command_line;
        uint32_t expected;
    } cases[] = {
        {"2.00 merged", "2.00", 0x00800120, 0, 0x128001A0},
        {"2.00 COMPAT wins", "2.00", OPT_MULTI_COMPAT, 0, 0x14000080},
        {"/O not merged", "2.00", 0x00800120, OPT_OVERRIDE_PLATFORM, 0x12040080},
        {"/O and /SO=COMPAT", "2.00", 0x00800120, OPT_OVERRIDE_PLATFORM | OPT_MULTI_COMPAT, 0x14040080},
        {"0.10 never merged", "0.10", 0x00800120, 0, 0x12000080},
        {"0.10 FFh presets", "0.10", 0x008001FF, 0, 0x12000081},
        {"0.10 FFh presets with /O", "0.10", 0x000000FF, OPT_OVERRIDE_PLATFORM, 0x12040081},
        {"2.00 FFh is an ordinary byte", "2.00", 0x000000FF, OPT_OVERRIDE_PLATFORM, 0x12040080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testplat::Description d = std::string(c.version) == "0.10" ? testplat::valid_v010() : testplat::valid_v200();
        d.options = c.file_options;
        pcsim::Machine m(board_in("PlatformMerge"));
        Validated v = validate(m, testplat::build(d), c.command_line);
        EXPECT_EQ(v.end.status, -1) << v.end.detail;
        EXPECT_EQ(run_state().options, c.expected);
    }
}

TEST(PlatformFileValidate, Version010LosesItsTablesAndImageBuffer) {
    testplat::Description d = testplat::valid_v010();
    d.blocks = {testplat::block(BLOCK_SAVE, 1)};
    d.image_buffer = 0x200000;
    d.devices = {std::vector<uint8_t>(35, 0x11)};
    pcsim::Machine m(board_in("PlatformV010"));
    Validated v = validate(m, testplat::build(d), 0);
    EXPECT_EQ(v.end.status, -1) << v.end.detail;
    const PlatformFile& pf = platform_file();
    EXPECT_EQ(pf.block_table_offset, 0u);
    EXPECT_EQ(pf.image_buffer, 0u);
    EXPECT_EQ(pf.device_table_offset, 0u);
    EXPECT_EQ(pf.rom_address, 0xF0000000u);  // the rest stays as read
    EXPECT_EQ(platform_block(0), nullptr);
    EXPECT_EQ(platform_device_row(0), nullptr);
}

TEST(PlatformFileValidate, LabelsThePlatformAndTheImageFile) {
    struct Case {
        const char* title;
        const char* image_name;        // in the file
        const char* image_file_name;   // from the command line; empty: none
        const char* platform_label;
        const char* final_image_name;
        const char* image_label;
    } cases[] = {
        {"", "BIOS.ROM", "", "(PLATFORM.BIN)", "C:\\BIOS.ROM", "file (BIOS.ROM)"},
        {"Board X", "bios.rom", "", "(PLATFORM.BIN Board X)", "C:\\BIOS.ROM", "file (BIOS.ROM)"},
        // Fields that fill their width without a NUL end at their width.
        {"ABCDEFGHIJKL", "ABCDEFGHIJKLM", "", "(PLATFORM.BIN ABCDEFGHIJKL)", "C:\\ABCDEFGHIJKLM", "file (ABCDEFGHIJKLM)"},
        {"", "BIOS.ROM", "d:\\roms\\new.rom", "(PLATFORM.BIN)", "d:\\roms\\NEW.ROM", "file (NEW.ROM)"},
        {"", "BIOS.ROM", "a:old.rom", "(PLATFORM.BIN)", "a:OLD.ROM", "file (OLD.ROM)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title + std::string("/") + c.image_file_name);
        testplat::Description d = testplat::valid_v200();
        d.platform_title = c.title;
        d.image_name = c.image_name;
        pcsim::Machine m(board_in("PlatformLabels"));
        Validated v = validate(m, testplat::build(d), 0, [&] {
            str_copy(run_state().image_file_name, c.image_file_name, kNameSize);
        });
        EXPECT_EQ(v.end.status, -1) << v.end.detail;
        const RunState& rs = run_state();
        EXPECT_STREQ(rs.platform_label, c.platform_label);
        EXPECT_STREQ(rs.image_file_name, c.final_image_name);
        EXPECT_STREQ(rs.image_label, c.image_label);
    }
}

// A 2.00 file whose parameter procedure at 400h is the given test procedure.
std::vector<uint8_t> with_params_procedure(const std::string& name) {
    testplat::Description d = testplat::valid_v200();
    d.procedures.push_back(testplat::procedure(name, 0x400, {"platform_check_params"}));
    return testplat::build(d);
}

uint16_t image_word(uint16_t at) { return uint16_t(platform_image()[at] | platform_image()[at + 1] << 8); }

TEST(PlatformFileValidate, LetsTheFileCheckThePlatformString) {
    struct Case {
        const char* text;
        uint32_t options;
        int status;
    } cases[] = {
        {"x", OPT_PLATFORM_STRING, 236},
        {"OK", OPT_PLATFORM_STRING, -1},
        {"x", 0, -1},  // without /PF the procedure is not asked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.options));
        pcsim::Machine m(board_in("PlatformParams"));
        Validated v = validate(m, with_params_procedure("params_ok_only"), c.options,
                               [&] { str_copy(run_state().platform_string, c.text, kNameSize); });
        EXPECT_EQ(v.end.status, c.status) << v.end.detail;
        EXPECT_EQ(v.post.back(), c.status == 236 ? 0xEC : 0x05);
    }
}

// record_args refuses (its result, offset - segment, is not 0): the words are
// read on the way out, before the program's memory is given back.
TEST(PlatformFileValidate, PassesThePlatformStringByItsFarAddress) {
    for (uint32_t options : {OPT_PLATFORM_STRING, 0u}) {
        pcsim::Machine m(board_in("PlatformParamsArgs"));
        uint16_t calls = 0xFFFF, first = 0, second = 0;
        FarPtr text{};
        auto read_back = [&] {
            calls = image_word(0x424);
            first = image_word(0x420);
            second = image_word(0x422);
            text = far_of(run_state().platform_string);
        };
        Validated v = validate(m, with_params_procedure("record_args"), options, [&] {
            try {
                platform_file_validate();
            } catch (...) {
                read_back();
                throw;
            }
            read_back();
        });
        EXPECT_EQ(calls, options ? 1 : 0);
        if (!options) continue;
        EXPECT_EQ(v.end.status, 236);
        EXPECT_EQ(first, text.offset);
        EXPECT_EQ(second, text.segment);
    }
}

// Bytes planted right behind the 8,192 bytes of the image are never read: a SAVE
// descriptor there would fail the pairing.
TEST(PlatformFileValidate, NeverReadsBeyondTheLoadedImage) {
    testplat::Description d = testplat::valid_v200();
    d.blocks = {testplat::block(BLOCK_SAVE, 1), testplat::block(BLOCK_RESTORE, 2), testplat::block(BLOCK_SAVE, 3)};
    d.blocks_offset = 8192 - 32;  // the third lies beyond the image and is cut off
    d.terminate_blocks = false;
    d.file_size = 8192 + 16;
    pcsim::Machine m(board_in("PlatformBounds"));
    std::vector<uint8_t> file = testplat::build(d);
    uint8_t behind[16];
    Validated v = validate(m, file, 0, [&] {
        uint8_t* past = platform_image() + kPlatformFileSize;
        std::memcpy(behind, past, sizeof behind);
        std::memcpy(past, file.data() + kPlatformFileSize, 16);
    }, [&] {
        uint8_t* past = platform_image() + kPlatformFileSize;
        EXPECT_EQ(std::memcmp(past, file.data() + kPlatformFileSize, 16), 0) << "validation wrote past the image";
        std::memcpy(past, behind, sizeof behind);
    });
    EXPECT_EQ(v.end.status, -1) << v.end.detail;
    EXPECT_EQ(v.post.back(), 0x05);
}

TEST(PlatformFileTables, EndAtTheEndOfTheImage) {
    struct Case {
        uint32_t offset;
        uint16_t blocks;   // descriptors wholly inside the image
        uint16_t rows;     // device rows likewise
    } cases[] = {
        {0, 0, 0},
        {0x1000, 256, 117},
        {8192 - 16, 1, 0},
        {8192 - 35, 2, 1},
        {8192 - 8, 0, 0},
        {0xFFFF, 0, 0},
        {0x00011000, 256, 117},  // only the low 16 bits count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        pcsim::Machine m(harness::quiet_board());
        harness::run_to_completion(m, [&] {
            PlatformFile& pf = platform_file();
            pf.block_table_offset = c.offset;
            pf.device_table_offset = c.offset;
            uint16_t blocks = 0, rows = 0;
            while (platform_block(blocks)) ++blocks;
            while (platform_device_row(rows)) ++rows;
            EXPECT_EQ(blocks, c.blocks);
            EXPECT_EQ(rows, c.rows);
            if (c.blocks) {
                EXPECT_EQ(reinterpret_cast<const uint8_t*>(platform_block(0)), platform_image() + (c.offset & 0xFFFF));
            }
            if (c.rows > 1) {
                EXPECT_EQ(platform_device_row(1) - platform_device_row(0), 35);
            }
        });
    }
}

}  // namespace

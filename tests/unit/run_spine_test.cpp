// The run state, the error table and the endings of the fatal path on the host
// build against pcsim.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "state/checkpoints.h"
#include "machine/machine.h"
#include "platform/platform_file.h"
#include "platform/platform_procs.h"
#include "state/errors.h"
#include "state/run_state.h"
#include "sim/board/devices.h"
#include "tests/support/paths.h"
#include "tests/support/platform_image.h"
#include "tests/unit/harness.h"

namespace {

using pcsim::EndKind;

TEST(RunState, StartsWithItsInitialValues) {
    pcsim::Machine m(harness::quiet_board());
    harness::run_to_completion(m, [] {
        const RunState& rs = run_state();
        EXPECT_EQ(rs.options, 0x02000000u);
        EXPECT_EQ(rs.run_flags, 0u);
        EXPECT_EQ(rs.kbc_a20_gate, 1);
        EXPECT_EQ(rs.confirm_update, 1);
        EXPECT_EQ(rs.update_mode, '0');
        EXPECT_EQ(rs.last_clock_second, 0xFF);
        EXPECT_STREQ(rs.image_label, "file ");
        EXPECT_STREQ(rs.platform_label, "");
        EXPECT_STREQ(rs.program_dir, "");
        EXPECT_EQ(rs.retry_count, 0);
        EXPECT_TRUE(far_is_null(rs.saved_int24_vector));
        for (const Window* w : rs.window_stack) EXPECT_EQ(w, nullptr);
        for (const FarPtr& p : rs.procs.proc) EXPECT_TRUE(far_is_null(p));
    });
}

// The messages exactly as the user must see them, misspellings included.
TEST(ErrorTable, HoldsEveryCodeWithItsExactMessageInOrder) {
    struct Row {
        ErrorCode code;
        const char* message;
    };
    const Row expected[] = {
        {-1, "Memory alloc for BIOS.BAK buffer failed"},
        {-2, "BIOS.BAK already exists (rename or delete it)"},
        {-3, "File Create failed on BIOS.BAK"},
        {-4, "File Write failed on BIOS.BAK"},
        {-5, "File Close failed on BIOS.BAK"},
        {-6, "BIOS backup not supported in PLATFORM.BIN"},
        {-7, "File Open failed on PLATFORM.BIN"},
        {-8, "File Read failed on PLATFORM.BIN"},
        {-9, "File Close failed on PLATFORM.BIN"},
        {-10, "Failed to locate signature bytes in PLATFORM.BIN"},
        {-11, "Unsupported PLATFORM.BIN file version"},
        {-12, "V0.10 must fit ROM size and address within 1MB"},
        {-13, "V2.00 must have block desciptor table & image buffer"},
        {-14, "Device table in PLATFORM.BIN has too many entries"},
        {-15, "Device table in PLATFORM.BIN has unsupported flash type"},
        {-16, "Combined SAVE or RESTORE attributes in PLATFORM.BIN"},
        {-17, "SAVE block without matching RESTORE block in PLATFORM.BIN"},
        {-18, "V0.10 must have JMP table for platform procs"},
        {-19, "V2.00 must have OFFSET table for platform procs"},
        {-20, "PLATFORM.BIN found errors in command line parameters"},
        {-21, "Part ID not found in table of supported parts"},
        {-22, "Alloc for BIOS ROM image failed"},
        {-23, "Open failed on BIOS ROM image file"},
        {-24, "Read failed on BIOS ROM image file"},
        {-25, "Copy of REAL to EXTENDED memory buffer failed"},
        {-26, "File Close failed on BIOS.ROM"},
        {-27, "Cannot flash when Memory Managers (e.g. EMM386) are present"},
        {-28, "Attempt to read flash memory ID failed"},
        {-29, "PLATFORM.BIN failed to return flash memory ID"},
        {-30, "Could not find BCPSYS block in BIOS ROM file image"},
        {-31, "File does not contain the same BIOS part number"},
        {-32, "File does not contain different version of BIOS ROM image"},
        {-33, "Data written to flash does not match BIOS ROM image"},
        {-34, "Write to flash memory failed"},
        {-35, "Erase flash memory block failed"},
        {-36, "VPP is not at expected level"},
        {-37, "Erase sequence failed"},
        {-38, "New DMI string is too large"},
        {-39, "The BIOS ROM file may not be used with this system"},
        {-40, "Alloc for DMI OEM string failed"},
        {-41, "No space for the specified DMI OEM string in the BIOS ROM"},
        {-42, "DMI OEM strings require BCPDMI 0.1+"},
        {-43, "Could not find BCPDMI block in BIOS ROM file image"},
        {-44, "Cannot flash when Memory Managers (e.g. HIMEM) are present"},
        {-45, "BIOS ROM file may be corrupt (checksum not zero)"},
        {-46, "BIOS ROM file size doesn't match flash part size"},
        {-47, "DMI system and chassis strings require BCPDMI 2.1+"},
        {-48, "BIOS.ROM is older than the current BIOS ROM image"},
        {-49, "RTC not present or not functioning - can't flash"},
    };
    static_assert(sizeof expected / sizeof expected[0] == kErrorCount, "one row per code");
    for (int i = 0; i < kErrorCount; ++i) {
        const Row& row = expected[i];
        EXPECT_EQ(error_table[i].code, row.code) << i;
        EXPECT_STREQ(error_table[i].message, row.message) << row.code;
        EXPECT_STREQ(error_message(row.code), row.message) << row.code;
    }
    for (ErrorCode unknown : {0, -50, -60, 1}) EXPECT_EQ(error_message(unknown), nullptr) << unknown;
}

// A failure before flat mode returns to DOS with the code's low byte.
TEST(FatalError, ReturnsToDosWithTheLowByteOfTheCode) {
    struct Case {
        ErrorCode code;
        int status;
    } cases[] = {{-7, 249}, {-49, 207}, {-1, 255}, {-60, 196}};
    for (const Case& c : cases) {
        pcsim::Machine m(harness::quiet_board());
        pcsim::RunEnd end = harness::run_on(m, [&] { fatal_error(c.code); });
        EXPECT_EQ(end.kind, EndKind::Exit) << c.code;
        EXPECT_EQ(end.status, c.status) << c.code;
        ASSERT_FALSE(m.record().post_codes.empty());
        EXPECT_EQ(m.record().post_codes.back().value, uint8_t(c.code));
    }
}

TEST(FatalError, AfterFlatModeRestartsThroughTheKeyboardController) {
    pcsim::Board b = harness::quiet_board();
    b.keys = "Space";  // the restart waits for a key
    pcsim::Machine m(b);
    pcsim::RunEnd end = harness::run_on(m, [] {
        flat_mode_enter();
        set_run_flag(flat_mode_on);
        fatal_error(ERR_NO_BCPSYS);
    });
    EXPECT_EQ(end.kind, EndKind::Reset) << end.detail;
    EXPECT_NE(end.detail.find("FE"), std::string::npos) << end.detail;
    EXPECT_FALSE(m.cpu().interrupts_enabled);
    EXPECT_TRUE(m.devices().cmos.nmi_masked());
    EXPECT_EQ(m.record().post_codes.back().value, 0xE2);  // -30
}

TEST(FatalError, WithExitLeavesFlatModeAndReturnsToDos) {
    pcsim::Machine m(harness::quiet_board());
    pcsim::RunEnd end = harness::run_on(m, [] {
        flat_mode_enter();
        set_run_flag(flat_mode_on);
        run_state().options |= OPT_EXIT;
        fatal_error(ERR_NO_BCPSYS);
    });
    EXPECT_EQ(end.kind, EndKind::Exit);
    EXPECT_EQ(end.status, 226);
    for (auto seg : {pcsim::SEG_DS, pcsim::SEG_ES, pcsim::SEG_FS, pcsim::SEG_GS})
        EXPECT_EQ(m.cpu().seg[seg].limit, 0xFFFFu) << seg;
    EXPECT_EQ(m.devices().port92.value & 0x02, 0);
    EXPECT_TRUE(m.cpu().interrupts_enabled);
    EXPECT_FALSE(m.devices().cmos.nmi_masked());
}

TEST(FatalError, AfterTheFirstBlockPassLoopsUntilTheMachineIsRestarted) {
    pcsim::Board b = harness::quiet_board();
    // Each round plays the alarm and a beep, then pauses: room for several rounds.
    b.time_limit_ms = 30000;
    pcsim::Machine m(b);
    size_t before = 0;
    pcsim::RunEnd end = harness::run_on(m, [&] {
        flat_mode_enter();
        set_run_flag(flat_mode_on | flash_write_started);
        before = m.record().post_codes.size();
        fatal_error(ERR_FLASH_WRITE);
    });
    EXPECT_EQ(end.kind, EndKind::TimeLimit);
    const auto codes = m.record().post_values();
    ASSERT_GE(codes.size(), before + 6);
    EXPECT_EQ(codes[before], 0xDE);  // the checkpoint of -34, posted twice outside /P
    EXPECT_EQ(codes[before + 1], 0xDE);
    for (size_t i = before + 2; i + 1 < codes.size(); i += 2) {
        EXPECT_EQ(codes[i], 0xFF) << i;
        EXPECT_EQ(codes[i + 1], 0xDE) << i;
    }
}

// The platform file image with the recording procedure at 200h.
void load_recording_platform(uint32_t end_entry) {
    testplat::Description d = testplat::valid_v200();
    std::vector<std::string> names = {"platform_begin"};
    if (end_entry) names.push_back("platform_end");
    d.procedures.push_back(testplat::procedure("record_args", 0x200, names));
    std::vector<uint8_t> bytes = testplat::build(d);
    std::memcpy(platform_image(), bytes.data(), kPlatformFileSize);
    platform_procs_bind();
}

uint16_t image_word(uint16_t at) { return uint16_t(platform_image()[at] | platform_image()[at + 1] << 8); }

TEST(FatalError, CallsPlatformEndOnlyAfterPlatformInitialization) {
    struct Case {
        bool initialized;
        uint32_t end_entry;
        uint16_t calls;
    } cases[] = {{true, 0x200, 1}, {false, 0x200, 0}, {true, 0, 0}};
    for (const Case& c : cases) {
        pcsim::Machine m(harness::quiet_board());
        uint16_t calls = 0xFFFF, first = 0xFFFF, second = 0xFFFF;
        harness::run_on(m, [&] {
            load_recording_platform(c.end_entry);
            // The words must be read before the program's memory is given back.
            if (c.initialized) set_run_flag(platform_initialized);
            try {
                fatal_error(ERR_NO_BCPSYS);
            } catch (...) {
                calls = image_word(0x224);
                first = image_word(0x220);
                second = image_word(0x222);
                throw;
            }
        });
        EXPECT_EQ(calls, c.calls) << c.initialized << " " << c.end_entry;
        if (c.calls) {
            EXPECT_EQ(first, 0);
            EXPECT_EQ(second, 0);
        }
    }
}

TEST(PlatformProcs, FarCallPassesArgumentsInOrderAndReturnsTheResult) {
    pcsim::Machine m(harness::quiet_board());
    harness::run_to_completion(m, [] {
        load_recording_platform(0);
        const uint16_t args[2] = {0x1234, 0x0234};
        EXPECT_EQ(platform_call(platform_begin, args, 2), 0x1000);
        EXPECT_EQ(image_word(0x220), 0x1234);
        EXPECT_EQ(image_word(0x222), 0x0234);
        EXPECT_EQ(image_word(0x224), 1);
    });
}

TEST(PlatformProcs, PortWritesOfPlatformCodeReachTheDevices) {
    pcsim::Machine m(harness::quiet_board());
    harness::run_to_completion(m, [&] {
        testplat::Description d = testplat::valid_v200();
        d.procedures.push_back(testplat::procedure("post_arg", 0x200, {"platform_begin"}));
        std::vector<uint8_t> bytes = testplat::build(d);
        std::memcpy(platform_image(), bytes.data(), kPlatformFileSize);
        platform_procs_bind();
        const uint16_t args[2] = {0x0A5C, 0};
        EXPECT_EQ(platform_call(platform_begin, args, 2), 0x0A5D);
    });
    EXPECT_EQ(m.record().post_values(), (std::vector<uint8_t>{0x5C}));
}

TEST(PlatformProcs, BindsByVersion) {
    pcsim::Machine m(harness::quiet_board());
    harness::run_to_completion(m, [] {
        testplat::Description d = testplat::valid_v200();
        d.procedures.push_back({{"platform_begin"}, 0x300, "", "", {0xCB}});
        d.procedures.push_back({{"platform_block_begin"}, 0x310, "", "", {0xC3}});  // bare near return
        d.procedures.push_back({{"platform_block_end"}, 0x320, "", "", {0xCB}});    // bare far return
        d.procedures.push_back({{}, 0x330, "", "", {0x90, 0xCB}});
        d.patches.push_back(testplat::patch32(276, 0x12340330));  // only the low 16 bits count
        d.patches.push_back(testplat::patch32(296, 0x9000));      // beyond the 8,192 bytes read
        d.patches.push_back(testplat::patch32(280, 0x00010000));  // low word 0: the header, not a procedure
        std::vector<uint8_t> bytes = testplat::build(d);
        std::memcpy(platform_image(), bytes.data(), kPlatformFileSize);
        platform_procs_bind();
        const uint16_t seg = platform_segment();
        const PlatformProcs& p = run_state().procs;
        EXPECT_EQ(p.proc[platform_begin].segment, seg);
        EXPECT_EQ(p.proc[platform_begin].offset, 0x300);
        EXPECT_FALSE(platform_proc_bound(platform_end));
        EXPECT_FALSE(platform_proc_bound(platform_block_begin));
        EXPECT_FALSE(platform_proc_bound(platform_block_end));
        EXPECT_EQ(p.proc[platform_read_block].offset, 0x330);
        EXPECT_FALSE(platform_proc_bound(platform_checksum));
        EXPECT_FALSE(platform_proc_bound(platform_check_params));
        EXPECT_EQ(far_linear(p.proc[platform_begin]), flat_of(platform_image()) + 0x300);

        bytes = testplat::build(testplat::valid_v010());
        std::memcpy(platform_image(), bytes.data(), kPlatformFileSize);
        platform_procs_bind();
        const uint16_t slots[] = {260, 263, 269, 272, 272};
        for (int k = 0; k < 5; ++k) EXPECT_EQ(p.proc[k].offset, slots[k]) << k;
        for (int k = 5; k < kPlatformProcCount; ++k) EXPECT_TRUE(far_is_null(p.proc[k])) << k;
    });
}

TEST(PlatformFile, LoadsAtASixteenByteBoundary) {
    pcsim::Machine m(harness::quiet_board());
    harness::run_to_completion(m, [] {
        EXPECT_EQ(flat_of(platform_image()) % 16, 0u);
        EXPECT_EQ(far_linear(FarPtr{0, platform_segment()}), flat_of(platform_image()));
    });
}

}  // namespace

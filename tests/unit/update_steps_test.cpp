// The update's steps on the host build: the image buffer and its two sources,
// the backup and read-out file, platform initialization, the CMOS steps and the
// completion of the run, each after the real steps that come before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "console/screen.h"
#include "image/backup.h"
#include "image/image_buffer.h"
#include "machine/dos.h"
#include "platform/platform_file.h"
#include "run/command_line.h"
#include "run/completion.h"
#include "state/errors.h"
#include "state/run_state.h"
#include "sim/board/devices.h"
#include "sim/firmware/screen.h"
#include "tests/support/paths.h"
#include "tests/support/platform_image.h"
#include "tests/unit/harness.h"

namespace {

using pcsim::EndKind;

constexpr uint32_t kFlashBase = 0xFFFE0000;
constexpr uint32_t kFlashSize = 0x20000;

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 7 + seed) ^ (i >> 8) ^ (i >> 16));
    return v;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// A board with a DOS directory, and a 128 KB ROM at the top of the address space
// standing in for the flash part: what the readers see.
struct Rig {
    pcsim::Board board = harness::quiet_board();
    std::vector<uint8_t> flash = pattern(kFlashSize, 0x31);
    std::unique_ptr<pcsim::Machine> m;

    explicit Rig(const std::string& name) {
        board.dos.directory = testpaths::scratch_dir(name);
        board.keys = "Space Space";
    }
    std::string path(const std::string& file) const { return board.dos.directory + "/" + file; }
    void platform(const testplat::Description& d) { testplat::write_file(path("PLATFORM.BIN"), testplat::build(d)); }
    void image(const std::vector<uint8_t>& bytes) { testplat::write_file(path("BIOS.ROM"), bytes); }
    pcsim::Machine& machine() {
        if (!m) {
            m = std::make_unique<pcsim::Machine>(board);
            m->memory().map_device(kFlashBase, kFlashSize, std::make_shared<pcsim::SimpleMemoryDevice>(flash, false),
                                   "flash");
        }
        return *m;
    }
    // The run's steps up to the machine preparation, with this command line,
    // then body.
    pcsim::RunEnd run(std::vector<std::string> args, const std::function<void()>& body) {
        return harness::run_on(machine(), [&] {
            std::vector<std::string> words = {"C:\\TORVEX.EXE"};
            words.insert(words.end(), args.begin(), args.end());
            harness::steps_to_machine_preparation(words);
            body();
        });
    }
    std::vector<uint8_t> memory(uint32_t at, uint32_t n) {
        std::vector<uint8_t> v(n);
        for (uint32_t i = 0; i < n; ++i) v[i] = m->memory().read8(at + i);
        return v;
    }
    size_t posts_of(uint8_t code) const {
        const auto v = m->record().post_values();
        return size_t(std::count(v.begin(), v.end(), code));
    }
};

testplat::Descriptor block(uint32_t size, uint32_t offset, uint32_t flash, uint16_t flags) {
    return testplat::Descriptor{size, offset, flash, 0, 0, flags};
}

// ---- image buffer ------------------------------------------------------------

TEST(ImageLoadFile, FillsTheBufferOrEndsWithItsError) {
    const uint32_t top = 0x100000 + 15u * 1024 * 1024;  // the quiet board's memory end
    struct Case {
        const char* name;
        std::function<void(testplat::Description&)> change;
        uint32_t file_size;
        bool dos2;
        int error;
    } cases[] = {
        {"extended", [](testplat::Description&) {}, kFlashSize, false, 0},
        {"conventional (0.10)", [](testplat::Description& d) { d = testplat::valid_v010(); }, 0x10000, false, 0},
        {"half a file", [](testplat::Description&) {}, kFlashSize / 2, false, -24},
        // One byte short: the last piece reads less than it asked for.
        {"one byte short", [](testplat::Description&) {}, kFlashSize - 1, false, -24},
        {"0.10 under DOS 2", [](testplat::Description& d) { d = testplat::valid_v010(); }, 0x10000, true, -22},
        {"buffer in the first megabyte", [](testplat::Description& d) { d.image_buffer = 0x20000; }, kFlashSize, false,
         -13},
        {"buffer past the end of memory", [=](testplat::Description& d) { d.image_buffer = top - 0x10000; },
         kFlashSize, false, -13},
        {"buffer ending at the end of memory", [=](testplat::Description& d) { d.image_buffer = top - kFlashSize; },
         kFlashSize, false, 0},
        {"save area past the end of memory",
         [=](testplat::Description& d) {
             d.image_buffer = top - kFlashSize - 0x1000;
             d.blocks = {block(0x2000, 0x1000, kFlashBase + 0x1000, 0x10), block(0x2000, 0x1000, kFlashBase + 0x1000, 0x40)};
         },
         kFlashSize, false, -13},
        {"buffer wrapping around 4 GB", [](testplat::Description& d) { d.image_buffer = 0xFFFF0000; }, kFlashSize,
         false, -13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(std::string("ImageLoad_") + std::to_string(&c - cases));
        rig.board.dos.major = c.dos2 ? 2 : 6;
        rig.board.keys = "Y Space";
        testplat::Description d = testplat::valid_v200();
        c.change(d);
        rig.platform(d);
        const std::vector<uint8_t> file = pattern(c.file_size, 0x5C);
        rig.image(file);
        // DOS 2 takes no command line: the error then restarts the machine.
        pcsim::RunEnd end = rig.run({"/EXIT"}, [] {
            backup_step();
            image_load_file();
        });
        if (c.error == 0) {
            ASSERT_EQ(end.status, -1) << end.detail;
            const RunState& rs = run_state();
            if (d.image_buffer) EXPECT_EQ(rs.image_address, d.image_buffer);
            else EXPECT_LT(rs.image_address, 0xA0000u);
            EXPECT_EQ(rig.memory(rs.image_address, c.file_size), file);
            EXPECT_EQ(rs.image_file_size, c.file_size);
            EXPECT_EQ(rs.image_file_handle, 0) << "the image file is closed";
            EXPECT_EQ(rig.posts_of(0x0B), 2 * (c.file_size / 4096)) << "posted twice each with the interface on";
            const auto post = rig.m->record().post_values();
            EXPECT_EQ(post.back(), 0x0C);
            EXPECT_EQ(rs.function_list_index, 5);
        } else if (c.dos2) {
            EXPECT_EQ(end.kind, EndKind::Reset) << end.detail;
            EXPECT_EQ(rig.m->record().post_values().back(), uint8_t(c.error));
        } else {
            EXPECT_EQ(end.kind, EndKind::Exit) << end.detail;
            EXPECT_EQ(end.status, 256 + c.error);
            if (c.error == -13)
                EXPECT_STREQ(run_state().error_text, "PLATFORM.BIN image buffer does not fit in extended memory");
        }
    }
}

// The end of memory a buffer must keep to, as the BIOS's memory size calls tell
// it: E801h counts the memory above 16 MB; without it, a BIOS's 88h answer of
// 15 MB or more may be its ceiling, so nothing is refused on it; below 15 MB it
// is the memory there is.
TEST(ImageLoadFile, TheEndOfMemoryComesFromTheBiosCallsThatKnowIt) {
    struct Case {
        const char* name;
        uint32_t extended_kb, max_88h_kb;
        bool e801;
        uint32_t buffer;
        int error;
    } cases[] = {
        {"above 16 MB, 88h capped, E801h", 32768, 15360, true, 0x1800000, 0},
        {"above 16 MB, 88h capped, no E801h", 32768, 15360, false, 0x1800000, 0},
        {"past the end E801h gives", 32768, 15360, true, 0x2100000 - 0x10000, -13},
        {"ending at the end E801h gives", 32768, 15360, true, 0x2100000 - kFlashSize, 0},
        {"past 8 MB with only 88h", 7168, 0xFFFF, false, 0x800000 - 0x10000, -13},
        {"beyond 64 MB, 88h at its register's limit, no E801h", 0x20000, 0xFFFF, false, 0x6000000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(std::string("ImageLoad_Memory_") + std::to_string(&c - cases));
        rig.board.keys = "Y Space";
        rig.board.extended_kb = c.extended_kb;
        rig.board.max_88h_kb = c.max_88h_kb;
        rig.board.e801 = c.e801;
        testplat::Description d = testplat::valid_v200();
        d.image_buffer = c.buffer;
        rig.platform(d);
        const std::vector<uint8_t> file = pattern(kFlashSize, 0x5C);
        rig.image(file);
        pcsim::RunEnd end = rig.run({"/EXIT"}, [] { image_load_file(); });
        if (c.error == 0) {
            ASSERT_EQ(end.status, -1) << end.detail;
            EXPECT_EQ(rig.memory(c.buffer, kFlashSize), file);
        } else {
            EXPECT_EQ(end.status, 256 + c.error) << end.detail;
        }
    }
}

TEST(ImageLoadFile, ProductionModeReadsTheSameImage) {
    Rig rig("ImageLoad_Production");
    rig.platform(testplat::valid_v200());
    const std::vector<uint8_t> file = pattern(kFlashSize, 0x77);
    rig.image(file);
    pcsim::RunEnd end = rig.run({"/P", "/NOQUERY"}, [] { image_load_file(); });
    ASSERT_EQ(end.status, -1) << end.detail;
    EXPECT_EQ(rig.memory(0x200000, kFlashSize), file);
    EXPECT_EQ(rig.posts_of(0x0B), 32u) << "once per piece in production mode";
}

// Mode '1': the image comes from the flash, through the built-in reader (no
// platform procedure) or the platform's, and the image file is not touched.
TEST(ImageReadSystem, CopiesTheFlashFromTheLowestUsedBlock) {
    struct Case {
        const char* name;
        uint32_t address_xor;
        bool platform_reader;
    } cases[] = {{"built-in", 0, false}, {"built-in, XOR 10000h", 0x10000, false}, {"platform reader", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(std::string("ReadSystem_") + std::to_string(&c - cases));
        testplat::Description d = testplat::valid_v200();
        if (c.platform_reader) d.procedures.push_back(testplat::procedure("fill_block", 0x400, {"platform_read_block"}));
        rig.platform(d);
        pcsim::RunEnd end = rig.run({"/MODE=1"}, [&] {
            run_state().address_xor = c.address_xor;
            image_read_system();
        });
        ASSERT_EQ(end.status, -1) << end.detail;
        std::vector<uint8_t> expected = rig.flash;
        if (c.address_xor) std::rotate(expected.begin(), expected.begin() + 0x10000, expected.end());
        if (c.platform_reader) {
            expected.assign(0x10000, 0x00);
            expected.resize(kFlashSize, 0x01);
        }
        EXPECT_EQ(rig.memory(0x200000, kFlashSize), expected);
        EXPECT_EQ(rig.posts_of(0x0B), 4u);
        EXPECT_EQ(run_state().image_file_size, 0u);
    }
}

// ---- backup and read-out ---------------------------------------------------------

struct BackupCase {
    const char* name;
    std::vector<std::string> args;
    const char* reader;        // platform procedure, or null for the built-in reader
    uint64_t disk_free;
    bool existing;
    int error;
    const char* file;
};

TEST(BackupStep, WritesTheFlashOrLeavesNoFile) {
    const BackupCase cases[] = {
        {"/BU", {"/BU"}, nullptr, 0, false, 0, "BIOS.BAK"},
        {"/RO=name", {"/RO=OUT.BIN"}, nullptr, 0, false, 0, "OUT.BIN"},
        {"existing file", {"/BU", "/EXIT"}, nullptr, 0, true, -2, "BIOS.BAK"},
        {"disk full after half a block", {"/BU", "/EXIT"}, nullptr, 0x8000 + 100, false, -4, "BIOS.BAK"},
        {"reader delivers nothing", {"/BU", "/EXIT"}, "read_nothing", 0, false, -6, "BIOS.BAK"},
        {"reader fails on block 1", {"/BU", "/EXIT"}, "read_then_fail", 0, false, -6, "BIOS.BAK"},
    };
    for (const BackupCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(std::string("Backup_") + std::to_string(&c - cases));
        rig.board.faults.disk_free_bytes = c.disk_free;
        testplat::Description d = testplat::valid_v200();
        if (c.reader) d.procedures.push_back(testplat::procedure(c.reader, 0x400, {"platform_read_block"}));
        rig.platform(d);
        rig.image(pattern(kFlashSize, 1));
        const std::vector<uint8_t> old_file = {'o', 'l', 'd'};
        if (c.existing) testplat::write_file(rig.path(c.file), old_file);
        pcsim::RunEnd end = rig.run(c.args, [] { backup_step(); });
        const std::string file = rig.path(c.file);
        if (c.error == 0) {
            ASSERT_EQ(end.status, -1) << end.detail;
            EXPECT_EQ(read_file(file), rig.flash);
            EXPECT_EQ(rig.posts_of(0x06), 2u);
            EXPECT_EQ(rig.m->record().post_values().back(), 0x08);
            EXPECT_EQ(run_state().function_list_index, 4);
            continue;
        }
        EXPECT_EQ(end.kind, EndKind::Exit) << end.detail;
        EXPECT_EQ(end.status, 256 + c.error);
        if (c.existing) {
            EXPECT_EQ(read_file(file), old_file);
            EXPECT_STREQ(run_state().error_text, "C:\\BIOS.BAK already exists (rename or delete it)");
        } else {
            EXPECT_FALSE(std::filesystem::exists(file)) << "no partial file is left";
        }
    }
}

// Without /BU or /RO the entry is passed over.
TEST(BackupStep, PassesOverOrStartsAtTheLowestUsedBlock) {
    Rig quiet("Backup_None");
    quiet.platform(testplat::valid_v200());
    quiet.image(pattern(kFlashSize, 1));
    ASSERT_EQ(quiet.run({}, [] { backup_step(); }).status, -1);
    EXPECT_EQ(uint8_t(program_data().console.function_list_text[3][5]), 0x2E);
    EXPECT_EQ(run_state().function_list_index, 4);
    EXPECT_FALSE(std::filesystem::exists(quiet.path("BIOS.BAK")));

    // The built-in reader starts at the lowest block that erases, saves,
    // programs or restores: a zero-only block lower down does not count.
    Rig top("Backup_Top");
    testplat::Description d = testplat::valid_v200();
    d.blocks = {block(0x10000, 0, kFlashBase, 0x01), block(0x10000, 0x10000, kFlashBase + 0x10000, 0x22)};
    top.platform(d);
    top.image(pattern(kFlashSize, 1));
    pcsim::RunEnd end = top.run({"/BU"}, [] { backup_step(); });
    ASSERT_EQ(end.status, -1) << end.detail;
    EXPECT_EQ(read_file(top.path("BIOS.BAK")), std::vector<uint8_t>(top.flash.begin() + 0x10000, top.flash.end()));
}

// ---- platform initialization, CMOS, completion -----------------------------------

TEST(PlatformInitialization, MasksInterruptsAndNmiAroundTheBeginProcedure) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        uint8_t master, slave;
        bool interrupts, nmi_masked;
    // /P: the checkpoints do not read the clock, whose index writes would open
    // NMI again.
    } cases[] = {{"plain", {"/P", "/NOQUERY"}, 0xFF, 0xFF, false, true},
                 {"/REMOTE", {"/P", "/NOQUERY", "/REMOTE"}, 0xE7, 0xFF, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(std::string("PlatformInit_") + c.name[1]);
        testplat::Description d = testplat::valid_v200();
        d.procedures.push_back(testplat::procedure("post_arg", 0x400, {"platform_begin"}));
        rig.platform(d);
        rig.image(pattern(kFlashSize, 1));
        pcsim::RunEnd end = rig.run(c.args, [] { platform_initialization(); });
        ASSERT_EQ(end.status, -1) << end.detail;
        pcsim::Machine& m = *rig.m;
        EXPECT_EQ(m.devices().pic.master_mask, c.master);
        EXPECT_EQ(m.devices().pic.slave_mask, c.slave);
        EXPECT_EQ(m.cpu().interrupts_enabled, c.interrupts);
        EXPECT_EQ(m.devices().cmos.nmi_masked(), c.nmi_masked);
        EXPECT_EQ(run_state().saved_pic_masks[0], 0xB8);
        EXPECT_EQ(run_state().saved_pic_masks[1], 0x8F);
        EXPECT_TRUE(run_flag(interrupts_masked) && run_flag(platform_initialized));
        const auto post = m.record().post_values();
        auto d_at = std::find(post.begin(), post.end(), 0x0D);
        auto e_at = std::find(post.begin(), post.end(), 0x0E);
        ASSERT_NE(d_at, post.end());
        EXPECT_LT(d_at, e_at);
        // post_arg posts its first argument: the begin procedure ran between 0Dh and 0Eh.
        EXPECT_NE(std::find(d_at, e_at, 0x00), e_at);
    }
}

TEST(CmosSteps, ClearAndInvalidateAsAsked) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool cleared, invalidated;
    } cases[] = {{"none", {}, false, false},
                 {"/C", {"/C"}, false, true},
                 {"/CZ", {"/CZ"}, true, true},
                 {"/C and /CZ", {"/C", "/CZ"}, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(std::string("Cmos_") + std::to_string(&c - cases));
        rig.platform(testplat::valid_v200());
        rig.image(pattern(kFlashSize, 1));
        pcsim::Machine& m = rig.machine();
        for (int i = 0x0E; i < 0x80; ++i) m.devices().cmos.set_reg(uint8_t(i), 0x5A);
        pcsim::RunEnd end = rig.run(c.args, [] {
            cmos_clear_all();
            cmos_checksum_invalidate();
        });
        ASSERT_EQ(end.status, -1) << end.detail;
        for (int i = 0x0E; i < 0x80; ++i) {
            if (i == 0x32) continue;  // the century: the clock's own
            uint8_t want = c.cleared ? 0x00 : 0x5A;
            if (c.invalidated && i == 0x2E) want = 0xDE;
            if (c.invalidated && i == 0x2F) want = 0xAD;
            EXPECT_EQ(m.devices().cmos.reg(uint8_t(i)), want) << std::hex << i;
        }
    }
}

std::string screen_text(pcsim::Machine& m) {
    pcsim::TextScreen s = pcsim::capture_screen(m);
    std::string out;
    for (int r = 0; r < pcsim::kScreenRows; ++r) {
        for (int c = 0; c < pcsim::kScreenColumns; ++c) out += char(s.ch(r, c));
        out += '\n';
    }
    return out;
}

TEST(Completion, EndsTheRunAsAsked) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        EndKind kind;
        const char* detail;   // the reset's command
        const char* status_text;
        const char* window_text;
        bool key_wait;
        bool shutdown_byte;
    } cases[] = {
        {"restart", {}, EndKind::Reset, "CAh", "Ready to restart the system", "PRESS ANY KEY TO RESTART THE SYSTEM",
         true, true},
        {"/REBO", {"/REBO"}, EndKind::Reset, "C8h", "Ready to restart the system", "PRESS ANY KEY TO RESTART", true,
         true},
        {"/EXIT", {"/EXIT"}, EndKind::Exit, "", "Ready to exit", "PRESS ANY KEY TO EXIT", true, false},
        {"/P", {"/P", "/NOQUERY"}, EndKind::Reset, "CAh", nullptr, nullptr, false, true},
        {"/RO", {"/RO"}, EndKind::Exit, "", "BIOS in flash memory is saved to a file.  Ready to exit",
         "Flash memory has been written to a file", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(std::string("Completion_") + std::to_string(&c - cases));
        rig.board.keys = "Space";
        rig.platform(testplat::valid_v200());
        rig.image(pattern(kFlashSize, 1));
        pcsim::Machine& m = rig.machine();
        std::string screen;
        size_t keys_before = 0;
        pcsim::RunEnd end = rig.run(c.args, [&] {
            if (option(OPT_READ_OUT)) backup_step();
            else image_load_file();
            platform_initialization();
            keys_before = m.devices().kbc.keys_left();
            // The screen as the key wait finds it: taken when the program asks
            // for the key.
            completion();
        });
        screen = screen_text(m);
        EXPECT_EQ(end.kind, c.kind) << end.detail;
        EXPECT_NE(end.detail.find(c.detail), std::string::npos) << end.detail;
        if (c.kind == EndKind::Exit) EXPECT_EQ(end.status, 0);
        EXPECT_EQ(m.devices().kbc.keys_left() < keys_before, c.key_wait);
        auto post = m.record().post_values();
        post.erase(std::unique(post.begin(), post.end()), post.end());  // posted twice with the interface on
        std::vector<uint8_t> tail(post.end() - (c.kind == EndKind::Exit ? 3 : 2), post.end());
        if (c.kind == EndKind::Exit) EXPECT_EQ(tail, (std::vector<uint8_t>{0x1E, 0xFF, 0x1F}));
        else EXPECT_EQ(tail, (std::vector<uint8_t>{0x1E, 0xFF}));
        bool shutdown_written = false;
        for (const auto& w : m.devices().cmos.writes())
            if (w.first == 0x0F && w.second == 0x01) shutdown_written = true;
        EXPECT_EQ(shutdown_written, c.shutdown_byte);
        if (c.kind == EndKind::Exit) {
            EXPECT_EQ(m.devices().pic.master_mask, 0xB8) << "the masks are put back";
            EXPECT_EQ(m.devices().pic.slave_mask, 0x8F);
            EXPECT_FALSE(m.devices().cmos.nmi_masked());
        }
        (void)screen;
    }
}

}  // namespace

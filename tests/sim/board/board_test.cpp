// Board descriptions: a full board read field by field, and bad boards refused
// with the path of the field at fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sim/board/board.h"
#include "sim/board/machine.h"
#include "sim/board/report.h"
#include "tests/support/paths.h"

using namespace pcsim;

namespace {

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(Board, EveryFieldIsRead) {
    std::string dir = testpaths::scratch_dir("Board.EveryFieldIsRead");
    std::filesystem::create_directories(dir + "/dos");
    write_file(dir + "/bios.bin", std::string(64 * 1024, '\xEA'));
    write_file(dir + "/a.img", std::string(1474560, '\0'));
    write_file(dir + "/board.json", R"({
        "name": "p5 board",
        "memory": {"conventional_kb": 512, "extended_kb": 4096, "max_88h_kb": 3072, "e801": false, "e820": false},
        "bios_image": "bios.bin",
        "rtc": {"start": "2031-02-03T04:05:06", "update_flag_stuck": true, "index_readable": true},
        "dos": {"version": "3.30", "directory": "dos", "drive": "d", "current_dir": "\\FLASH"},
        "memory_managers": {"ems": true, "xms": true, "vcpi": false, "dpmi": true},
        "video": "mono",
        "apm": false,
        "keys": "N hold:300 Enter",
        "diskette": {"image": "a.img", "fault_from_call": 3, "fault_status": 128},
        "faults": {"disk_fault_from_call": 7},
        "disk": {"access_us": 9000, "sector_ns": 153600},
        "time_limit_ms": 5000
    })");
    Board b = board_from_file(dir + "/board.json");
    EXPECT_EQ(b.name, "p5 board");
    EXPECT_EQ(b.conventional_kb, 512u);
    EXPECT_EQ(b.extended_kb, 4096u);
    EXPECT_EQ(b.max_88h_kb, 3072u);
    EXPECT_FALSE(b.e801);
    EXPECT_FALSE(b.e820);
    EXPECT_EQ(b.bios_image.size(), 64u * 1024);
    EXPECT_EQ(b.bios_image_file, dir + "/bios.bin");
    EXPECT_EQ(b.rtc.year, 2031);
    EXPECT_EQ(b.rtc.month, 2);
    EXPECT_EQ(b.rtc.day, 3);
    EXPECT_EQ(b.rtc.hour, 4);
    EXPECT_EQ(b.rtc.minute, 5);
    EXPECT_EQ(b.rtc.second, 6);
    EXPECT_TRUE(b.rtc.update_flag_stuck);
    EXPECT_TRUE(b.rtc.index_readable);
    EXPECT_EQ(b.dos.major, 3);
    EXPECT_EQ(b.dos.minor, 30);
    EXPECT_EQ(b.dos.directory, dir + "/dos");
    EXPECT_EQ(b.dos.drive, 'D');
    EXPECT_EQ(b.dos.current_dir, "\\FLASH");
    EXPECT_TRUE(b.memory_managers.ems && b.memory_managers.xms && !b.memory_managers.vcpi && b.memory_managers.dpmi);
    EXPECT_EQ(b.video, VideoAdapter::Mono);
    EXPECT_FALSE(b.apm);
    EXPECT_EQ(b.keys, "N hold:300 Enter");
    EXPECT_EQ(b.diskette_image, dir + "/a.img");
    EXPECT_EQ(b.faults.diskette_fault_from_call, 3);
    EXPECT_EQ(b.faults.diskette_fault_status, 128);
    EXPECT_EQ(b.faults.disk_fault_from_call, 7);
    EXPECT_EQ(b.disk.access_us, 9000u);
    EXPECT_EQ(b.disk.sector_ns, 153600u);
    EXPECT_EQ(b.time_limit_ms, 5000u);
}

TEST(Board, AbsentFieldsKeepTheDefaults) {
    Board b = board_from_json("{}");
    Board d;
    EXPECT_EQ(b.conventional_kb, d.conventional_kb);
    EXPECT_EQ(b.extended_kb, d.extended_kb);
    EXPECT_EQ(b.time_limit_ms, d.time_limit_ms);
    EXPECT_EQ(b.dos.major, 6);
    EXPECT_EQ(b.dos.minor, 22);
    EXPECT_TRUE(b.bios_image.empty());
    EXPECT_EQ(b.video, VideoAdapter::Vga);
    // The hard disk: 12 ms average seek and half a turn at 5400 rpm; 256 words at
    // ATA PIO mode 4's 120 ns cycle.
    EXPECT_EQ(b.disk.access_us, 12000u + 5556u);  // 60 s / 5400 / 2 = 5.556 ms
    EXPECT_EQ(b.disk.sector_ns, 256u * 120);
}

TEST(Board, BadFieldsAreRefusedByTheirPath) {
    struct Case { std::string json; const char* message; } cases[] = {
        {R"([1,2])", "board: expected an object"},
        {R"({"name": 5})", "name: expected a string, got a whole number"},
        {R"({"colour": "blue"})", "colour: unknown field"},
        {R"({"": 1})", R"("": unknown field)"},
        {R"({"memory_managers": {"": false}})", R"(memory_managers."": unknown field)"},
        {R"({"memory": {"conventional_kb": 641}})", "memory.conventional_kb: expected a whole number from 64 to 640"},
        {R"({"memory": {"conventional_kb": -1}})", "memory.conventional_kb: expected a whole number"},
        {R"({"memory": {"extended_kb": 1.5}})", "memory.extended_kb: expected a whole number from 0 to 262144, got a number with a fraction"},
        {R"({"memory": {"extend_kb": 1}})", "memory.extend_kb: unknown field"},
        {R"({"memory": {"max_88h_kb": 65536}})", "memory.max_88h_kb: expected a whole number from 0 to 65535"},
        {R"({"memory": 640})", "memory: expected an object, got a whole number"},
        {R"({"rtc": {"start": "2026-12-18 12:00:00"}})", "rtc.start: expected a string like 2026-12-18T12:00:00"},
        {R"({"rtc": {"start": 2026}})", "rtc.start: expected a string like 2026-12-18T12:00:00"},
        {R"({"rtc": {"start": "2027-02-29T00:00:00"}})", "rtc.start: \"2027-02-29T00:00:00\" is not a valid date"},
        {R"({"rtc": {"start": "1979-12-31T23:59:59"}})", "rtc.start: the year must be from 1980 to 2099"},
        {R"({"rtc": {"update_flag_stuck": "yes"}})", "rtc.update_flag_stuck: expected true or false"},
        {R"({"dos": {"version": "8.00"}})", "dos.version: the major version must be from 2 to 7"},
        {R"({"dos": {"version": "6.2"}})", "dos.version: expected a string like \"6.22\""},
        {R"({"dos": {"version": 6.22}})", "dos.version: expected a string like \"6.22\""},
        {R"({"dos": {"drive": "CD"}})", "dos.drive: expected a drive letter"},
        {R"({"dos": {"current_dir": "FLASH"}})", "dos.current_dir: expected a DOS path from the root"},
        {R"({"dos": {"directory": "/nonexistent/dir"}})", "dos.directory: no such directory /nonexistent/dir"},
        {R"({"memory_managers": {"emm": true}})", "memory_managers.emm: unknown field"},
        {R"({"video": "cga"})", "video: expected \"vga\", \"mono\" or \"none\""},
        {R"({"keys": "Y Yes"})", "keys: key script: unknown key \"Yes\""},
        {R"({"bios_image": "/nonexistent/bios.bin"})", "bios_image: cannot read /nonexistent/bios.bin"},
        {R"({"diskette": {"fault_status": 256}})", "diskette.fault_status: expected a whole number from 0 to 255"},
        {R"({"diskette": {"image": "/nonexistent/a.img"}})", "diskette.image: no such file"},
        // Names longer than the host system looks up are refused as missing.
        {R"({"dos": {"directory": ")" + std::string(300, 'd') + R"("}})", "dos.directory: no such directory"},
        {R"({"diskette": {"image": ")" + std::string(300, 'i') + R"("}})", "diskette.image: no such file"},
        {R"({"faults": {"diskette_fault": 1}})", "faults.diskette_fault: unknown field"},
        {R"({"disk": {"access_us": 1000001}})", "disk.access_us: expected a whole number from 0 to 1000000"},
        {R"({"disk": {"sector_ns": -1}})", "disk.sector_ns: expected a whole number from 0 to 1000000"},
        {R"({"disk": {"sector_ns": "30720"}})", "disk.sector_ns: expected a whole number"},
        {R"({"disk": {"seek_us": 1}})", "disk.seek_us: unknown field"},
        {R"({"disk": 5})", "disk: expected an object, got a whole number"},
        {R"({"chips": {"part": "AM29F010"}})", "chips: expected a list of chip entries, got an object"},
        {R"({"chips": [{"part": "AM29F010", "base": {"at": 1}}]})", "chips[0].base: expected a whole number from 1048576 to 4294967295 (or a string like \"0x1F\"), got an object"},
        {R"({"apm": "yes"})", "apm: expected true or false, got a string"},
        {R"({"time_limit_ms": 0})", "time_limit_ms: expected a whole number from 1 to"},
        {R"({"name": "x",})", "board: not valid JSON"},
        {R"({"memory": {"conventional_kb": 63e5777}})", "board: not valid JSON"},  // a number beyond a double
    };
    for (const Case& c : cases) {
        try {
            board_from_json(c.json);
            ADD_FAILURE() << c.json << " accepted";
        } catch (const BoardError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.json << "\n  gave: " << e.what();
        }
    }
}

TEST(Board, BiosImageIsReadRelativeToTheBoardFileAndLimitedTo128K) {
    std::string dir = testpaths::scratch_dir("Board.BiosImage");
    write_file(dir + "/big.bin", std::string(128 * 1024 + 1, '\xFF'));
    write_file(dir + "/empty.bin", "");
    write_file(dir + "/big.json", R"({"bios_image": "big.bin"})");
    write_file(dir + "/empty.json", R"({"bios_image": "empty.bin"})");
    for (const char* name : {"big", "empty"}) {
        try {
            board_from_file(dir + "/" + name + ".json");
            ADD_FAILURE() << name << " accepted";
        } catch (const BoardError& e) {
            std::string m = e.what();
            EXPECT_EQ(m.rfind(dir + "/" + name + ".json: bios_image: " + dir + "/" + name + ".bin", 0), 0u) << m;
        }
    }
    EXPECT_THROW(board_from_file(dir + "/missing.json"), BoardError);
}

TEST(Board, DemoBoardNeedsNoFile) {
    Board b = demo_board();
    EXPECT_EQ(b.video, VideoAdapter::Vga);
    EXPECT_EQ(b.conventional_kb, 640u);
    EXPECT_EQ(b.extended_kb, 15u * 1024);
    EXPECT_TRUE(b.apm);
    EXPECT_EQ(b.dos.major, 6);
    EXPECT_EQ(b.dos.minor, 22);
    EXPECT_FALSE(b.memory_managers.ems || b.memory_managers.xms || b.memory_managers.vcpi || b.memory_managers.dpmi);
    EXPECT_EQ(b.keys.rfind("Y ", 0), 0u);
    EXPECT_TRUE(b.dos.directory.empty());
}

}  // namespace

namespace {

// A dirty board: conventional memory above the BIOS data area random from the
// seed, the same for the same seed; the vector table as POST leaves it; the seed
// in the run record and its report.
TEST(DirtyStart, RandomConventionalMemoryFromTheSeedInTheRecord) {
    auto bytes_at = [](pcsim::Machine& m, uint32_t a) { return std::vector<uint8_t>(m.memory().low() + a, m.memory().low() + a + 16); };
    pcsim::Board b = pcsim::board_from_json(R"({"dirty_seed": 1234})");
    EXPECT_EQ(b.dirty_seed, 1234u);
    pcsim::Machine dirty(b), again(b), clean(pcsim::Board{});
    EXPECT_NE(bytes_at(dirty, 0x30000), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(bytes_at(dirty, 0x30000), bytes_at(again, 0x30000));
    EXPECT_EQ(bytes_at(clean, 0x30000), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(dirty.vector(0x60), 0u) << "a vector nothing fills stays zero";
    EXPECT_EQ(dirty.record().dirty_seed, 1234u);
    EXPECT_NE(pcsim::report_text(dirty).find("dirty start: seed 1234\n"), std::string::npos);
}

// A board's running BIOS may be given as a description for the image builder.
TEST(BoardFile, BiosImageFromABuilderDescription) {
    const std::string dir = ::testing::TempDir() + "/board_bios_json";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/bios.json")
        << R"({"size": "64K", "system": {"at": "0xF000", "version": "3.01"}, "sums": {"standard": "right"}})";
    pcsim::Board b = pcsim::board_from_json(R"({"bios_image": "bios.json"})", dir);
    ASSERT_EQ(b.bios_image.size(), 0x10000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b.bios_image[0xF000]), 6), "BCPSYS");
    std::ofstream(dir + "/bad.json") << R"({"size": "64K", "nonsense": 1})";
    try {
        pcsim::board_from_json(R"({"bios_image": "bad.json"})", dir);
        ADD_FAILURE() << "a wrong description was taken";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("nonsense"), std::string::npos) << e.what();
    }
}

}  // namespace

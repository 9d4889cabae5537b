// The flash device table on the host build: lookups and their first-row rule, the
// stored names, the merge of a platform file's rows (through validation, as a run
// does it) and the /DEV listing against a copy of the listing kept in the fixtures.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "flash/device_table.h"
#include "platform/platform_file.h"
#include "run/command_line.h"
#include "state/run_state.h"
#include "tests/support/device_listing.h"
#include "tests/support/paths.h"
#include "tests/support/platform_image.h"
#include "tests/unit/harness.h"

namespace {

using pcsim::EndKind;

TEST(DeviceTable, LookupsTakeTheFirstRowWithBothCodes) {
    struct Case {
        uint8_t mfg, part;
        int16_t row;
    } cases[] = {
        {0x01, 0xA1, 0},   {0x01, 0xB0, 7},   {0xBF, 0x04, 112}, {0x1F, 0x35, 24},  {0x1F, 0x0B, 30},
        {0x89, 0x98, 71},  {0x89, 0xA6, 74},  {0x89, 0xAA, 78},  {0x40, 0x03, 100}, {0x1F, 0x99, 32},
        {0x01, 0x51, 130}, {0x89, 0x64, 83},  {0x00, 0x00, -1},  {0x00, 0xA1, -1},  {0x01, 0x00, -1},
        {0xFF, 0xFF, -1},  {0xBF, 0x05, -1},
    };
    pcsim::Machine m(harness::quiet_board());
    harness::run_to_completion(m, [&] {
        for (const Case& c : cases) EXPECT_EQ(find_device(c.mfg, c.part), c.row) << std::hex << int(c.mfg) << "/" << int(c.part);
    });
}

TEST(DeviceTable, NamesAreTheWholeFieldAndSizesComeFromTheRow) {
    struct Case {
        int16_t index;
        const char* name;
        uint16_t size_kb;
    } cases[] = {
        {0, "AMD    28F256      ", 32},
        {22, "AMIC   A290021T\t   ", 256},  // the TAB counts as one of the 19 characters
        {112, "SST 28SF040/28VF040A", 512},  // 20 characters, ended by the reserved byte
        {32, "ATMEL  49F002 sect.", 256},
        {130, "AMD    29F200T     ", 256},
        {131, "Not Found", 0},  // a spare row
        {136, "Not Found", 0},  // the terminator
        {137, "Not Found", 0},
        {-1, "Not Found", 0},
    };
    pcsim::Machine m(harness::quiet_board());
    harness::run_to_completion(m, [&] {
        for (const Case& c : cases) {
            EXPECT_STREQ(device_name(c.index), c.name) << c.index;
            EXPECT_EQ(device_size_kb(c.index), c.size_kb) << c.index;
        }
    });
}

TEST(DeviceTable, RowsAreLaidOutAsTheFileRecord) {
    pcsim::Machine m(harness::quiet_board());
    harness::run_to_completion(m, [&] {
        const uint8_t* row58 = reinterpret_cast<const uint8_t*>(&device_row(58));
        const uint8_t expected[35] = {0x89, 0xB4, 1, 0, 128, 0, 'I', 'n', 't', 'e', 'l', ' ', ' ', '2', '8', 'F', '0',
                                      '1', '0', ' ', ' ', ' ', ' ', ' ', ' ', 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
        EXPECT_EQ(0, memcmp(row58, expected, 35));
        for (uint16_t i = 0; i < kBuiltinDeviceRows; ++i) {
            const FlashDevice& d = device_row(i);
            EXPECT_NE(d.mfg_id, 0) << i;
            EXPECT_LT(d.algorithm, 26) << i;
            EXPECT_LE(d.support_level, 2) << i;
            EXPECT_EQ(strnlen(d.name, 20), i == 112 ? 20u : 19u) << i;  // filled to 19 characters
            for (uint8_t b : d.reserved) EXPECT_EQ(b, 0) << i;
        }
        for (uint16_t i = kBuiltinDeviceRows; i < kDeviceTableRows; ++i) {
            EXPECT_EQ(device_row(i).mfg_id, 0) << i;
            EXPECT_EQ(device_row(i).part_id, 0) << i;
        }
        EXPECT_EQ(std::string(device_row(131).name), std::string(19, ' '));
    });
}

// A 35-byte record for a platform file's device table.
std::vector<uint8_t> record(uint8_t mfg, uint8_t part, uint16_t algorithm, uint16_t kb, const char* name,
                            uint8_t support = 0) {
    std::vector<uint8_t> r(35, 0);
    r[0] = mfg;
    r[1] = part;
    r[2] = uint8_t(algorithm);
    r[3] = uint8_t(algorithm >> 8);
    r[4] = uint8_t(kb);
    r[5] = uint8_t(kb >> 8);
    for (size_t i = 0; i < 20 && name[i]; ++i) r[6 + i] = uint8_t(name[i]);
    r[34] = support;
    return r;
}

struct Merged {
    pcsim::RunEnd end;
    std::vector<FlashDevice> rows;  // all 137 after the run
};

// Loads and validates a platform file carrying the records, as a run does, and
// returns how it ended and the table as it stands.
Merged merge(const std::string& test, const std::vector<std::vector<uint8_t>>& records,
             std::optional<uint32_t> table_offset = {}) {
    pcsim::Board b = harness::quiet_board();
    b.dos.directory = testpaths::scratch_dir(test);
    pcsim::Machine m(b);
    testplat::Description d = testplat::valid_v200();
    d.devices = records;
    d.device_table_offset = table_offset;
    testplat::write_file(b.dos.directory + "/PLATFORM.BIN", testplat::build(d));
    Merged out;
    out.end = harness::run_on(m, [&] {
        static char path[] = "C:\\TORVEX.EXE";
        static char* argv[] = {path, nullptr};
        run_state().options |= kStartOptions;
        command_line_step(1, argv);
        platform_file_load();
        platform_file_validate();
    });
    for (uint16_t i = 0; i < kDeviceTableRows; ++i) out.rows.push_back(device_row(i));
    return out;
}

bool same_row(const FlashDevice& d, const std::vector<uint8_t>& r) { return memcmp(&d, r.data(), 35) == 0; }

TEST(DeviceTableMerge, FirstRecordReplacesItsRowsAndEveryRecordIsAppended) {
    const auto intel = record(0x89, 0xB4, 4, 128, "Board 28F010 variant", 1);
    const auto amd = record(0x01, 0xA1, 2, 32, "Board 28F256", 2);
    Merged r = merge("MergeReplace", {intel, amd});
    EXPECT_EQ(r.end.status, -1) << r.end.detail;
    EXPECT_TRUE(same_row(r.rows[58], intel));
    EXPECT_TRUE(same_row(r.rows[131], intel));
    EXPECT_TRUE(same_row(r.rows[132], amd));
    EXPECT_STREQ(r.rows[0].name, "AMD    28F256      ");  // a later record replaces nothing
    EXPECT_EQ(r.rows[133].mfg_id, 0);
    EXPECT_EQ(r.rows[0].algorithm, 1);  // row 0 still answers for 01/A1
    EXPECT_EQ(r.rows[58].algorithm, 4);
}

TEST(DeviceTableMerge, ARecordReplacesEveryRowWithItsCodes) {
    const auto rec = record(0x01, 0xB0, 10, 256, "Board 29F002T");
    Merged r = merge("MergeTwoRows", {rec});
    EXPECT_EQ(r.end.status, -1) << r.end.detail;
    EXPECT_TRUE(same_row(r.rows[7], rec));
    EXPECT_TRUE(same_row(r.rows[11], rec));
    EXPECT_TRUE(same_row(r.rows[131], rec));
}

TEST(DeviceTableMerge, FilesWithoutRecordsChangeNothing) {
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> records;
        std::optional<uint32_t> offset;
    } cases[] = {
        {"MergeNoTable", {record(0x12, 0x34, 2, 64, "X")}, 0u},
        {"MergeZeroMfg", {record(0x00, 0x34, 2, 64, "X"), record(0x12, 0x34, 2, 64, "Y")}, {}},
        {"MergeZeroPart", {record(0x89, 0x00, 2, 64, "X"), record(0x12, 0x34, 2, 64, "Y")}, {}},
    };
    for (const Case& c : cases) {
        Merged r = merge(c.name, c.records, c.offset);
        EXPECT_EQ(r.end.status, -1) << c.name << r.end.detail;
        EXPECT_EQ(r.rows[131].mfg_id, 0) << c.name;
        EXPECT_STREQ(r.rows[58].name, "Intel  28F010      ") << c.name;
    }
}

TEST(DeviceTableMerge, AZeroPartCodeEndsTheFilesTable) {
    const auto a = record(0x12, 0x34, 2, 64, "First");
    Merged r = merge("MergeEndsAtZeroPart", {a, record(0x56, 0x00, 2, 64, "Ends"), record(0x12, 0x35, 2, 64, "After")});
    EXPECT_EQ(r.end.status, -1) << r.end.detail;
    EXPECT_TRUE(same_row(r.rows[131], a));
    EXPECT_EQ(r.rows[132].mfg_id, 0);
}

TEST(DeviceTableMerge, AnUnknownAlgorithmOrASixthRecordEndsTheRun) {
    const auto a = record(0x12, 0x30, 25, 64, "Alg 25");
    Merged bad = merge("MergeAlgorithm26", {a, record(0x12, 0x31, 26, 64, "Alg 26"), record(0x12, 0x32, 2, 64, "C")});
    EXPECT_EQ(bad.end.kind, EndKind::Exit);
    EXPECT_EQ(bad.end.status, 256 - 15);
    EXPECT_TRUE(same_row(bad.rows[131], a));  // rows before the refused one stay
    EXPECT_EQ(bad.rows[132].mfg_id, 0);

    std::vector<std::vector<uint8_t>> six;
    for (uint8_t k = 0; k < 6; ++k) six.push_back(record(0x12, uint8_t(0x40 + k), 2, 64, "Six"));
    Merged full = merge("MergeSixRecords", six);
    EXPECT_EQ(full.end.status, 256 - 14);
    for (uint16_t k = 0; k < 5; ++k) EXPECT_TRUE(same_row(full.rows[131 + k], six[k])) << k;
    EXPECT_EQ(full.rows[136].mfg_id, 0);  // the terminator is never filled

    std::vector<std::vector<uint8_t>> five(six.begin(), six.begin() + 5);
    EXPECT_EQ(merge("MergeFiveRecords", five).end.status, -1);
}

// The listing on the host build: the whole table with each of the seven pauses
// answered, and with only six keys the run still waiting at the seventh.
TEST(DeviceListing, ListsTheBuiltInRowsEighteenToAPage) {
    const std::string expected = devlisting::expected();
    ASSERT_FALSE(expected.empty());
    for (int keys : {7, 6}) {
        pcsim::Board b = harness::quiet_board();
        b.keys = "";
        for (int k = 0; k < keys; ++k) b.keys += k ? " Space" : "Space";
        pcsim::Machine m(b);
        pcsim::RunEnd end = harness::run_on(m, [] {
            static char path[] = "C:\\TORVEX.EXE";
            static char dev[] = "/dev";
            static char* argv[] = {path, dev, nullptr};
            command_line_step(2, argv);
        });
        const std::string& out = m.record().stdout_text;
        if (keys == 7) {
            EXPECT_EQ(end.kind, EndKind::Exit);
            EXPECT_EQ(end.status, 255);
            EXPECT_EQ(out, expected);
        } else {
            EXPECT_EQ(end.kind, EndKind::TimeLimit) << end.detail;
            EXPECT_EQ(out, devlisting::up_to_pause(7));
        }
    }
}

}  // namespace

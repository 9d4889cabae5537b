// Identification on the host build without a chip model: the identify routines'
// bus cycles against a recording window, the probe and the selection against a
// window of plain bytes (a part stuck showing its codes), and the default block
// layouts.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "flash/algorithms.h"
#include "flash/block_layouts.h"
#include "flash/device_table.h"
#include "flash/identify.h"
#include "flash/routines.h"
#include "machine/machine.h"
#include "platform/platform_file.h"
#include "state/run_state.h"
#include "sim/board/clock.h"
#include "sim/cpu/memory.h"
#include "console/windows.h"
#include "run/command_line.h"
#include "tests/support/paths.h"
#include "tests/support/platform_image.h"
#include "tests/unit/harness.h"

namespace {

using pcsim::EndKind;

constexpr FlatAddress kWindow = 0xFFFC0000;
constexpr uint32_t kWindowSize = 0x40000;

// Logs every access as "W offset=value" or "R offset" and answers reads from a
// map of offsets (FFh elsewhere).
class RecordingWindow : public pcsim::MemoryDevice {
public:
    std::map<uint32_t, uint8_t> answers;
    std::vector<std::string> cycles;
    uint8_t read(uint32_t offset) override {
        cycles.push_back(hex("R ", offset));
        auto it = answers.find(offset);
        return it == answers.end() ? 0xFF : it->second;
    }
    void write(uint32_t offset, uint8_t value) override {
        cycles.push_back(hex("W ", offset) + "=" + hex("", value));
    }
    std::string log() const {
        std::string s;
        for (const auto& c : cycles) s += (s.empty() ? "" : " ") + c;
        return s;
    }

private:
    static std::string hex(const char* prefix, uint32_t v) {
        std::ostringstream o;
        o << prefix << std::uppercase << std::hex << v;
        return o.str();
    }
};

struct Mapped {
    pcsim::Machine machine{harness::quiet_board()};
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    Mapped() { machine.memory().map_device(kWindow, kWindowSize, window, "recording"); }
};

TEST(IdentifyRoutines, IssueTheirCyclesAndReadTheirTwoCodes) {
    struct Case {
        const char* name;
        IdentifyRoutine routine;
        uint32_t device_offset;
        const char* cycles;
    } cases[] = {
        {"identify_0", identify_0, 1, "W 0=FF W 0=90 R 0 R 1 W 0=FF"},
        {"identify_2", identify_2, 1, "W 5555=AA W 2AAA=55 W 5555=90 R 0 R 1 W 5555=AA W 2AAA=55 W 5555=F0"},
        {"identify_5", identify_5, 1,
         "W 5555=AA W 2AAA=55 W 5555=80 W 5555=AA W 2AAA=55 W 5555=60 R 0 R 1 W 5555=AA W 2AAA=55 W 5555=F0"},
        {"identify_7", identify_7, 1, "W 0=90 R 0 W 1=90 R 1"},  // no command back to the array
        {"identify_9", identify_9, 1, "W AAAA=AA W 5555=55 W AAAA=90 R 0 R 1 W AAAA=AA W 5555=55 W AAAA=F0"},
        {"identify_10", identify_10, 1, "W 555=AA W AAA=55 W 555=90 R 0 R 1 W 555=AA W AAA=55 W 555=F0"},
        {"identify_12", identify_12, 1, "W 5555=AA W 2AAA=55 W 5555=90 R 0 R 1 W 5555=AA W 2AAA=55 W 5555=F0"},
        {"identify_15", identify_15, 1,
         "W 2AAA=AA W 5555=55 W 2AAA=90 R 0 R 1 W 2AAA=AA W 5555=55 W 2AAA=F0 W 2AAA=F0"},
        {"identify_21", identify_21, 0x777, "W 0=FF W 0=90 R 0 R 2 W 0=FF"},  // the device address is not used
        {"identify_23", identify_23, 0x777, "W 5555=AA W 2AAA=55 W 5555=90 R 0 R 1 W 5555=AA W 2AAA=55 W 5555=F0"},
        {"identify_24", identify_24, 1, "W 5555=AA W 2AAA=55 W 5555=90 R 101 R 102 W 5555=AA W 2AAA=55 W 5555=F0"},
    };
    for (const Case& c : cases) {
        Mapped m;
        // Distinct answers at every address a routine might read the codes from.
        m.window->answers = {{0, 0x11}, {1, 0x22}, {2, 0x33}, {0x101, 0x44}, {0x102, 0x55}, {0x777, 0x66}};
        uint16_t id = 0;
        harness::run_to_completion(m.machine, [&] {
            flat_mode_enter();
            id = c.routine(kWindow, kWindow + c.device_offset);
        });
        EXPECT_EQ(m.window->log(), c.cycles) << c.name;
        const uint8_t want_mfg = c.routine == identify_24 ? 0x44 : 0x11;
        const uint8_t want_dev = c.routine == identify_24 ? 0x55 : c.routine == identify_21 ? 0x33 : 0x22;
        EXPECT_EQ(id, uint16_t(want_dev << 8 | want_mfg)) << c.name;
    }
}

// The waits in the units of the board's own delays: 10 ms four times, 12 µs once
// or twice, or none.
TEST(IdentifyRoutines, WaitTheirDelays) {
    struct Case {
        const char* name;
        IdentifyRoutine routine;
        DelayCode delay;
        uint16_t times;
    } cases[] = {
        {"identify_2", identify_2, 0x020A, 4}, {"identify_15", identify_15, 0x020A, 4},
        {"identify_12", identify_12, 0x010C, 1}, {"identify_23", identify_23, 0x010C, 2},
        {"identify_0", identify_0, 0, 0},        {"identify_9", identify_9, 0, 0},
        {"identify_24", identify_24, 0, 0},
    };
    for (const Case& c : cases) {
        Mapped m;
        uint64_t spent = 0, unit = 0;
        harness::run_to_completion(m.machine, [&] {
            flat_mode_enter();
            uint64_t before = m.machine.clock().now();
            io_delay(c.delay);
            unit = m.machine.clock().now() - before;
            before = m.machine.clock().now();
            c.routine(kWindow, kWindow + 1);
            spent = m.machine.clock().now() - before;
        });
        EXPECT_GE(spent, c.times * unit) << c.name;
        EXPECT_LT(spent, c.times * unit + 50 * pcsim::kUs) << c.name;  // a dozen bus cycles besides
    }
}

TEST(IdentifyRoutines, WordWidePartAnswersInWords) {
    struct Case {
        uint8_t m0, m1, d0, d1;
        uint16_t result;
    } cases[] = {
        {0x89, 0x00, 0x94, 0x88, 0x6489},
        {0x89, 0x01, 0x94, 0x88, 0xFFFF},  // high byte of the manufacturer word not 0
        {0x89, 0x00, 0x95, 0x88, 0xFFFF},
        {0x89, 0x00, 0x94, 0x89, 0xFFFF},
    };
    for (const Case& c : cases) {
        Mapped m;
        m.window->answers = {{0, c.m0}, {1, c.m1}, {2, c.d0}, {3, c.d1}};
        uint16_t id = 0;
        harness::run_to_completion(m.machine, [&] {
            flat_mode_enter();
            id = identify_16(kWindow, kWindow + 2);
        });
        EXPECT_EQ(id, c.result);
    }
}

// A window of plain bytes holding a pair of codes at its base: whatever a routine
// writes, it reads them back at the base and the next byte.
std::shared_ptr<pcsim::SimpleMemoryDevice> codes_window(uint8_t mfg, uint8_t part) {
    std::vector<uint8_t> bytes(kWindowSize, 0xFF);
    bytes[0] = mfg;
    bytes[1] = part;
    return std::make_shared<pcsim::SimpleMemoryDevice>(bytes, false);
}

TEST(ProbePartId, TakesTheFirstRowThatAnswers) {
    struct Case {
        uint8_t mfg, part;
        uint16_t result;
    } cases[] = {
        {0x01, 0xB0, 0xB001},  // rows 7 and 11: row 7
        {0xBF, 0x04, 0x04BF},  // rows 112 and 119: 112
        {0x1F, 0x08, 0x081F},
        {0xFF, 0xFF, 0x0000},  // nothing answers
        {0x12, 0x34, 0x0000},
    };
    for (const Case& c : cases) {
        pcsim::Machine m(harness::quiet_board());
        m.memory().map_device(kWindow, kWindowSize, codes_window(c.mfg, c.part), "codes");
        uint16_t id = 0xDEAD;
        harness::run_to_completion(m, [&] {
            flat_mode_enter();
            id = probe_part_id(kWindow, kWindow + 1);
        });
        EXPECT_EQ(id, c.result) << std::hex << int(c.mfg) << "/" << int(c.part);
    }
}

TEST(ProbePartId, AnAnswerOfNoRowCostsTheWaitsOfEveryRow) {
    pcsim::Machine m(harness::quiet_board());
    m.memory().map_device(kWindow, kWindowSize, codes_window(0xFF, 0xFF), "blank");
    uint64_t spent = 0;
    harness::run_to_completion(m, [&] {
        flat_mode_enter();
        const uint64_t before = m.clock().now();
        EXPECT_EQ(probe_part_id(kWindow, kWindow + 1), 0);
        spent = m.clock().now() - before;
    });
    // 48 rows of routines that wait 40 ms each: at least 1.92 s.
    EXPECT_GE(spent, 48 * 40 * pcsim::kMs);
}

struct Identified {
    pcsim::RunEnd end;
    uint8_t mfg = 0, part = 0;
    uint16_t index = 0xFFFF;
    std::string line;  // the function-list entry the selection wrote
    std::vector<uint8_t> post;
    size_t cycles = 0;  // bus cycles the part saw
};

// Loads and validates the platform file with the options, enters flat mode and
// runs the two identification steps against the window at base.
Identified identify(const std::string& test, const testplat::Description& d, const std::vector<std::string>& options,
                    std::shared_ptr<pcsim::MemoryDevice> part, FlatAddress base = 0xFFFE0000) {
    pcsim::Board b = harness::quiet_board();
    b.dos.directory = testpaths::scratch_dir(test);
    pcsim::Machine m(b);
    m.memory().map_device(base, 0x20000, part, "part");
    testplat::write_file(b.dos.directory + "/PLATFORM.BIN", testplat::build(d));
    Identified r;
    uint64_t cycles_before = 0;
    auto* recording = dynamic_cast<RecordingWindow*>(part.get());
    r.end = harness::run_on(m, [&] {
        std::vector<std::string> text = {"C:\\TORVEX.EXE"};
        text.insert(text.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& t : text) argv.push_back(&t[0]);
        argv.push_back(nullptr);
        run_state().options |= kStartOptions;
        command_line_step(int(text.size()), argv.data());
        platform_file_load();
        platform_file_validate();
        flat_mode_enter();
        if (recording) cycles_before = recording->cycles.size();
        identify_part();
        r.mfg = run_state().flash_mfg_id;
        r.part = run_state().flash_part_id;
        const uint16_t entry = run_state().function_list_index;
        select_part();
        r.index = run_state().flash_device_index;
        r.line = console_data().function_list_text[entry];
    });
    r.post = m.record().post_values();
    if (recording) r.cycles = recording->cycles.size() - cycles_before;
    return r;
}

std::shared_ptr<RecordingWindow> recording_codes(uint8_t mfg, uint8_t part, uint32_t at = 0) {
    auto w = std::make_shared<RecordingWindow>();
    w->answers = {{at, mfg}, {at + 1, part}};
    return w;
}

TEST(IdentifyPart, CodesFromThePresetsTheProcedureOrTheProbe) {
    testplat::Description preset = testplat::valid_v200();
    preset.preset_mfg_id = 0x1F;
    preset.preset_part_id = 0x08;
    testplat::Description zero_presets = testplat::valid_v200();
    testplat::Description read_id = testplat::valid_v200();
    read_id.procedures.push_back({{"platform_read_id"}, 0x210, "", "mov ax, 0x081F\nretf\n", {}});
    testplat::Description read_id_fails = testplat::valid_v200();
    read_id_fails.procedures.push_back({{"platform_read_id"}, 0x210, "", "xor ax, ax\nretf\n", {}});
    testplat::Description explicit_addresses = testplat::valid_v200();
    explicit_addresses.id_mfg_address = 0xFFFE8000;
    explicit_addresses.id_device_address = 0xFFFE8001;
    testplat::Description offset_blocks = testplat::valid_v200();
    offset_blocks.blocks = {{0x1000, 0x3000, 0xFFFE3000, 0, 0, platbuild::kBlockProgram},
                            {0x2000, 0x2000, 0xFFFE2000, 0, 0, platbuild::kBlockProgram}};

    struct Case {
        const char* name;
        testplat::Description file;
        std::vector<std::string> options;
        std::shared_ptr<RecordingWindow> part;
        int status;  // -1: both steps returned
        uint8_t mfg, part_id;
        uint16_t index;
        bool part_addressed;
    } cases[] = {
        {"presets with /A, the part never addressed", preset, {"/A", "/SE"}, recording_codes(0xBF, 0x04), -1, 0x1F,
         0x08, 31, false},
        {"zero presets with /A", zero_presets, {"/A"}, recording_codes(0xBF, 0x04), 256 - 21, 0, 0, 0, false},
        {"the procedure's codes, /SE ignored", read_id, {"/SE"}, recording_codes(0xBF, 0x04), -1, 0x1F, 0x08, 31,
         false},
        {"the procedure fails", read_id_fails, {}, recording_codes(0xBF, 0x04), 256 - 29, 0, 0, 0, false},
        {"probe: 1F/08 with /SE is erased by sectors", zero_presets, {"/SE"}, recording_codes(0x1F, 0x08), -1, 0x1F,
         0x99, 32, true},
        {"probe: 1F/08 without /SE", zero_presets, {}, recording_codes(0x1F, 0x08), -1, 0x1F, 0x08, 31, true},
        {"probe: BF/04 is row 112", zero_presets, {}, recording_codes(0xBF, 0x04), -1, 0xBF, 0x04, 112, true},
        {"probe: no row answers", zero_presets, {}, recording_codes(0xFF, 0xFF), 256 - 28, 0, 0, 0, true},
        {"probe at the file's addresses", explicit_addresses, {}, recording_codes(0x01, 0xB0, 0x8000), -1, 0x01, 0xB0,
         7, true},
        {"probe at the 64 KB base below the lowest block", offset_blocks, {}, recording_codes(0xDA, 0x45), -1, 0xDA,
         0x45, 124, true},
    };
    for (const Case& c : cases) {
        Identified r = identify(std::string("IdentifyPart") + std::to_string(&c - cases), c.file, c.options, c.part);
        EXPECT_EQ(r.end.status, c.status) << c.name << ": " << r.end.detail;
        EXPECT_EQ(r.cycles != 0, c.part_addressed) << c.name;
        if (c.status != -1) continue;
        EXPECT_EQ(r.mfg, c.mfg) << c.name;
        EXPECT_EQ(r.part, c.part_id) << c.name;
        EXPECT_EQ(r.index, c.index) << c.name;
        std::string line = std::string("       Identify flash part = ") + device_name(int16_t(c.index));
        line[5] = '\xFB';  // the done mark
        EXPECT_EQ(r.line, line) << c.name;
        ASSERT_FALSE(r.post.empty()) << c.name;
        EXPECT_EQ(r.post.back(), 0x0F) << c.name;
    }
}

TEST(IdentifyPart, APlatformRowIsProbedAfterEveryBuiltInRow) {
    testplat::Description d = testplat::valid_v200();
    std::vector<uint8_t> row(35, 0);
    row[0] = 0x5A;
    row[1] = 0xA5;
    row[2] = 2;  // identify_2
    row[4] = 128;
    d.devices = {row};
    auto part = recording_codes(0x5A, 0xA5);
    Identified r = identify("IdentifyPlatformRow", d, {}, part);
    EXPECT_EQ(r.end.status, -1) << r.end.detail;
    EXPECT_EQ(r.index, 131);
    // Every built-in row's routine ran before the platform row's: 131 identify
    // sequences, the last of them identify_2's exit at 5555h.
    EXPECT_GT(r.cycles, 131u * 4);
}

TEST(DefaultBlocks, LayoutsByAlgorithmAndDeviceCode) {
    struct Record {
        uint32_t size, image_offset;
        uint16_t flags;
    };
    struct Case {
        const char* name;
        uint16_t row;
        uint32_t image_size;
        std::vector<Record> records;
    } cases[] = {
        {"28F002 BX-T 256 KB", 62, 0x40000,
         {{0x2000, 0x3A000, 0x22}, {0x2000, 0x38000, 0x22}, {0x18000, 0x20000, 0x22}, {0x20000, 0, 0x22}}},
        {"28F001 BX-T 128 KB", 60, 0x20000, {{0x2000, 0x1A000, 0x22}, {0x2000, 0x18000, 0x22}, {0x18000, 0, 0x22}}},
        {"28F004 BX-T 512 KB", 66, 0x80000,
         {{0x2000, 0x7A000, 0x22}, {0x2000, 0x78000, 0x22}, {0x18000, 0x60000, 0x22}, {0x20000, 0x40000, 0x22}}},
        {"28F002 BX-B gets the top-boot layout", 63, 0x40000,
         {{0x2000, 0x3A000, 0x22}, {0x2000, 0x38000, 0x22}, {0x18000, 0x20000, 0x22}, {0x20000, 0, 0x22}}},
        {"28F010 whole part", 58, 0x20000, {{0x20000, 0, 0x23}}},
        {"29F010 whole part", 4, 0x20000, {{0x20000, 0, 0x23}}},
        {"28F010A whole part", 2, 0x20000, {{0x20000, 0, 0x23}}},
        {"29C010 whole part", 23, 0x20000, {{0x20000, 0, 0x23}}},
        {"29EE010 whole part", 109, 0x20000, {{0x20000, 0, 0x23}}},
        {"28SF040 whole part", 112, 0x80000, {{0x80000, 0, 0x23}}},
        {"29F002T nothing", 7, 0x40000, {}},
        {"MX 28F1000 nothing", 91, 0x20000, {}},
        {"a spare row: algorithm 0, whole part", 131, 0x20000, {{0x20000, 0, 0x23}}},
        {"row 136 nothing", 136, 0x20000, {}},
        {"past the table nothing", 500, 0x20000, {}},
        {"too small an image keeps only what lies in it", 62, 0x6000, {{0x2000, 0, 0x22}}},
    };
    const uint32_t base = 0xFFFC0000;
    for (const Case& c : cases) {
        pcsim::Machine m(harness::quiet_board());
        harness::run_to_completion(m, [&] {
            make_default_blocks(base, 0x40000, 62);  // something left from an earlier generation
            const BlockDescriptor* list = make_default_blocks(base, c.image_size, c.row);
            for (size_t i = 0; i < kDefaultBlockRecords; ++i) {
                const BlockDescriptor& b = list[i];
                if (i < c.records.size()) {
                    EXPECT_EQ(b.size, c.records[i].size) << c.name << " " << i;
                    EXPECT_EQ(b.image_offset, c.records[i].image_offset) << c.name << " " << i;
                    EXPECT_EQ(b.flash_address, base + c.records[i].image_offset) << c.name << " " << i;
                    EXPECT_EQ(b.flags, c.records[i].flags) << c.name << " " << i;
                    EXPECT_EQ(b.mfg_id | b.part_id, 0) << c.name << " " << i;
                } else {
                    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&b);
                    for (size_t k = 0; k < sizeof b; ++k) EXPECT_EQ(bytes[k], 0) << c.name << " " << i;
                }
            }
        });
    }
}

}  // namespace

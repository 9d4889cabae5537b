// The utility's flash routines on pcsim's chip models, as a program (it measures
// and reports; it checks only that each run did what it was asked):
//  - the identification probe: simulated time when no row of the table answers,
//    and when the part is the table's first row;
//  - programming and verifying 256 KB with each byte-program and page-write
//    routine family (erasing first where the family needs it): simulated time
//    beside the datasheet's typical figure for the same work from pcsim's part
//    table (the physical limit), and the host time the run took.
#include <chrono>
#include <functional>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "flash/device_table.h"
#include "flash/identify.h"
#include "flash/routines.h"
#include "machine/machine.h"
#include "state/run_state.h"
#include "sim/board/clock.h"
#include "sim/flash/flash_board.h"
#include "sim/board/machine.h"
#include "sim/cpu/memory.h"
#include "target/host/host_run.h"

using namespace pcsim;

namespace {

constexpr uint32_t kBytes = 256 * 1024;
constexpr FlatAddress kImage = 0x200000;

double host_seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs body on the host build attached to the machine, as the program would.
bool run(Machine& m, const std::function<void()>& body) {
    host::attach(m);
    program_data_reset();
    device_table_reset();
    bool ok = true;
    try {
        body();
    } catch (const RunEndSignal& s) {
        std::printf("  run ended: %s\n", s.end.detail.c_str());
        ok = false;
    }
    host::detach();
    return ok;
}

Board bench_board() {
    Board b = demo_board();
    b.keys = "";
    b.time_limit_ms = 3600 * 1000;
    b.write_enable.initially_on = true;
    return b;
}

void probe_figures() {
    std::printf("Identification probe (probe_part_id over the 131 built-in rows)\n");
    {
        Board b = bench_board();
        Machine m(b);
        m.memory().map_device(0xFFFC0000, 0x40000,
                              std::make_shared<SimpleMemoryDevice>(std::vector<uint8_t>(0x40000, 0xFF), false, 120),
                              "no part");
        uint16_t id = 1;
        uint64_t spent = 0;
        const auto host_start = std::chrono::steady_clock::now();
        run(m, [&] {
            flat_mode_enter();
            const uint64_t t = m.clock().now();
            id = probe_part_id(0xFFFC0000, 0xFFFC0001);
            spent = m.clock().now() - t;
        });
        std::printf("  no row matches:       %7.3f s simulated  (%.3f s host)  result %04X\n", spent / 1e9,
                    host_seconds(host_start), id);
    }
    {
        Board b = bench_board();
        add_chip(b, chip_entry("AM28F256"));
        Machine m(b);
        const uint32_t base = m.flash().base(0);
        uint16_t id = 0;
        uint64_t spent = 0;
        const auto host_start = std::chrono::steady_clock::now();
        run(m, [&] {
            flat_mode_enter();
            const uint64_t t = m.clock().now();
            id = probe_part_id(base, base + 1);
            spent = m.clock().now() - t;
        });
        std::printf("  first row (28F256):   %7.3f ms simulated (%.3f s host)  result %04X\n", spent / 1e6,
                    host_seconds(host_start), id);
    }
}

struct Family {
    const char* label;
    const char* part;
    FlashRoutine erase;    // nullptr: the family programs without an erase
    uint32_t erase_unit;   // bytes per erase call (0: one call for the range)
    FlashRoutine program;
    bool page;             // typical figure from page cycles rather than bytes
    std::function<void(ChipConfig&)> setup;
    bool words = false;    // typical figure from word programs
};

void program_figures() {
    const std::vector<Family> families = {
        {"program_0  embedded 12 V", "AM28F020A", erase_0, 0, program_0, false, {}},
        {"program_1  pulse-and-verify", "AM28F020", nullptr, 0, program_1, false, {}},
        {"program_2  JEDEC 5555/2AAA", "HY29F002T", erase_2, 0, program_2, false, {}},
        {"program_9  JEDEC AAAA/5555", "MBM29F200T", erase_9, 0, program_9, false, {}},
        {"program_10 JEDEC 555/AAA", "AM29F002T", erase_10, 0, program_10, false, {}},
        {"program_13 JEDEC, no DQ5", "AT49F020", erase_13, 0, program_13, false, {}},
        {"program_15 JEDEC 2AAA/5555", "AM29F400T", erase_15, 0, program_15, false, {}},
        {"program_17 JEDEC + 12 us", "V29C51002T", erase_17, 0, program_17, false, {}},
        {"program_20 JEDEC, toggle", "SST39SF020A", erase_20, 0, program_20, false, {}},
        {"program_23 JEDEC + 100 us", "W49F002U", erase_23, 0, program_23, false, {}},
        {"program_11 Macronix pulses", "MX28F2000", nullptr, 0, program_11, false, {}},
        {"program_6  28SF040 command", "SST28SF040A", erase_6, 0, program_6, false,
         [](ChipConfig& c) { c.sdp = 0; }},
        {"program_4  status register", "I28F002BXT", erase_4, 0, program_4, false,
         [](ChipConfig& c) { c.pins.rp_vhh = true; }},
        {"program_21 status, words", "I28F400BXT", erase_4, 0, program_21, false,
         [](ChipConfig& c) { c.width = 16; c.pins.rp_vhh = true; }, true},
        {"program_3  page 128", "AT29C010A", nullptr, 0, program_3, true, {}},
        {"program_5  page 128 + 1 ms", "SST29EE020", nullptr, 0, program_5, true, {}},
        {"program_8  page 256", "AT29C020", nullptr, 0, program_8, true, {}},
    };
    std::printf("\nProgram and verify 256 KB (128 KB where the part is smaller)\n");
    std::printf("  %-28s %-12s %10s %10s %8s %9s\n", "routine", "part", "simulated", "datasheet", "ratio", "host");
    for (const Family& f : families) {
        Board b = bench_board();
        ChipConfig chip = chip_entry(f.part);
        if (f.setup) f.setup(chip);
        add_chip(b, chip);
        Machine m(b);
        FlashChip& c = pcsim::chip(m);
        const ChipPart& part = c.part();
        const uint32_t bytes = part.size() < kBytes ? part.size() : kBytes;
        const uint32_t base = m.flash().base(0);
        int16_t status = 0;
        uint64_t spent = 0;
        bool verified = false;
        const auto host_start = std::chrono::steady_clock::now();
        run(m, [&] {
            flat_mode_enter();
            for (uint32_t i = 0; i < bytes; ++i) flat_write8(kImage + i, uint8_t(i * 13 + (i >> 8)));
            // The erase is not counted: the figure is the programming and its verify.
            if (f.erase == erase_4 || f.erase == erase_2 || f.erase == erase_9 || f.erase == erase_10 || f.erase == erase_15 ||
                       f.erase == erase_23) {
                // One sector per call, as a block list gives them.
                for (const EraseUnit& u : erase_units(part))
                    if (u.offset < bytes && status == 0) status = f.erase(base + u.offset, kImage, u.size, 0);
            } else if (f.erase) {
                status = f.erase(base, kImage, bytes, 0);
            }
            const uint64_t t = m.clock().now();
            if (status == 0) status = f.program(base, kImage, bytes, 1);
            verified = status == 0 && flat_compare(base, kImage, bytes) == 0;
            spent = m.clock().now() - t;
        });
        const double typical =
            f.page    ? double(bytes / part.page) * part.times.page_write_ns / 1e9
            : f.words ? double(bytes / 2) * part.times.program_ns / 1e9
                      : double(bytes) * part.times.program_ns / 1e9;
        std::printf("  %-28s %-12s %9.3fs %9.3fs %7.2fx %8.3fs%s\n", f.label, f.part, spent / 1e9, typical,
                    typical > 0 ? spent / 1e9 / typical : 0.0, host_seconds(host_start),
                    verified ? "" : status ? "  (failed)" : "  (differs)");
    }
}

}  // namespace

int main() {
    probe_figures();
    program_figures();
    return 0;
}

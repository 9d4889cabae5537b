// The chip side of programming speed: for each byte-program and page-write family,
// programs and verifies 256 KB of a chip model with plain bus cycles from the
// datasheets (unlock, data, poll), and prints the simulated time beside the
// datasheet's typical figure for the same work (the physical limit) and the host
// time the models took. A program, not a test: it measures and reports.
#include <chrono>
#include <cstdio>
#include <string>

#include "sim/board/clock.h"
#include "sim/flash/flash_board.h"
#include "sim/board/machine.h"

using namespace pcsim;

namespace {

constexpr uint32_t kBytes = 256 * 1024;

uint8_t data_at(uint32_t i) { return uint8_t(i * 13 + (i >> 8)); }

struct Bus {
    Machine& m;
    uint32_t base;
    void w(uint32_t off, uint8_t v) { m.memory().write8(base + off, v); }
    uint8_t r(uint32_t off) { return m.memory().read8(base + off); }
    // Polls DQ7 until it shows the data (bounded).
    void poll(uint32_t off, uint8_t v) {
        for (int i = 0; i < 10'000'000 && ((r(off) ^ v) & 0x80); ++i) {
        }
    }
};

void program_jedec(Bus& b, uint32_t u1, uint32_t u2) {
    for (uint32_t i = 0; i < kBytes; ++i) {
        b.w(u1, 0xAA), b.w(u2, 0x55), b.w(u1, 0xA0), b.w(i, data_at(i));
        b.poll(i, data_at(i));
    }
}

void program_pages(Bus& b, uint32_t page, bool sdp) {
    for (uint32_t p = 0; p < kBytes; p += page) {
        if (sdp) b.w(0x5555, 0xAA), b.w(0x2AAA, 0x55), b.w(0x5555, 0xA0);
        for (uint32_t i = 0; i < page; ++i) b.w(p + i, data_at(p + i));
        uint32_t last = p + page - 1;
        for (int k = 0; k < 10'000'000 && b.r(last) != data_at(last); ++k) {
        }
    }
}

void program_status(Bus& b) {
    for (uint32_t i = 0; i < kBytes; ++i) {
        b.w(i, 0x40), b.w(i, data_at(i));
        for (int k = 0; k < 10'000'000 && !(b.r(i) & 0x80); ++k) {
        }
    }
    b.w(0, 0xFF);
}

void program_sst28(Bus& b) {
    for (uint32_t a : {0x1823u, 0x1820u, 0x1822u, 0x0418u, 0x041Bu, 0x0419u, 0x041Au}) b.r(a);
    for (uint32_t i = 0; i < kBytes; ++i) {
        b.w(i, 0x10), b.w(i, data_at(i));
        b.poll(i, data_at(i));
    }
}

struct Row {
    const char* part;
    const char* how;
};

}  // namespace

int main() {
    const Row rows[] = {
        {"SST39SF020A", "jedec5555"}, {"AM29F002T", "jedec555"}, {"W49F002U", "jedec5555"},
        {"I28F002BXT", "status"},     {"SST28SF040A", "sst28"},   {"AT29C020", "page"},
        {"W29C020", "page"},          {"SST29EE020", "page-sdp"},
    };
    std::printf("%-12s %-10s %14s %14s %12s\n", "part", "family", "simulated s", "datasheet s", "host ms");
    for (const Row& row : rows) {
        Board board = chip_test_board(row.part);
        board.time_limit_ms = 3600 * 1000;
        board.chips[0].pins.rp_vhh = true;  // the boot block too
        Machine m(board);
        m.memory().set_a20(true);
        FlashChip& c = chip(m);
        Bus b{m, m.flash().base(0)};
        std::string how = row.how;
        auto t0 = std::chrono::steady_clock::now();
        uint64_t s0 = m.clock().now();
        if (how == "jedec5555") program_jedec(b, 0x5555, 0x2AAA);
        else if (how == "jedec555") program_jedec(b, 0x555, 0x2AA);
        else if (how == "status") program_status(b);
        else if (how == "sst28") program_sst28(b);
        else program_pages(b, c.part().page, how == "page-sdp");
        uint32_t bad = 0;
        for (uint32_t i = 0; i < kBytes; ++i) bad += b.r(i) != data_at(i);
        double sim_s = double(m.clock().now() - s0) / double(kSec);
        double host_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        const ChipTimes& t = c.part().times;
        double sheet_s = c.part().family == ChipFamily::PageWrite
                             ? double(kBytes / c.part().page) * double(t.page_write_ns) / double(kSec)
                             : double(kBytes) * double(t.program_ns) / double(kSec);
        std::printf("%-12s %-10s %14.3f %14.3f %12.1f%s\n", row.part, family_name(c.part().family), sim_s, sheet_s,
                    host_ms, bad ? "  VERIFY FAILED" : "");
    }
    return 0;
}

// A machine with one flash chip at the top of 4 GB, driven by raw bus cycles at
// chip offsets, with the simulated clock stepped by the test.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/flash/flash_board.h"
#include "sim/board/machine.h"

namespace chiptest {

using namespace pcsim;

class ChipTest : public ::testing::Test {
public:
    void place(const std::string& part, const std::function<void(ChipConfig&)>& tweak = {}) {
        Board b = demo_board();
        b.write_enable.initially_on = true;
        ChipConfig c = chip_entry(part);
        if (tweak) tweak(c);
        add_chip(b, c);
        m = std::make_unique<Machine>(b);
        m->memory().set_a20(true);
    }
    uint32_t base() { return m->flash().base(0); }
    void w(uint32_t off, uint8_t v) { m->memory().write8(base() + off, v); }
    uint8_t r(uint32_t off) { return m->memory().read8(base() + off); }
    void w16(uint32_t off, uint16_t v) { m->memory().write16(base() + off, v); }
    uint16_t r16(uint32_t off) { return m->memory().read16(base() + off); }
    // Bus cycles in order: {offset, value}.
    void cycles(std::initializer_list<std::pair<uint32_t, uint8_t>> list) {
        for (const auto& c : list) w(c.first, c.second);
    }
    void wait(uint64_t ns) { m->clock().advance(ns); }
    uint64_t now() { return m->clock().now(); }
    FlashChip& c() { return chip(*m); }
    uint8_t at(uint32_t off) { return c().contents()[off]; }
    // Log entries of a kind.
    size_t logged(const std::string& kind) {
        size_t n = 0;
        for (const auto& e : c().log()) n += e.kind == kind;
        return n;
    }
    // Whether a log detail containing the text was written.
    bool logged_text(const std::string& text) {
        for (const auto& e : c().log())
            if (e.detail.find(text) != std::string::npos) return true;
        return false;
    }

    std::unique_ptr<Machine> m;
};

}  // namespace chiptest

// The full-screen interface across machines.
#include "tests/support/console_screen.h"

#include "sim/board/machine.h"
#include "tests/support/e2e.h"

namespace consolescreen {

namespace {
constexpr int kClockRow = 24, kClockColumn = 68, kClockWidth = 12;
constexpr uint32_t kTimeLimitMs = 20000;  // the run waits for the error window's key until then

std::string hex2(uint8_t v) {
    const char* digits = "0123456789ABCDEF";
    return std::string{digits[v >> 4], digits[v & 15]};
}
}  // namespace

pcsim::TextScreen missing_platform_on_pcsim(const std::string& test_name, const std::string& tail,
                                            const std::string& keys) {
    pcsim::Board b = e2e::board_for(test_name, "TORVEX.EXE");
    b.keys = keys;
    b.time_limit_ms = kTimeLimitMs;
    pcsim::Machine m(b);
    e2e::run(m, "TORVEX.EXE", tail);
    return pcsim::capture_screen(m);
}

std::string cell_differences(const std::string& text_memory, const pcsim::TextScreen& want) {
    if (text_memory.size() != 2u * pcsim::kScreenCells)
        return "text memory of " + std::to_string(text_memory.size()) + " bytes";
    int differing = 0;
    std::string first;
    for (int row = 0; row < pcsim::kScreenRows; ++row)
        for (int col = 0; col < pcsim::kScreenColumns; ++col) {
            if (row == kClockRow && col >= kClockColumn && col < kClockColumn + kClockWidth) continue;
            const size_t at = size_t(row * pcsim::kScreenColumns + col) * 2;
            const uint8_t ch = uint8_t(text_memory[at]), attr = uint8_t(text_memory[at + 1]);
            if (ch == want.ch(row, col) && attr == want.attr(row, col)) continue;
            if (++differing <= 8)
                first += " row " + std::to_string(row) + " col " + std::to_string(col) + ": " + hex2(ch) + "/" +
                         hex2(attr) + " for " + hex2(want.ch(row, col)) + "/" + hex2(want.attr(row, col)) + ";";
        }
    return differing ? std::to_string(differing) + " cells differ:" + first : "";
}

std::string clock_text(const std::string& text_memory) {
    std::string s;
    for (int i = 0; i < kClockWidth; ++i) {
        const size_t at = size_t(kClockRow * pcsim::kScreenColumns + kClockColumn + i) * 2;
        if (at < text_memory.size()) s += text_memory[at];
    }
    return s;
}

}  // namespace consolescreen

// Expected screens for the console tests, built cell by cell from the layout's
// facts (positions, glyphs, attributes) rather than from the drawing code, and
// compared with the machine's text memory.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "sim/board/machine.h"
#include "sim/firmware/screen.h"

namespace cells {

using pcsim::TextScreen;

inline TextScreen capture(pcsim::Machine& m) { return pcsim::capture_screen(m.memory(), 0xB8000); }

inline void put(TextScreen& s, int col, int row, uint8_t attr, uint8_t ch) {
    if (col < 0 || col >= 80 || row < 0 || row >= 25) return;
    s.chars[row * 80 + col] = ch;
    s.attrs[row * 80 + col] = attr;
}

inline void text(TextScreen& s, int col, int row, uint8_t attr, const std::string& t) {
    for (size_t i = 0; i < t.size(); ++i) put(s, col + int(i), row, attr, uint8_t(t[i]));
}

inline void fill(TextScreen& s, int left, int top, int right, int bottom, uint8_t attr, uint8_t ch = ' ') {
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) put(s, c, r, attr, ch);
}

// A framed box from (left, top) to (right, bottom) with the nine glyphs
// (corners, edges, inside) of its style.
inline void frame(TextScreen& s, int left, int top, int right, int bottom, uint8_t attr, const uint8_t g[9]) {
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            int kind = r == top ? 0 : r == bottom ? 6 : 3;
            int pos = c == left ? 0 : c == right ? 2 : 1;
            put(s, c, r, attr, g[kind + pos]);
        }
}

// The drop shadow of a box: a black full block right of rows top+1..bottom and an
// upper half block under columns left+1..right+1, each over the background that
// was there.
inline void shadow(TextScreen& s, int left, int top, int right, int bottom) {
    for (int r = top + 1; r <= bottom; ++r) put(s, right + 1, r, uint8_t(s.attr(r, right + 1) & 0xF0), 0xDB);
    for (int c = left + 1; c <= right + 1; ++c) put(s, c, bottom + 1, uint8_t(s.attr(bottom + 1, c) & 0xF0), 0xDF);
}

constexpr uint8_t kSingle[9] = {0xDA, 0xC4, 0xBF, 0xB3, 0x20, 0xB3, 0xC0, 0xC4, 0xD9};
constexpr uint8_t kDouble[9] = {0xC9, 0xCD, 0xBB, 0xBA, 0x20, 0xBA, 0xC8, 0xCD, 0xBC};

inline std::string cell_name(int row, int col) {
    return "(" + std::to_string(col) + "," + std::to_string(row) + ")";
}

// Every cell in the rectangle, character and attribute; reports the first
// differences with their positions.
inline ::testing::AssertionResult same_cells(const TextScreen& want, const TextScreen& got, int left = 0, int top = 0,
                                             int right = 79, int bottom = 24) {
    std::string diffs;
    int count = 0;
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c)
            if (want.ch(r, c) != got.ch(r, c) || want.attr(r, c) != got.attr(r, c)) {
                if (++count <= 8) {
                    char buf[96];
                    std::snprintf(buf, sizeof buf, " %s want %02X/%02X got %02X/%02X", cell_name(r, c).c_str(),
                                  want.ch(r, c), want.attr(r, c), got.ch(r, c), got.attr(r, c));
                    diffs += buf;
                }
            }
    if (count == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << count << " cells differ:" << diffs;
}

// The screen right after the interface opens: banner rows, background, the
// function list with its first texts and its shadow, the empty status line;
// the clock's cells as the BIOS mode set left them.
inline TextScreen opened_screen() {
    TextScreen s;
    fill(s, 0, 0, 79, 24, 0x07, ' ');
    fill(s, 0, 0, 79, 1, 0x1F);
    text(s, 18, 0, 0x1F, "OrvantaTorvex Utility 4.0 Release 1.84 3A16");
    const std::string notice = "Copyright (C) Orvanta. All rights reserved.";
    text(s, int(80 - notice.size()) / 2, 1, 0x1F, notice);
    fill(s, 0, 2, 79, 23, 0x88);
    fill(s, 0, 24, 67, 24, 0x1F);
    frame(s, 8, 3, 69, 20, 0x1F, kDouble);
    text(s, 21, 3, 0x1F, " Performing the following function ");
    const char* entries[] = {
        "", "", "     \x10 Load initialization file", "       Backup system BIOS ROM", "       Load BIOS ROM image",
        "       Identify flash memory type", "       Flash memory block:", "         Save block",
        "         Restore block", "         Zero out block", "         Erase block", "         Program block",
        "         Verify block", "       Flash programming complete"};
    for (int i = 2; i <= 13; ++i) text(s, 10, 3 + i, 0x1F, entries[i]);
    shadow(s, 8, 3, 69, 20);
    return s;
}

}  // namespace cells

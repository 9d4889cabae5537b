// The 80 x 25 text screen of the virtual PC rendered for people: plain text
// (UTF-8), ANSI colours for a terminal, and a PNG drawn with an 8 x 16 code page
// 437 font taken from the system's console fonts.
#pragma once
#include <stdint.h>

#include <array>
#include <string>
#include <vector>

#include "sim/board/board.h"

namespace pcsim {

class Machine;
class Memory;

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
constexpr int kScreenCells = kScreenColumns * kScreenRows;
constexpr int kGlyphWidth = 8;
constexpr int kGlyphHeight = 16;

// One snapshot of text memory: character and attribute per cell, row by row.
struct TextScreen {
    std::array<uint8_t, kScreenCells> chars{};
    std::array<uint8_t, kScreenCells> attrs{};
    // Attribute bit 7: blink (the adapter's default), or with blinking switched off
    // (INT 10h 1003h) the bright half of the background colours.
    bool blink = true;
    uint8_t ch(int row, int col) const { return chars[row * kScreenColumns + col]; }
    uint8_t attr(int row, int col) const { return attrs[row * kScreenColumns + col]; }
    void put(int row, int col, const std::string& text, uint8_t attribute);
};

// Where the adapter keeps its text (B8000h colour, B0000h mono); 0 for none.
uint32_t text_base(VideoAdapter video);
// Reads 4000 bytes of text memory at base (character, attribute pairs).
TextScreen capture_screen(const Memory& memory, uint32_t base);
// The machine's screen at its adapter's base; blank without an adapter.
TextScreen capture_screen(Machine& machine);

// The Unicode code point a code page 437 byte shows as (00h and FFh as blanks).
uint32_t cp437_to_unicode(uint8_t c);

// 25 lines of UTF-8, each ending in a newline, trailing blanks removed.
std::string render_text(const TextScreen& screen);
// 25 lines with SGR colour sequences (16 foreground, 8 background colours; the
// attribute's bit 7 as blink), each line reset at its end.
std::string render_ansi(const TextScreen& screen);

// An 8 x 16 font in code page 437 order: 16 row bytes per glyph, bit 7 leftmost.
struct Font {
    std::array<std::array<uint8_t, kGlyphHeight>, 256> glyphs{};
    std::vector<uint8_t> missing;  // code points no font file had (drawn blank)
    std::vector<std::string> files;
};
// Builds the font from PSF1 or PSF2 files (gzip or plain) in order: a code point
// comes from the first file whose Unicode table has it; a file without a table
// is taken to be in code page 437 order. Throws std::runtime_error when no file
// can be read or none is 8 x 16.
Font load_font(const std::vector<std::string>& files);
// The font pcsim draws with, loaded once from the console fonts on the system.
const Font& cp437_font();

// RGB pixels, 3 bytes each, row by row.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    std::array<uint8_t, 3> pixel(int x, int y) const {
        size_t i = (size_t(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};
// 640 x 400 pixels in the standard 16-colour text palette.
Image render_image(const TextScreen& screen, const Font& font);
std::vector<uint8_t> encode_png(const Image& image);
// Throws std::runtime_error when the file cannot be written.
void write_png(const TextScreen& screen, const std::string& path);

}  // namespace pcsim

// Pictures for the board maker's tools: an RGB canvas with filled and outlined
// rectangles and text in pcsim's 8 x 16 code page 437 font, written as a PNG.
#pragma once
#include <stdint.h>

#include <array>
#include <string>

#include "sim/firmware/screen.h"

namespace picture {

using Colour = std::array<uint8_t, 3>;

constexpr int kCharWidth = pcsim::kGlyphWidth;
constexpr int kCharHeight = pcsim::kGlyphHeight;

class Canvas {
public:
    Canvas(int width, int height, Colour background);
    int width() const { return image_.width; }
    int height() const { return image_.height; }
    // Pixels outside the canvas are left out.
    void fill(int x, int y, int w, int h, Colour c);
    void outline(int x, int y, int w, int h, Colour c);
    // Text in code page 437, one cell 8 x 16 a character; returns the width drawn.
    int text(int x, int y, const std::string& s, Colour c);
    Colour at(int x, int y) const;
    // Throws std::runtime_error when the file cannot be written.
    void save_png(const std::string& path) const;

private:
    pcsim::Image image_;
};

// Hexadecimal without leading zeros, upper case, with an "h": 1C000h.
std::string hex(uint64_t value);
// A size as people write it: "16 KB", "4 KB", "512 bytes", "1 MB".
std::string size_text(uint64_t bytes);

}  // namespace picture

// The canvas of the tools' pictures.
#include "tools/picture.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace picture {

Canvas::Canvas(int width, int height, Colour background) {
    image_.width = width;
    image_.height = height;
    image_.rgb.resize(size_t(width) * height * 3);
    fill(0, 0, width, height, background);
}

void Canvas::fill(int x, int y, int w, int h, Colour c) {
    for (int yy = std::max(y, 0); yy < std::min(y + h, image_.height); ++yy)
        for (int xx = std::max(x, 0); xx < std::min(x + w, image_.width); ++xx) {
            uint8_t* p = &image_.rgb[(size_t(yy) * image_.width + xx) * 3];
            p[0] = c[0], p[1] = c[1], p[2] = c[2];
        }
}

void Canvas::outline(int x, int y, int w, int h, Colour c) {
    fill(x, y, w, 1, c);
    fill(x, y + h - 1, w, 1, c);
    fill(x, y, 1, h, c);
    fill(x + w - 1, y, 1, h, c);
}

int Canvas::text(int x, int y, const std::string& s, Colour c) {
    const pcsim::Font& font = pcsim::cp437_font();
    for (size_t i = 0; i < s.size(); ++i) {
        const auto& glyph = font.glyphs[uint8_t(s[i])];
        for (int gy = 0; gy < kCharHeight; ++gy)
            for (int gx = 0; gx < kCharWidth; ++gx)
                if (glyph[gy] & (0x80 >> gx)) fill(x + int(i) * kCharWidth + gx, y + gy, 1, 1, c);
    }
    return int(s.size()) * kCharWidth;
}

Colour Canvas::at(int x, int y) const {
    const std::array<uint8_t, 3> p = image_.pixel(x, y);
    return {p[0], p[1], p[2]};
}

void Canvas::save_png(const std::string& path) const {
    const std::vector<uint8_t> bytes = pcsim::encode_png(image_);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string hex(uint64_t value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llXh", static_cast<unsigned long long>(value));
    return buf;
}

std::string size_text(uint64_t bytes) {
    char buf[32];
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        std::snprintf(buf, sizeof buf, "%llu MB", static_cast<unsigned long long>(bytes / (1024 * 1024)));
    else if (bytes >= 1024 && bytes % 1024 == 0)
        std::snprintf(buf, sizeof buf, "%llu KB", static_cast<unsigned long long>(bytes / 1024));
    else
        std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(bytes));
    return buf;
}

}  // namespace picture

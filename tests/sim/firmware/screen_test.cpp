// Screen renderings: the exact text of known cells, ANSI colours, and the PNG's
// size and glyph pixels.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <set>

#include "sim/board/machine.h"
#include "sim/firmware/screen.h"

using namespace pcsim;

namespace {

// A window frame with a title, as a program draws it into text memory.
TextScreen framed_window() {
    TextScreen s;
    s.put(0, 0, "\xC9\xCD\xCD\xBB", 0x1F);
    s.put(1, 0, "\xBA" "Hi\xBA", 0x1F);
    s.put(2, 0, "\xC8\xCD\xCD\xBC", 0x1F);
    s.put(3, 2, "\xB0\xB1\xB2\xDB \x10 \x01", 0x4E);
    return s;
}

TEST(Screen, TextRendersBoxDrawingAsUtf8AndTrimsLines) {
    std::string text = render_text(framed_window());
    std::string expected = "╔══╗\n║Hi║\n╚══╝\n  ░▒▓█ ► ☺\n";
    for (int r = 4; r < kScreenRows; ++r) expected += "\n";
    EXPECT_EQ(text, expected);
}

TEST(Screen, CaptureReadsCharacterAttributePairsAtTheAdaptersBase) {
    for (VideoAdapter video : {VideoAdapter::Vga, VideoAdapter::Mono}) {
        Board b = demo_board();
        b.video = video;
        Machine m(b);
        uint32_t base = video == VideoAdapter::Vga ? 0xB8000 : 0xB0000;
        uint32_t cell = base + 2 * (24 * 80 + 79);  // bottom right
        m.memory().write8(cell, 'Z');
        m.memory().write8(cell + 1, 0x70);
        TextScreen s = capture_screen(m);
        EXPECT_EQ(s.ch(24, 79), 'Z');
        EXPECT_EQ(s.attr(24, 79), 0x70);
        EXPECT_EQ(render_text(s).substr(render_text(s).size() - 2), "Z\n");
    }
}

TEST(Screen, AnsiColoursFollowTheAttribute) {
    TextScreen s;
    s.put(0, 0, "A", 0x1E);  // yellow on blue
    s.put(0, 1, "B", 0x1E);
    s.put(0, 2, "C", 0xC1);  // blinking blue on red
    std::string line = render_ansi(s).substr(0, render_ansi(s).find('\n'));
    EXPECT_EQ(line.substr(0, 16), "\x1b[0;93;44mAB\x1b[0;");
    EXPECT_NE(line.find("\x1b[0;34;41;5mC"), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 4), "\x1b[0m");
}

TEST(Screen, FontHasTheCodePageGlyphs) {
    const Font& font = cp437_font();
    EXPECT_TRUE(font.missing.empty()) << font.missing.size() << " code points missing";
    for (int y = 0; y < kGlyphHeight; ++y) {
        EXPECT_EQ(font.glyphs[0xDB][y], 0xFF) << "full block row " << y;
        EXPECT_EQ(font.glyphs[' '][y], 0x00) << "blank row " << y;
    }
    // Vertical line (B3h): one column set in every row; horizontal (C4h): a row
    // with all eight pixels and rows with none.
    uint8_t column = 0xFF;
    for (int y = 0; y < kGlyphHeight; ++y) column &= font.glyphs[0xB3][y];
    EXPECT_NE(column, 0);
    int full_rows = 0, empty_rows = 0;
    for (int y = 0; y < kGlyphHeight; ++y) {
        full_rows += font.glyphs[0xC4][y] == 0xFF;
        empty_rows += font.glyphs[0xC4][y] == 0x00;
    }
    EXPECT_GE(full_rows, 1);
    EXPECT_EQ(full_rows + empty_rows, kGlyphHeight);
}

TEST(Screen, PngIs640By400WithTheGlyphsPixels) {
    TextScreen s = framed_window();
    s.put(10, 40, "A", 0x0F);
    const Font& font = cp437_font();
    std::vector<uint8_t> png = encode_png(render_image(s, font));

    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&img, png.data(), png.size())) << img.message;
    EXPECT_EQ(img.width, 640u);
    EXPECT_EQ(img.height, 400u);
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) << img.message;
    auto px = [&](int x, int y) {
        size_t i = (size_t(y) * 640 + x) * 3;
        return std::array<uint8_t, 3>{rgb[i], rgb[i + 1], rgb[i + 2]};
    };
    const std::array<uint8_t, 3> white{0xFF, 0xFF, 0xFF}, black{0, 0, 0}, blue{0, 0, 0xAA}, yellow{0xFF, 0xFF, 0x55};
    // The full block at row 3, column 5: every pixel yellow on red.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(px(5 * 8 + x, 3 * 16 + y), yellow) << x << "," << y;
    // The blank inside the frame's attribute is blue background.
    EXPECT_EQ(px(4 * 8 + 3, 1 * 16 + 8), black) << "outside the window";
    // "A" at row 10, column 40 matches the font's glyph pixel for pixel.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(px(40 * 8 + x, 10 * 16 + y), font.glyphs['A'][y] & (0x80 >> x) ? white : black) << x << "," << y;
    // The frame's double line: some pixels of the top-left corner are set, in white on blue.
    int set = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) {
            auto p = px(x, y);
            EXPECT_TRUE(p == white || p == blue);
            set += p == white;
        }
    EXPECT_GT(set, 8);
    EXPECT_EQ(px(1 * 8 + 4, 16 + 0), blue) << "the top row of 'H' is background";
}

// The function list's current mark (10h) and its mirror (11h) as the VGA font
// draws them: solid triangles, each pixel row one run from the flat side, widening
// row by row to the point's row and narrowing after it.
TEST(Screen, PngDrawsTheSolidTrianglesAt10hAnd11h) {
    TextScreen s;
    s.put(2, 3, "\x10\x11", 0x0F);
    std::vector<uint8_t> png = encode_png(render_image(s, cp437_font()));
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&img, png.data(), png.size())) << img.message;
    img.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> grey(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, grey.data(), 0, nullptr)) << img.message;
    for (int glyph = 0; glyph < 2; ++glyph) {
        const bool right = glyph == 0;  // 10h points right: its flat side is on the left
        std::vector<int> widths;
        std::set<size_t> flat_side;
        for (int y = 0; y < kGlyphHeight; ++y) {
            std::string row;
            for (int x = 0; x < kGlyphWidth; ++x) row += grey[size_t(2 * 16 + y) * 640 + (3 + glyph) * 8 + x] ? '#' : '.';
            const size_t first = row.find('#'), last = row.rfind('#');
            const size_t set = size_t(std::count(row.begin(), row.end(), '#'));
            if (set) {
                EXPECT_EQ(last - first + 1, set) << "one run in row " << y << " " << row;
                flat_side.insert(right ? first : last);
            }
            widths.push_back(int(set));
        }
        EXPECT_EQ(flat_side.size(), 1u) << "the flat side in one column, glyph " << glyph;
        const auto widest = std::max_element(widths.begin(), widths.end());
        EXPECT_GE(*widest, 6) << glyph;
        for (auto w = widths.begin(); w != widest; ++w)
            if (*w) {
                EXPECT_LT(*w, *(w + 1)) << "widening towards the point, glyph " << glyph;
            }
        for (auto w = widest; w + 1 != widths.end(); ++w)
            if (*(w + 1)) {
                EXPECT_LT(*(w + 1), *w) << "narrowing after the point, glyph " << glyph;
            }
        EXPECT_GE(std::count_if(widths.begin(), widths.end(), [](int w) { return w > 0; }), 9) << glyph;
    }
}

TEST(Screen, FontLoadingRefusesWhenNoFileIsUsable) {
    EXPECT_THROW(load_font({"/nonexistent/font.psf.gz"}), std::runtime_error);
}

}  // namespace

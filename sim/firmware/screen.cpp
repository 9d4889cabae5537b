// Text-screen snapshots and their renderings as text, ANSI colour and pixels.
#include "sim/firmware/screen.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "sim/firmware/bios.h"
#include "sim/board/machine.h"
#include "sim/cpu/memory.h"

namespace pcsim {

namespace {

// Code page 437 as the PC's character generator draws it, 00h-FFh.
constexpr uint16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x0020,
};

// Glyphs some fonts file under a neighbouring code point.
struct Alternate {
    uint32_t wanted, instead;
};
constexpr Alternate kAlternates[] = {
    {0x25BA, 0x25B6}, {0x25C4, 0x25C0},
};

// The solid triangles of the VGA character generator at 10h and 11h: the console
// fonts file their Unicode points (25BAh, 25C4h) under thin arrows, so pcsim draws
// these two itself, one byte a pixel row, the widest row in the middle.
constexpr uint8_t kTriangleRight[kGlyphHeight] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFE, 0xF8,
                                                  0xF0, 0xE0, 0xC0, 0x80, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kTriangleLeft[kGlyphHeight] = {0x00, 0x02, 0x06, 0x0E, 0x1E, 0x3E, 0xFE, 0x3E,
                                                 0x1E, 0x0E, 0x06, 0x02, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kCodeTriangleRight = 0x10, kCodeTriangleLeft = 0x11;

// The standard 16-colour text palette.
constexpr uint8_t kPalette[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};
// The adapter numbers colours blue-green-red; ANSI numbers them red-green-blue.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint8_t kAttrForeground = 0x0F;
constexpr uint8_t kAttrBackground = 0x70;
constexpr uint8_t kAttrBlink = 0x80;

void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | cp >> 6);
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | cp >> 12);
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

}  // namespace

void TextScreen::put(int row, int col, const std::string& text, uint8_t attribute) {
    for (size_t i = 0; i < text.size() && col + int(i) < kScreenColumns; ++i) {
        chars[row * kScreenColumns + col + int(i)] = uint8_t(text[i]);
        attrs[row * kScreenColumns + col + int(i)] = attribute;
    }
}

uint32_t text_base(VideoAdapter video) {
    switch (video) {
        case VideoAdapter::Vga: return kTextBase;
        case VideoAdapter::Mono: return kMonoTextBase;
        case VideoAdapter::None: return 0;
    }
    return 0;
}

TextScreen capture_screen(const Memory& memory, uint32_t base) {
    TextScreen s;
    const uint8_t* p = memory.low() + base;
    for (int i = 0; i < kScreenCells; ++i) {
        s.chars[i] = p[2 * i];
        s.attrs[i] = p[2 * i + 1];
    }
    return s;
}

TextScreen capture_screen(Machine& machine) {
    uint32_t base = text_base(machine.board().video);
    if (!base) return TextScreen{};
    TextScreen screen = capture_screen(machine.memory(), base);
    screen.blink = machine.bios().blink();
    return screen;
}

uint32_t cp437_to_unicode(uint8_t c) { return kCp437[c]; }

std::string render_text(const TextScreen& screen) {
    std::string out;
    for (int r = 0; r < kScreenRows; ++r) {
        std::string line;
        size_t keep = 0;
        for (int c = 0; c < kScreenColumns; ++c) {
            append_utf8(line, cp437_to_unicode(screen.ch(r, c)));
            if (cp437_to_unicode(screen.ch(r, c)) != ' ') keep = line.size();
        }
        out += line.substr(0, keep);
        out += '\n';
    }
    return out;
}

std::string render_ansi(const TextScreen& screen) {
    std::string out;
    for (int r = 0; r < kScreenRows; ++r) {
        int last = -1;
        for (int c = 0; c < kScreenColumns; ++c) {
            uint8_t a = screen.attr(r, c);
            if (a != last) {
                int fg = a & kAttrForeground, bg = (a & kAttrBackground) >> 4;
                bool bright_bg = !screen.blink && (a & kAttrBlink);
                char sgr[32];
                std::snprintf(sgr, sizeof sgr, "\x1b[0;%d;%d%s%s", fg & 8 ? 90 + kAnsiColour[fg & 7] : 30 + kAnsiColour[fg],
                              (bright_bg ? 100 : 40) + kAnsiColour[bg], screen.blink && (a & kAttrBlink) ? ";5" : "", "m");
                out += sgr;
                last = a;
            }
            append_utf8(out, cp437_to_unicode(screen.ch(r, c)));
        }
        out += "\x1b[0m\n";
    }
    return out;
}

Image render_image(const TextScreen& screen, const Font& font) {
    Image img;
    img.width = kScreenColumns * kGlyphWidth;
    img.height = kScreenRows * kGlyphHeight;
    img.rgb.resize(size_t(img.width) * img.height * 3);
    for (int r = 0; r < kScreenRows; ++r) {
        for (int c = 0; c < kScreenColumns; ++c) {
            uint8_t a = screen.attr(r, c);
            const uint8_t* fg = kPalette[a & kAttrForeground];
            const uint8_t* bg = kPalette[screen.blink ? (a & kAttrBackground) >> 4 : a >> 4];
            const auto& glyph = font.glyphs[screen.ch(r, c)];
            for (int y = 0; y < kGlyphHeight; ++y) {
                for (int x = 0; x < kGlyphWidth; ++x) {
                    const uint8_t* colour = glyph[y] & (0x80 >> x) ? fg : bg;
                    size_t i = (size_t(r * kGlyphHeight + y) * img.width + c * kGlyphWidth + x) * 3;
                    img.rgb[i] = colour[0];
                    img.rgb[i + 1] = colour[1];
                    img.rgb[i + 2] = colour[2];
                }
            }
        }
    }
    return img;
}

std::vector<uint8_t> encode_png(const Image& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(png, size, 0, image.rgb.data(), 0, nullptr))
        throw std::runtime_error(std::string("PNG encoding failed: ") + png.message);
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.rgb.data(), 0, nullptr))
        throw std::runtime_error(std::string("PNG encoding failed: ") + png.message);
    out.resize(size);
    return out;
}

void write_png(const TextScreen& screen, const std::string& path) {
    std::vector<uint8_t> bytes = encode_png(render_image(screen, cp437_font()));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) throw std::runtime_error("cannot write " + path);
}

// ---- fonts -------------------------------------------------------------------

namespace {

constexpr uint8_t kPsf1Magic[2] = {0x36, 0x04};
constexpr uint8_t kPsf1Mode512 = 0x01;
constexpr uint8_t kPsf1ModeHasTable = 0x06;
constexpr uint16_t kPsf1Separator = 0xFFFF, kPsf1Sequence = 0xFFFE;
constexpr uint8_t kPsf2Magic[4] = {0x72, 0xB5, 0x4A, 0x86};
constexpr uint32_t kPsf2HasTable = 0x01;
constexpr uint8_t kPsf2Separator = 0xFF, kPsf2Sequence = 0xFE;
constexpr size_t kPsf2HeaderSize = 32;

// A console font as read from its file: glyph bitmaps and, when it has one, the
// Unicode code point of each glyph (first one listed wins).
struct PsfFont {
    uint32_t count = 0, height = 0, width = 0, bytes_per_glyph = 0;
    const uint8_t* glyphs = nullptr;
    std::vector<uint8_t> data;
    bool has_table = false;
    std::vector<std::pair<uint32_t, uint32_t>> table;  // code point, glyph
    int glyph_of(uint32_t cp) const {
        for (const auto& e : table)
            if (e.first == cp) return int(e.second);
        return -1;
    }
};

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool parse_psf(std::vector<uint8_t> data, PsfFont* f) {
    f->data = std::move(data);
    const uint8_t* d = f->data.data();
    size_t n = f->data.size();
    size_t table_at;
    if (n >= 4 && d[0] == kPsf1Magic[0] && d[1] == kPsf1Magic[1]) {
        f->count = d[2] & kPsf1Mode512 ? 512 : 256;
        f->height = d[3];
        f->width = 8;
        f->bytes_per_glyph = f->height;
        f->has_table = d[2] & kPsf1ModeHasTable;
        table_at = 4 + size_t(f->count) * f->bytes_per_glyph;
        if (table_at > n) return false;
        f->glyphs = d + 4;
        if (f->has_table) {
            uint32_t glyph = 0;
            bool in_sequence = false;
            for (size_t i = table_at; i + 1 < n && glyph < f->count; i += 2) {
                uint16_t v = uint16_t(d[i] | d[i + 1] << 8);
                if (v == kPsf1Separator) {
                    ++glyph;
                    in_sequence = false;
                } else if (v == kPsf1Sequence) {
                    in_sequence = true;
                } else if (!in_sequence) {
                    f->table.emplace_back(v, glyph);
                }
            }
        }
        return true;
    }
    if (n >= kPsf2HeaderSize && std::equal(kPsf2Magic, kPsf2Magic + 4, d)) {
        uint32_t header = le32(d + 8), flags = le32(d + 12);
        f->count = le32(d + 16);
        f->bytes_per_glyph = le32(d + 20);
        f->height = le32(d + 24);
        f->width = le32(d + 28);
        f->has_table = flags & kPsf2HasTable;
        table_at = size_t(header) + size_t(f->count) * f->bytes_per_glyph;
        if (header < kPsf2HeaderSize || table_at > n) return false;
        f->glyphs = d + header;
        if (f->has_table) {
            uint32_t glyph = 0;
            bool in_sequence = false;
            for (size_t i = table_at; i < n && glyph < f->count;) {
                uint8_t b = d[i];
                if (b == kPsf2Separator) {
                    ++glyph, ++i, in_sequence = false;
                    continue;
                }
                if (b == kPsf2Sequence) {
                    ++i, in_sequence = true;
                    continue;
                }
                int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
                if (i + len > n) break;
                uint32_t cp = len == 1 ? b : b & (0x7F >> len);
                for (int k = 1; k < len; ++k) cp = cp << 6 | (d[i + k] & 0x3F);
                if (!in_sequence) f->table.emplace_back(cp, glyph);
                i += len;
            }
        }
        return true;
    }
    return false;
}

bool read_gzip_or_plain(const std::string& path, std::vector<uint8_t>* out) {
    gzFile gz = gzopen(path.c_str(), "rb");  // reads plain files as they are too
    if (!gz) return false;
    uint8_t buf[16384];
    int got;
    while ((got = gzread(gz, buf, sizeof buf)) > 0) out->insert(out->end(), buf, buf + got);
    bool ok = got == 0;
    gzclose(gz);
    return ok;
}

}  // namespace

Font load_font(const std::vector<std::string>& files) {
    std::vector<PsfFont> fonts;
    Font font;
    for (const std::string& path : files) {
        std::vector<uint8_t> data;
        PsfFont f;
        if (!read_gzip_or_plain(path, &data) || !parse_psf(std::move(data), &f)) continue;
        if (f.width != kGlyphWidth || f.height != kGlyphHeight || f.bytes_per_glyph != kGlyphHeight) continue;
        if (!f.has_table && f.count < 256) continue;
        font.files.push_back(path);
        fonts.push_back(std::move(f));
    }
    if (fonts.empty()) throw std::runtime_error("no 8x16 console font found for the screen image");
    for (int c = 0; c < 256; ++c) {
        if (c == kCodeTriangleRight || c == kCodeTriangleLeft) continue;  // drawn below
        uint32_t cp = cp437_to_unicode(uint8_t(c));
        bool found = false;
        for (const PsfFont& f : fonts) {
            int g = f.has_table ? f.glyph_of(cp) : c;
            for (const Alternate& alt : kAlternates)
                if (g < 0 && f.has_table && alt.wanted == cp) g = f.glyph_of(alt.instead);
            if (g < 0) continue;
            std::copy(f.glyphs + size_t(g) * kGlyphHeight, f.glyphs + size_t(g + 1) * kGlyphHeight, font.glyphs[c].begin());
            found = true;
            break;
        }
        // 00h and FFh are blank cells in any font.
        if (!found && cp != ' ') font.missing.push_back(uint8_t(c));
    }
    std::copy(kTriangleRight, kTriangleRight + kGlyphHeight, font.glyphs[kCodeTriangleRight].begin());
    std::copy(kTriangleLeft, kTriangleLeft + kGlyphHeight, font.glyphs[kCodeTriangleLeft].begin());
    return font;
}

const Font& cp437_font() {
    // A font in code page 437 order first where the kbd package provides one;
    // then the console-setup fonts: Uni2 has the VGA look and the box drawing,
    // FullGreek the Greek letters and card symbols Uni2 lacks.
    static const Font font = load_font({
        "/usr/share/kbd/consolefonts/default8x16.psfu.gz",
        std::string(PCSIM_FONT_DIR) + "/Uni2-VGA16.psf.gz",
        std::string(PCSIM_FONT_DIR) + "/FullGreek-VGA16.psf.gz",
    });
    return font;
}

}  // namespace pcsim

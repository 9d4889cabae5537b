// Text screen and windows: the adapter probe, drawing into text video memory, the
// window stack and the progress line.
#include "console/screen.h"

#include "state/checkpoints.h"
#include "console/windows.h"
#include "lib/format.h"
#include "lib/strings.h"
#include "machine/machine.h"
#include "target/seam.h"

namespace {

constexpr uint8_t kVideoInt = 0x10;
constexpr uint8_t kVidSetMode = 0x00;
constexpr uint8_t kVidGetMode = 0x0F;
constexpr uint8_t kVidPalette = 0x10;
constexpr uint8_t kPalBlink = 0x03;
constexpr uint8_t kBlinkOff = 0x00;  // bit 7 of the attribute selects bright backgrounds
constexpr uint8_t kVidAlternate = 0x12;
constexpr uint8_t kAltEgaInfo = 0x10;
constexpr uint8_t kEgaInfoUnanswered = 0x55;  // preset in BH; an EGA/VGA BIOS overwrites it
constexpr uint8_t kVidCombination = 0x1A;
constexpr uint8_t kCombinationRead = 0x00;
constexpr uint8_t kModeColourText = 0x03;

constexpr uint16_t kColourSegment = 0xB800;
constexpr uint16_t kMonoSegment = 0xB000;
constexpr uint16_t kCrtcColour = 0x3D4;
constexpr uint16_t kCrtcMono = 0x3B4;
constexpr uint8_t kCrtcCursorStart = 0x0A;
constexpr uint8_t kCrtcCursorEnd = 0x0B;
constexpr uint8_t kCrtcCursorHigh = 0x0E;
constexpr uint8_t kCrtcCursorLow = 0x0F;
constexpr uint8_t kCursorBelowCell = 0x10;  // start line 16: below the 16-line cell

constexpr uint8_t kCheckpointProbe = 0x00;
constexpr uint8_t kCheckpointScreenOpen = 0x02;

constexpr uint32_t kVideoVectorAddress = 0x10 * 4;
constexpr uint16_t kBackgroundCells = 23 * kScreenColumns;  // rows 1-23

constexpr uint8_t kBlank = ' ';
constexpr uint8_t kFullBlock = 0xDB;
constexpr uint8_t kUpperHalfBlock = 0xDF;
constexpr uint8_t kLightShade = 0xB0;

// Nine glyphs per frame style: top-left, top, top-right, left, inside, right,
// bottom-left, bottom, bottom-right.
constexpr uint8_t kFrames[4][9] = {
    {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20},
    {0xDA, 0xC4, 0xBF, 0xB3, 0x20, 0xB3, 0xC0, 0xC4, 0xD9},
    {0xC9, 0xCD, 0xBB, 0xBA, 0x20, 0xBA, 0xC8, 0xCD, 0xBC},
    {0xDB, 0xDF, 0xDB, 0xDB, 0x20, 0xDB, 0xDB, 0xDC, 0xDB},
};

void video_call(Regs& r) { soft_int(kVideoInt, r); }

uint16_t cell_offset(uint16_t column, uint16_t row) { return uint16_t((row * kScreenColumns + column) * 2); }

// A shadow cell keeps the background colour of what lies under it and turns
// black in front: a full block on the right, an upper half block below; an
// erasing window leaves a blank.
void shadow_put(uint16_t column, uint16_t row, uint8_t glyph, bool erase) {
    if (column >= kScreenColumns || row >= kScreenRows) return;
    const FarPtr v = run_state().video_base;
    uint16_t at = uint16_t(v.offset + cell_offset(column, row));
    uint8_t under = mem_read8(v.segment, uint16_t(at + 1));
    cell_put(column, row, uint8_t(under & 0xF0), erase ? kBlank : glyph);
}

void crtc_write(uint8_t index, uint8_t value) {
    const uint16_t port = run_state().crtc_port;
    port_write(port, index);
    port_write(uint16_t(port + 1), value);
}

}  // namespace

bool video_probe() {
    RunState& rs = run_state();
    if (mem_read16(0, kVideoVectorAddress) == 0 && mem_read16(0, kVideoVectorAddress + 2) == 0) return false;

    Regs r{};
    r.ah = kVidAlternate;
    r.bl = kAltEgaInfo;
    r.bh = kEgaInfoUnanswered;
    video_call(r);
    if (r.bh == kEgaInfoUnanswered) return false;

    r = Regs{};
    r.ah = kVidCombination;
    r.al = kCombinationRead;
    video_call(r);
    if (r.al != kVidCombination) return false;

    if (!option(OPT_PRODUCTION)) {
        r = Regs{};
        r.ah = kVidSetMode;
        r.al = kModeColourText;
        video_call(r);
    }

    r = Regs{};
    r.ah = kVidGetMode;
    video_call(r);
    if (r.al == kModeColourText) {
        rs.video_base = FarPtr{0, kColourSegment};
        rs.crtc_port = kCrtcColour;
    } else {
        rs.video_base = FarPtr{0, kMonoSegment};
        rs.crtc_port = kCrtcMono;
    }

    r = Regs{};
    r.ah = kVidPalette;
    r.al = kPalBlink;
    r.bl = kBlinkOff;
    video_call(r);
    return true;
}

void screen_draw() {
    set_run_flag(windows_on);
    cursor_hide();
    background_fill(ATTR_BACKGROUND);
    text_put(0, 0, ATTR_BANNER, TEXT_BLANK_ROW | TEXT_CENTRE, kProductLine);
    text_put(0, 1, ATTR_BANNER, TEXT_BLANK_ROW | TEXT_CENTRE, kNoticeLine);
    text_line_draw(status_empty);
    window_open(function_list_window());
}

bool screen_open() {
    if (!run_flag(screen_available)) {
        if (video_probe()) set_run_flag(screen_available);
        if (!run_flag(screen_available)) return false;
    }
    screen_draw();
    return true;
}

void screen_probe_step() {
    checkpoint(run_state().options, kCheckpointProbe);
    if (video_probe()) set_run_flag(screen_available);
}

void open_screen_step() {
    run_state().function_list_index = FL_LOAD_PLATFORM;
    function_list_mark(FL_LOAD_PLATFORM, MARK_CURRENT);
    if (!option(OPT_COMMAND_LINE) || option(OPT_PRODUCTION)) return;
    if (screen_open()) checkpoint(run_state().options, kCheckpointScreenOpen);
}

void cursor_hide() {
    crtc_write(kCrtcCursorLow, 0);
    crtc_write(kCrtcCursorHigh, 0);
    crtc_write(kCrtcCursorStart, kCursorBelowCell);
    crtc_write(kCrtcCursorEnd, 0);
}

void screen_clear_plain() {
    if (!run_flag(screen_available)) return;
    // Always the colour text buffer, whatever the probe found: the mode set that
    // follows puts the adapter into colour text mode, whose cells these are.
    for (uint16_t i = 0; i < kScreenColumns * kScreenRows; ++i) {
        mem_write8(kColourSegment, uint16_t(i * 2), kBlank);
        mem_write8(kColourSegment, uint16_t(i * 2 + 1), ATTR_PLAIN);
    }
}

void text_mode_set() {
    Regs r{};
    r.ah = kVidSetMode;
    r.al = kModeColourText;
    video_call(r);
}

void background_fill(uint8_t attribute) {
    if (!run_flag(windows_on)) return;
    const FarPtr v = run_state().video_base;
    const uint16_t first = uint16_t(v.offset + cell_offset(0, 1));
    mem_write8(v.segment, first, kBlank);
    mem_write8(v.segment, uint16_t(first + 1), attribute);
    // Copied forward from the first cell, as a word move over the area would.
    for (uint16_t i = 1; i < kBackgroundCells; ++i) {
        const uint16_t at = uint16_t(first + i * 2);
        mem_write8(v.segment, at, mem_read8(v.segment, uint16_t(at - 2)));
        mem_write8(v.segment, uint16_t(at + 1), mem_read8(v.segment, uint16_t(at - 1)));
    }
}

// Every write into video memory passes here or through background_fill: nothing
// is drawn before the interface is on, so a run without a screen (or with /P)
// never touches memory at a video base that was never found.
void cell_put(uint16_t column, uint16_t row, uint8_t attribute, uint8_t character) {
    if (!run_flag(windows_on)) return;
    if (column >= kScreenColumns || row >= kScreenRows) return;  // off the screen: nothing
    const FarPtr v = run_state().video_base;
    const uint16_t at = uint16_t(v.offset + cell_offset(column, row));
    mem_write8(v.segment, at, character);
    mem_write8(v.segment, uint16_t(at + 1), attribute);
}

void text_put(uint16_t column, uint16_t row, uint8_t attribute, uint16_t flags, const char* text) {
    uint16_t n = str_len(text);
    if (n > kScreenColumns) n = kScreenColumns;
    if (flags & TEXT_CENTRE)
        column = uint16_t((kScreenColumns - n) / 2);
    else if (flags & TEXT_RIGHT)
        column = uint16_t(kScreenColumns - n);
    if (column > kScreenColumns - 1) column = kScreenColumns - 1;

    if (flags & TEXT_BLANK_ROW)
        for (uint16_t c = 0; c < column; ++c) cell_put(c, row, attribute, kBlank);
    uint16_t c = column;
    for (const char* p = text; *p && c < kScreenColumns; ++p, ++c) cell_put(c, row, attribute, uint8_t(*p));
    if (flags & TEXT_BLANK_ROW) {
        // The status row's fill leaves the clock's columns alone.
        const uint16_t last = row == kStatusRow ? kClockColumn - 1 : kScreenColumns - 1;
        for (; c <= last; ++c) cell_put(c, row, attribute, kBlank);
    }
}

void text_line_draw(const TextLine& line) {
    text_put(line.column, line.row, uint8_t(line.attribute), line.flags, line.text);
}

void window_draw(Window& w) {
    const bool shadow = (w.flags & WIN_SHADOW) != 0;
    if (w.flags & WIN_CENTRE) {
        const uint16_t s = shadow ? 1 : 0;
        w.column = uint16_t((kScreenColumns - s - w.width) / 2);
        w.row = uint16_t((22 - s - w.height) / 2 + 2);
    }
    const uint16_t style = w.flags & WIN_FRAME_MASK;
    const bool framed = style != WIN_FRAME_NONE;
    const uint16_t x0 = framed ? uint16_t(w.column - 1) : w.column;
    const uint16_t y0 = framed ? uint16_t(w.row - 1) : w.row;
    const uint16_t last_j = framed ? uint16_t(w.width + 1) : uint16_t(w.width - 1);
    const uint16_t last_i = framed ? uint16_t(w.height + 1) : uint16_t(w.height - 1);
    const uint8_t attribute = uint8_t(w.attribute);
    const bool erase = attribute == ATTR_BACKGROUND;
    const uint8_t* glyphs = kFrames[style];

    bool texts_ended = w.lines == nullptr;
    for (uint16_t i = 0; i <= last_i; ++i) {
        const char* text = nullptr;
        if (!texts_ended) {
            text = w.lines[i];
            if (text == nullptr) texts_ended = true;
        }
        uint16_t start = 0;
        if (text) {
            const uint16_t n = str_len(text);
            if ((w.flags & WIN_CENTRE_LINES) || i == 0)
                start = uint16_t(uint16_t(last_j - n + 1) / 2);
            else if (w.flags & WIN_RIGHT)
                start = uint16_t(last_j - n - (framed ? 1 : 0));
            else
                start = framed ? 2 : 1;
            if (start > last_j) start = last_j;
        }
        const uint16_t kind = i == 0 ? 0 : i == last_i ? 6 : 3;  // top, bottom, middle row of glyphs
        for (uint16_t j = 0; j <= last_j; ++j) {
            uint8_t ch;
            if (text && j >= start && *text) {
                ch = uint8_t(*text++);
            } else {
                const uint16_t pos = j == 0 ? 0 : j == last_j ? 2 : 1;
                ch = glyphs[kind + pos];
            }
            cell_put(uint16_t(x0 + j), uint16_t(y0 + i), attribute, ch);
        }
        if (shadow && i > 0) shadow_put(uint16_t(x0 + last_j + 1), uint16_t(y0 + i), kFullBlock, erase);
    }
    if (shadow)
        for (uint16_t j = 0; j <= last_j; ++j)
            shadow_put(uint16_t(x0 + j + 1), uint16_t(y0 + last_i + 1), kUpperHalfBlock, erase);
}

void window_close(Window& w) {
    Window** stack = run_state().window_stack;
    uint16_t slot = 0;
    while (slot < kWindowStackSize && stack[slot] != &w) ++slot;
    if (slot == kWindowStackSize) return;
    for (; slot + 1 < kWindowStackSize; ++slot) stack[slot] = stack[slot + 1];
    stack[kWindowStackSize - 1] = nullptr;

    Window erase = w;
    erase.attribute = ATTR_BACKGROUND;
    erase.lines = nullptr;
    window_draw(erase);
    for (uint16_t i = 0; i < kWindowStackSize && stack[i]; ++i) window_draw(*stack[i]);
}

void window_open(Window& w) {
    window_close(w);
    Window** stack = run_state().window_stack;
    uint16_t slot = 0;
    while (slot < kWindowStackSize - 1 && stack[slot]) ++slot;  // a full stack reuses the last slot
    stack[slot] = &w;
    window_draw(w);
}

void progress_show(Window& w, const char* label, uint16_t done, uint16_t total) {
    if (!run_flag(windows_on) || w.height == 0 || w.width < 2) return;
    // A total of 0 counts as complete rather than dividing by it.
    uint16_t p = 99;
    if (total != 0) p = uint16_t(uint16_t(done * 100u) / total);
    if (p > 99) p = 99;

    char* text = console_data().progress_text;
    uint16_t d = format(text, kScratchTextSize, "%2d%% %s ", unsigned(p), label);
    const uint16_t room = kScratchTextSize - 1;
    uint16_t inner = uint16_t(w.width - 2);
    if (inner > room) inner = room;
    if (d > inner) d = inner;
    const uint16_t c = uint16_t(inner - d);
    uint16_t k = c;
    if (total != 0) k = uint16_t(uint16_t(c * done) / total);
    if (k > c) k = c;
    for (uint16_t i = 0; i < c; ++i) text[d + i] = char(i < k ? kFullBlock : kLightShade);
    text[d + c] = 0;
    w.lines[w.height - 1] = text;
    window_draw(w);
}

void progress_clear(Window& w) {
    if (!run_flag(windows_on) || w.height == 0) return;
    w.lines[w.height - 1] = "";
    window_draw(w);
}

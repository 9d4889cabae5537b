// The full-screen text interface: the video probe, the screen layout, text lines,
// framed windows with shadows, the window stack and the progress line. Everything
// is written cell by cell into text video memory, and only while windows_on is set.
#pragma once
#include <stdint.h>

#include "state/window_types.h"
#include "state/run_state.h"

constexpr uint16_t kScreenColumns = 80;
constexpr uint16_t kScreenRows = 25;
constexpr uint16_t kStatusRow = 24;
constexpr uint16_t kClockColumn = 68;  // the clock owns columns 68-79 of the status row

// Attributes: background in bits 4-7, foreground in bits 0-3 (blinking is off).
constexpr uint8_t ATTR_BANNER = 0x1F;      // bright white on blue
constexpr uint8_t ATTR_BACKGROUND = 0x88;  // dark grey on dark grey; erases windows
constexpr uint8_t ATTR_ERROR = 0x4F;       // bright white on red
constexpr uint8_t ATTR_DIALOG = 0x2F;      // bright white on green
constexpr uint8_t ATTR_PLAIN = 0x07;       // light grey on black, as DOS leaves it

// Probes for an EGA/VGA-class adapter through its BIOS, sets 80 x 25 colour text
// mode (not with /P), turns blinking off; sets video_base and crtc_port.
bool video_probe();
// Probes when no screen is known yet, then draws the whole interface. False when
// there is no usable screen: then nothing is ever drawn.
bool screen_open();
// The interface drawn afresh without a probe: cursor hidden, background, banner
// lines, empty status line, function list opened on the stack. Sets windows_on.
void screen_draw();

// Steps of the run: the probe (checkpoint 00), and the opening of the interface
// with entry 2 of the function list marked current (checkpoint 02 once open).
void screen_probe_step();
void open_screen_step();

void cursor_hide();
// Blanks every cell in light grey on black (when a screen exists).
void screen_clear_plain();
// BIOS text mode 3 again; the BIOS clears the screen.
void text_mode_set();
// Blanks rows 1-23 in the attribute.
void background_fill(uint8_t attribute);

void cell_put(uint16_t column, uint16_t row, uint8_t attribute, uint8_t character);
void text_put(uint16_t column, uint16_t row, uint8_t attribute, uint16_t flags, const char* text);
void text_line_draw(const TextLine& line);

void window_draw(Window& window);
// Puts the window on top of the stack (removing it first when it is there) and
// draws it.
void window_open(Window& window);
// Takes the window off the stack, paints its area in the background colour and
// redraws every window left on the stack, bottom first.
void window_close(Window& window);

// The last line of the window becomes "NN% label " and a bar of full blocks for
// done out of total, light shade for the rest; the window is redrawn.
void progress_show(Window& window, const char* label, uint16_t done, uint16_t total);
void progress_clear(Window& window);

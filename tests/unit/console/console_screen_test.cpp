// The text screen and windows on pcsim: layout, frames, shadows, the window stack,
// status texts, the progress line and the function list's entries, compared cell
// by cell with the machine's text memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/screen.h"
#include "console/windows.h"
#include "run/fatal_path.h"
#include "state/errors.h"
#include "state/run_state.h"
#include "sim/board/devices.h"
#include "tests/unit/console/console_cells.h"
#include "tests/unit/harness.h"

namespace {

using cells::TextScreen;

pcsim::Board vga_board() { return harness::quiet_board(); }

TEST(ScreenOpen, DrawsBannerBackgroundStatusLineAndTheFunctionList) {
    pcsim::Machine m(vga_board());
    harness::run_to_completion(m, [] {
        ASSERT_TRUE(screen_open());
        EXPECT_TRUE(run_flag(screen_available));
        EXPECT_TRUE(run_flag(windows_on));
        EXPECT_EQ(run_state().video_base.segment, 0xB800);
        EXPECT_EQ(run_state().crtc_port, 0x3D4);
        EXPECT_EQ(function_list_window().column, 9);
        EXPECT_EQ(function_list_window().row, 4);
        EXPECT_EQ(run_state().window_stack[0], &function_list_window());
        EXPECT_EQ(run_state().window_stack[1], nullptr);
    });
    // Frame (8,3)-(69,20), right shadow column 70 rows 4-20, bottom shadow row 21
    // columns 9-70: all in the expected screen.
    EXPECT_TRUE(cells::same_cells(cells::opened_screen(), cells::capture(m)));
    // The cursor sits below the character cell; blinking is off.
    const auto& crtc = m.devices().crtc;
    EXPECT_EQ(crtc.regs[1][0x0A], 0x10);
    EXPECT_EQ(crtc.regs[1][0x0B], 0x00);
    EXPECT_EQ(crtc.regs[1][0x0E], 0x00);
    EXPECT_EQ(crtc.regs[1][0x0F], 0x00);
}

// Without an EGA/VGA BIOS there is no interface: nothing is written into text
// memory, whatever a later step tries to draw.
TEST(ScreenOpen, RefusedWithoutAnEgaOrVgaBios) {
    for (pcsim::VideoAdapter video : {pcsim::VideoAdapter::Mono, pcsim::VideoAdapter::None}) {
        pcsim::Board b = vga_board();
        b.video = video;
        pcsim::Machine m(b);
        const uint32_t base = video == pcsim::VideoAdapter::Mono ? 0xB0000 : 0xB8000;
        TextScreen before = pcsim::capture_screen(m.memory(), base);
        TextScreen low_before = pcsim::capture_screen(m.memory(), 0);
        harness::run_to_completion(m, [] {
            EXPECT_FALSE(screen_open());
            EXPECT_FALSE(run_flag(screen_available));
            EXPECT_FALSE(run_flag(windows_on));
            window_draw(confirm_window);
            text_line_draw(status_loading_platform);
            progress_show(function_list_window(), "Read in", 3, 16);
        });
        EXPECT_TRUE(cells::same_cells(before, pcsim::capture_screen(m.memory(), base))) << int(video);
        EXPECT_TRUE(cells::same_cells(low_before, pcsim::capture_screen(m.memory(), 0))) << int(video);
    }
}

// The plain clear before the mode set blanks the colour text buffer, light grey
// on black, whichever buffer the probe chose; without a screen it writes nothing.
TEST(ScreenClearPlain, BlanksTheColourTextBufferOnly) {
    for (bool available : {true, false}) {
        pcsim::Machine m(vga_board());
        for (uint32_t a = 0; a < 4000; ++a) {
            m.memory().write8(0xB8000 + a, 'x');
            m.memory().write8(0xB0000 + a, 'y');
        }
        harness::run_to_completion(m, [&] {
            if (available) set_run_flag(screen_available);
            run_state().video_base = FarPtr{0, 0xB000};  // as the probe leaves it outside mode 3
            screen_clear_plain();
        });
        for (uint32_t cell = 0; cell < 2000; ++cell) {
            ASSERT_EQ(m.memory().read16(0xB8000 + cell * 2), available ? 0x0720 : 0x7878) << cell;
            ASSERT_EQ(m.memory().read16(0xB0000 + cell * 2), 0x7979) << cell;
        }
    }
}

TEST(WindowDraw, CentredWindowsLandWhereTheLayoutPutsThem) {
    pcsim::Machine m(vga_board());
    harness::run_to_completion(m, [] {
        ASSERT_TRUE(screen_open());
        window_draw(confirm_window);
    });
    EXPECT_EQ(confirm_window.column, 19);
    EXPECT_EQ(confirm_window.row, 11);
    TextScreen want = cells::opened_screen();
    cells::frame(want, 18, 10, 59, 14, 0x2F, cells::kSingle);
    cells::text(want, 32, 10, 0x2F, " Confirmation ");
    cells::text(want, 20, 12, 0x2F, "  Do you want to Update BIOS?[Y/N]");
    cells::shadow(want, 18, 10, 59, 14);
    EXPECT_TRUE(cells::same_cells(want, cells::capture(m)));
}

// Windows at a fixed place with a title and lines; a line longer than the
// interior overwrites the right border and stops there.
TEST(WindowDraw, LinesAreCutAtTheRightBorder) {
    pcsim::Machine m(vga_board());
    const char* lines[] = {"T", "0123456789ABCDEF", nullptr};
    Window w{30, 5, 10, 2, 0x2F, WIN_FRAME_SINGLE, lines};
    harness::run_to_completion(m, [&] {
        ASSERT_TRUE(screen_open());
        window_draw(w);
    });
    TextScreen want = cells::opened_screen();
    cells::frame(want, 29, 4, 40, 7, 0x2F, cells::kSingle);
    cells::text(want, 34, 4, 0x2F, "T");
    cells::text(want, 31, 5, 0x2F, "0123456789");  // columns 31-40, the last over the border
    EXPECT_TRUE(cells::same_cells(want, cells::capture(m)));
}

TEST(ErrorWindow, WidensToItsLongestLine) {
    struct Case {
        const char* name;
        ErrorCode code;
        std::string text;
        uint32_t flags;
        uint16_t width, column;
        const char* last;
    } cases[] = {
        {"crisis last line of 35", ERR_FLASH_WRITE, "", flat_mode_on | flash_write_started, 37, 21,
         "RESTART SYSTEM WITH CRISIS DISKETTE"},
        {"refusal of 75", ERR_NOT_APPROVED, std::string(75, 'R'), 0, 77, 1, "PRESS ANY KEY TO EXIT"},
        {"short", ERR_RTC, "", 0, 50, 14, "PRESS ANY KEY TO EXIT"},
        {"reboot", ERR_NO_BCPSYS, "", flat_mode_on, 52, 13, "PRESS ANY KEY TO REBOOT"},
    };
    for (const Case& c : cases) {
        pcsim::Machine m(vga_board());
        harness::run_to_completion(m, [&] {
            ASSERT_TRUE(screen_open());
            set_run_flag(c.flags);
            EXPECT_EQ(error_window_show(c.code, c.text.c_str()), c.code);
        });
        const Window& w = error_window();
        EXPECT_EQ(w.width, c.width) << c.name;
        EXPECT_EQ(w.column, c.column) << c.name;
        EXPECT_EQ(w.row, 10) << c.name;
        const std::string message = c.text.empty() ? error_message(c.code) : c.text;
        TextScreen want = cells::opened_screen();
        const int left = c.column - 1, right = c.column + c.width;
        cells::frame(want, left, 9, right, 14, 0x4F, cells::kSingle);
        // Start index (L - n + 1) / 2 with L = width + 1.
        auto at = [&](const std::string& t) { return left + int(c.width + 1 - t.size() + 1) / 2; };
        cells::text(want, at(" OrvantaTorvex Error "), 9, 0x4F, " OrvantaTorvex Error ");
        cells::text(want, at(message), 11, 0x4F, message);
        cells::text(want, at(c.last), 13, 0x4F, c.last);
        cells::shadow(want, left, 9, right, 14);
        EXPECT_TRUE(cells::same_cells(want, cells::capture(m))) << c.name;
    }
}

TEST(ErrorWindow, MessageLineByCodeTextAndFailAddress) {
    struct Case {
        ErrorCode code;
        const char* text;
        bool fail_address;
        const char* message;
    } cases[] = {
        {ERR_PLATFORM_OPEN, nullptr, false, "File Open failed on PLATFORM.BIN"},
        {ERR_PLATFORM_OPEN, "", false, "File Open failed on PLATFORM.BIN"},
        {ERR_BACKUP_EXISTS, "OLD.BAK already exists", false, "OLD.BAK already exists"},
        {-60, "ignored for a code the table lacks", false, "Undefined error number -60"},
        {ERR_FLASH_ERASE, nullptr, true, "Write to flash memory failed at 0:FFFE2000"},
        {ERR_RTC, "any text", true, "Write to flash memory failed at 0:FFFE2000"},
    };
    for (const Case& c : cases) {
        pcsim::Machine m(vga_board());
        harness::run_to_completion(m, [&] {
            ASSERT_TRUE(screen_open());
            if (c.fail_address) {
                run_state().fail_segment = 0;
                run_state().fail_address = 0xFFFE2000;
                set_run_flag(fail_address_set);
            }
            error_window_show(c.code, c.text);
            EXPECT_STREQ(console_data().scratch_text, c.message) << c.code;
            EXPECT_EQ(error_window().lines[2], console_data().scratch_text);
        });
    }
}

TEST(ErrorWindow, CodeZeroOnlyResetsTheWidth) {
    pcsim::Machine m(vga_board());
    harness::run_to_completion(m, [] {
        ASSERT_TRUE(screen_open());
        EXPECT_EQ(error_window().width, 23);
        EXPECT_EQ(error_window_show(0), 0);
        EXPECT_EQ(error_window().width, 0);
        EXPECT_EQ(run_state().window_stack[1], nullptr);
    });
    EXPECT_TRUE(cells::same_cells(cells::opened_screen(), cells::capture(m)));
}

// Closing the error window paints it dark grey and redraws the function list; a
// status window drawn before is lost where the error window covered it.
TEST(WindowClose, RepaintsTheAreaAndRedrawsTheStack) {
    pcsim::Machine m(vga_board());
    TextScreen with_status;
    harness::run_to_completion(m, [&] {
        ASSERT_TRUE(screen_open());
        window_draw(written_to_file_window);
        with_status = cells::capture(m);
        error_window_show(ERR_PLATFORM_OPEN);
        EXPECT_EQ(run_state().window_stack[1], &error_window());
        error_window_close();
        EXPECT_EQ(run_state().window_stack[1], nullptr);
        EXPECT_EQ(error_window().width, 0);
    });
    TextScreen got = cells::capture(m);
    // The error window lay inside the function list: the list is whole again.
    TextScreen want = cells::opened_screen();
    EXPECT_TRUE(cells::same_cells(want, got, 8, 8, 69, 20));
    // Above it the status window (14,1)-(61,7) is untouched where nothing covered it.
    EXPECT_TRUE(cells::same_cells(with_status, got, 0, 0, 79, 2));
    // Where the function list was redrawn over the status window, the status window is gone.
    EXPECT_TRUE(cells::same_cells(want, got, 14, 3, 61, 7));
}

TEST(WindowClose, PaintsBackgroundAndBlanksTheShadow) {
    pcsim::Machine m(vga_board());
    TextScreen before;
    harness::run_to_completion(m, [&] {
        ASSERT_TRUE(screen_open());
        window_close(function_list_window());
        before = cells::capture(m);
        error_window_show(ERR_PLATFORM_OPEN);
        error_window_close();
    });
    TextScreen want = before;
    // Area (21,9)-(56,14) of the 34-wide window in the background attribute (the
    // frame's glyphs stay, dark grey on dark grey); its shadow cells blank with the
    // background colour that lay under them.
    TextScreen got = cells::capture(m);
    cells::frame(want, 21, 9, 56, 14, 0x88, cells::kSingle);
    cells::fill(want, 57, 10, 57, 14, 0x80);
    cells::fill(want, 22, 15, 57, 15, 0x80);
    EXPECT_TRUE(cells::same_cells(want, got));
}

TEST(WindowStack, HoldsSixteenAndReusesTheLastSlotWhenFull) {
    pcsim::Machine m(vga_board());
    static Window windows[18];
    harness::run_to_completion(m, [] {
        ASSERT_TRUE(screen_open());
        for (Window& w : windows) w = Window{1, 1, 2, 1, 0x2F, 0, nullptr};
        for (int i = 0; i < 17; ++i) window_open(windows[i]);
        Window** stack = run_state().window_stack;
        EXPECT_EQ(stack[0], &function_list_window());
        for (int i = 1; i < 15; ++i) EXPECT_EQ(stack[i], &windows[i - 1]) << i;
        EXPECT_EQ(stack[15], &windows[16]);  // 15 and then 16 took the last slot
        window_open(windows[3]);             // already there: moved to the top
        EXPECT_EQ(stack[3], &windows[2]);
        EXPECT_EQ(stack[4], &windows[4]);  // the later slots moved down by one
        EXPECT_EQ(stack[14], &windows[16]);
        EXPECT_EQ(stack[15], &windows[3]);
        window_close(windows[17]);  // not on the stack: nothing happens
        EXPECT_EQ(stack[15], &windows[3]);
    });
}

TEST(TextPut, AlignsAndBlanksTheRow) {
    struct Case {
        uint16_t column, row, flags;
        std::string text;
        int start, fill_to;  // fill_to: last blanked column after the text, -1 none
    } cases[] = {
        {5, 10, 0, "plain", 5, -1},
        {5, 10, TEXT_CENTRE, "centred", 36, -1},
        {5, 10, TEXT_RIGHT, "right", 75, -1},
        {5, 10, TEXT_BLANK_ROW, "blanked", 5, 79},
        {0, 24, 0x90, "status", 0, 67},
        {90, 10, 0, "cut", 79, -1},
    };
    for (const Case& c : cases) {
        pcsim::Machine m(vga_board());
        harness::run_to_completion(m, [&] {
            ASSERT_TRUE(screen_open());
            text_put(c.column, c.row, 0x4E, c.flags, c.text.c_str());
        });
        TextScreen want = cells::opened_screen();
        if (c.flags & TEXT_BLANK_ROW) cells::fill(want, 0, c.row, c.start - 1, c.row, 0x4E);
        cells::text(want, c.start, c.row, 0x4E, c.text.substr(0, 80 - c.start));
        if (c.fill_to >= 0) cells::fill(want, c.start + int(c.text.size()), c.row, c.fill_to, c.row, 0x4E);
        EXPECT_TRUE(cells::same_cells(want, cells::capture(m))) << c.text;
    }
}

// A status text longer than 68 characters runs into the clock's columns; the
// blank fill after a short one stops before them.
TEST(StatusLine, LongTextRunsIntoTheClockColumns) {
    const std::string long_text(75, 'L');
    pcsim::Machine m(vga_board());
    TextScreen after_short, after_long;
    harness::run_to_completion(m, [&] {
        ASSERT_TRUE(screen_open());
        text_put(68, 24, 0x1F, 0, "HH:MM:SS(CC)");
        text_line_draw(status_loading_platform);
        after_short = cells::capture(m);
        TextLine line{0, 24, 0x1F, STATUS_FLAGS, long_text.c_str()};
        text_line_draw(line);
        after_long = cells::capture(m);
    });
    TextScreen want = cells::opened_screen();
    cells::text(want, 0, 24, 0x1F, "Loading platform initialization file");
    cells::text(want, 68, 24, 0x1F, "HH:MM:SS(CC)");
    EXPECT_TRUE(cells::same_cells(want, after_short, 0, 24, 79, 24));
    cells::text(want, 0, 24, 0x1F, long_text);
    cells::text(want, 75, 24, 0x1F, "S(CC)");
    EXPECT_TRUE(cells::same_cells(want, after_long, 0, 24, 79, 24));
}

TEST(Progress, ShowsPercentLabelAndBar) {
    struct Case {
        uint16_t done, total;
        std::string head;
        int full;
    } cases[] = {
        {3, 16, "18% Read in ", 8},
        {16, 16, "99% Read in ", 46},
        {0, 16, " 0% Read in ", 0},
        {20, 16, "99% Read in ", 46},  // beyond the total: still 99% and a full bar
        {5, 0, "99% Read in ", 46},    // nothing to count counts as complete
        {700, 1000, "4% Read in ", 0},  // 700 x 100 kept to 16 bits: 4464 / 1000
    };
    for (const Case& c : cases) {
        pcsim::Machine m(vga_board());
        std::string line;
        harness::run_to_completion(m, [&] {
            ASSERT_TRUE(screen_open());
            progress_show(function_list_window(), "Read in", c.done, c.total);
            line = function_list_window().lines[15];
        });
        std::string head = c.head.size() < 12 ? " " + c.head : c.head;
        int full = c.full;
        if (c.done == 700) full = int(uint16_t(46 * 700) / 1000);  // 32200 / 1000
        std::string want = head + std::string(full, '\xDB') + std::string(46 - full, '\xB0');
        EXPECT_EQ(line, want) << c.done << "/" << c.total;
        TextScreen expect = cells::opened_screen();
        cells::text(expect, 10, 18, 0x1F, want);
        EXPECT_TRUE(cells::same_cells(expect, cells::capture(m))) << c.done << "/" << c.total;
    }
}

TEST(Progress, ClearEmptiesTheLastLine) {
    pcsim::Machine m(vga_board());
    harness::run_to_completion(m, [] {
        ASSERT_TRUE(screen_open());
        progress_show(function_list_window(), "Read in", 3, 16);
        progress_clear(function_list_window());
        EXPECT_STREQ(function_list_window().lines[15], "");
    });
    EXPECT_TRUE(cells::same_cells(cells::opened_screen(), cells::capture(m)));
}

// A label written from its character position never runs past the entry: the
// entry keeps at most 60 characters and its neighbours are untouched.
TEST(FunctionList, LabelsStayInsideTheirEntry) {
    struct Case {
        uint16_t entry, at;
        size_t length;
        size_t kept;  // characters of the label that the entry keeps
    } cases[] = {
        {2, 32, 29, 28}, {3, 30, 29, 29}, {4, 27, 15, 15}, {4, 27, 255, 33}, {2, 59, 5, 1}, {2, 60, 5, 0}, {2, 61, 5, 0},
    };
    for (const Case& c : cases) {
        pcsim::Machine m(vga_board());
        harness::run_to_completion(m, [&] {
            ConsoleData& d = console_data();
            char before[kFunctionListEntries][kFunctionEntrySize];
            std::memcpy(before, d.function_list_text, sizeof before);
            const std::string label(c.length, 'a');
            function_list_write(c.entry, c.at, label.c_str());
            const char* e = d.function_list_text[c.entry];
            EXPECT_LE(std::strlen(e), 60u);
            if (c.at < 61) {
                EXPECT_EQ(std::string(e).substr(0, c.at), std::string(before[c.entry]).substr(0, c.at)) << c.at;
                EXPECT_EQ(std::string(e + c.at), std::string(c.kept, 'a')) << c.entry << "@" << c.at;
            } else {
                EXPECT_STREQ(e, before[c.entry]);
            }
            for (uint16_t i = 0; i < kFunctionListEntries; ++i) {
                if (i == c.entry) continue;
                EXPECT_EQ(std::memcmp(d.function_list_text[i], before[i], kFunctionEntrySize), 0) << i;
            }
        });
    }
}

TEST(FunctionList, SeventeenEntriesWithMarksAtCharacterFive) {
    pcsim::Machine m(vga_board());
    harness::run_to_completion(m, [] {
        const char* const* lines = function_list_window().lines;
        const size_t lengths[] = {35, 0, 58, 58, 58, 44, 44, 44, 44, 44, 44, 44, 44, 33, 0, 0, 0};
        for (int i = 0; i < 17; ++i) EXPECT_EQ(std::strlen(lines[i]), lengths[i]) << i;
        EXPECT_EQ(lines[17], nullptr);
        EXPECT_EQ(uint8_t(lines[2][5]), 0x10);
        for (int i = 3; i <= 13; ++i) EXPECT_EQ(lines[i][5], ' ') << i;
        function_list_mark(FL_LOAD_PLATFORM, MARK_DONE);
        function_list_mark(FL_BACKUP, MARK_PASSED);
        function_list_mark(FL_LOAD_IMAGE, MARK_CURRENT);
        EXPECT_EQ(std::string(lines[2]).substr(0, 8), "     \xFB L");
        EXPECT_EQ(std::string(lines[3]).substr(0, 9), "     . Ba");
        EXPECT_EQ(std::string(lines[4]).substr(0, 9), "     \x10 Lo");
        EXPECT_EQ(std::strlen(lines[4]), 58u);
    });
}

}  // namespace

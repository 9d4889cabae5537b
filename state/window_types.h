// The records that describe what the interface draws (text lines and windows)
// and the console's part of the program's data record. Kept free of the run
// state so that the data record can hold them.
#pragma once
#include <stdint.h>

// TextLine flags.
constexpr uint16_t TEXT_BLANK_ROW = 0x80;  // blank the row left of the text and after it
constexpr uint16_t TEXT_CENTRE = 0x40;
constexpr uint16_t TEXT_RIGHT = 0x20;

struct TextLine {
    uint16_t column;
    uint16_t row;
    uint16_t attribute;
    uint16_t flags;
    const char* text;
};

// Window flags: bits 0-1 frame style.
constexpr uint16_t WIN_FRAME_MASK = 0x0003;
constexpr uint16_t WIN_FRAME_NONE = 0;
constexpr uint16_t WIN_FRAME_SINGLE = 1;
constexpr uint16_t WIN_FRAME_DOUBLE = 2;
constexpr uint16_t WIN_FRAME_BLOCK = 3;
constexpr uint16_t WIN_SHADOW = 0x0004;
constexpr uint16_t WIN_RIGHT = 0x0020;
constexpr uint16_t WIN_CENTRE_LINES = 0x0040;
constexpr uint16_t WIN_CENTRE = 0x0100;

// A framed window. (column, row) is the top-left interior cell; a drawing with
// WIN_CENTRE stores the centred position here. lines[0] is the title on the top
// frame row; a null entry ends the texts.
struct Window {
    uint16_t column;
    uint16_t row;
    uint16_t width;
    uint16_t height;
    uint16_t attribute;
    uint16_t flags;
    const char** lines;
};

// Function list: 17 entries, entry 15 carries the progress line.
constexpr uint16_t kFunctionListEntries = 17;
constexpr uint16_t kFunctionListProgressEntry = 15;
// An entry holds as much as the list's interior shows: 60 characters and a NUL.
constexpr uint16_t kFunctionEntrySize = 61;
constexpr uint16_t kMarkColumn = 5;  // character of entries 2-13 that holds the mark

constexpr uint8_t MARK_CURRENT = 0x10;
constexpr uint8_t MARK_DONE = 0xFB;
constexpr uint8_t MARK_PASSED = 0x2E;

enum FunctionEntry : uint16_t {
    FL_TITLE = 0,
    FL_LOAD_PLATFORM = 2,
    FL_BACKUP = 3,
    FL_LOAD_IMAGE = 4,
    FL_IDENTIFY = 5,
    FL_BLOCK = 6,
    FL_SAVE = 7,
    FL_RESTORE = 8,
    FL_ZERO = 9,
    FL_ERASE = 10,
    FL_PROGRAM = 11,
    FL_VERIFY = 12,
    FL_COMPLETE = 13,
};

constexpr uint16_t kScratchTextSize = 80;
constexpr uint16_t kErrorWindowLines = 5;

struct ConsoleData {
    Window function_list_window;
    Window error_window;
    const char* function_list_lines[kFunctionListEntries + 1];  // null-terminated
    char function_list_text[kFunctionListEntries][kFunctionEntrySize];
    const char* error_lines[kErrorWindowLines + 1];
    char scratch_text[kScratchTextSize];   // the error window's message line
    char progress_text[kScratchTextSize];  // the function list's progress line
    char clock_text[kScratchTextSize];
};

// The first state of the function list and the error window (width 23); in
// console/windows.cpp.
void console_reset();


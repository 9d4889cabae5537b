// The interface's windows, texts and the function list.
#include "console/windows.h"

#include "lib/strings.h"

const char kProductLine[] = "OrvantaTorvex Utility 4.0 Release 1.84 3A16";
const char kNoticeLine[] = "Copyright (C) Orvanta. All rights reserved.";

const char kErrorLastExit[] = "PRESS ANY KEY TO EXIT";
const char kErrorLastReboot[] = "PRESS ANY KEY TO REBOOT";
const char kErrorLastCrisis[] = "RESTART SYSTEM WITH CRISIS DISKETTE";

namespace {

constexpr char kEmpty[] = "";
constexpr char kErrorTitle[] = " OrvantaTorvex Error ";
constexpr char kStatusTitle[] = " OrvantaTorvex Status ";
constexpr char kPressRestart[] = "       PRESS ANY KEY TO RESTART THE SYSTEM";
constexpr char kIfNoRestart[] = "          If the system does not restart";
constexpr char kPowerOffOn[] = "           TURN THE POWER OFF, THEN ON";
constexpr char kProgrammed[] = "  Flash memory has been successfully programmed";

// The entries' fixed texts and the length each is padded to with blanks.
struct EntryText {
    const char* text;
    uint8_t padded_to;
};
constexpr EntryText kEntries[kFunctionListEntries] = {
    {" Performing the following function ", 0},
    {"", 0},
    {"     \x10 Load initialization file", 58},
    {"       Backup system BIOS ROM", 58},
    {"       Load BIOS ROM image", 58},
    {"       Identify flash memory type", 44},
    {"       Flash memory block:", 44},
    {"         Save block", 44},
    {"         Restore block", 44},
    {"         Zero out block", 44},
    {"         Erase block", 44},
    {"         Program block", 44},
    {"         Verify block", 44},
    {"       Flash programming complete", 0},
    {"", 0},
    {"", 0},
    {"", 0},
};
static_assert(58 < kFunctionEntrySize, "padded entries fit their storage");

constexpr uint16_t kErrorWindowStartWidth = 23;
constexpr uint16_t kFunctionListWidth = 60;
constexpr uint16_t kFunctionListHeight = 16;

// Flags of the windows, as the layout gives them.
constexpr uint16_t kFunctionListFlags = WIN_CENTRE | WIN_SHADOW | WIN_FRAME_DOUBLE;               // 106h
constexpr uint16_t kErrorFlags = WIN_CENTRE | WIN_CENTRE_LINES | WIN_SHADOW | WIN_FRAME_SINGLE;  // 145h
constexpr uint16_t kCentredDialogFlags = WIN_CENTRE | WIN_SHADOW | WIN_FRAME_SINGLE;             // 105h
constexpr uint16_t kStatusWindowFlags = WIN_SHADOW | WIN_FRAME_SINGLE;                           // 05h

const char* confirm_lines[] = {" Confirmation ", kEmpty, "  Do you want to Update BIOS?[Y/N]", kEmpty, nullptr};
const char* restart_prompt_lines[] = {kEmpty, kEmpty, kPressRestart, kIfNoRestart, kPowerOffOn, kEmpty, nullptr};
const char* programmed_restart_lines[] = {kStatusTitle, kEmpty,       kProgrammed, kEmpty, kPressRestart,
                                          kIfNoRestart, kPowerOffOn, kEmpty,      nullptr};
const char* programmed_exit_lines[] = {
    kStatusTitle, kEmpty, kProgrammed, kEmpty, "              PRESS ANY KEY TO EXIT", kEmpty, nullptr};
const char* written_to_file_lines[] = {
    kStatusTitle, kEmpty, "  Flash memory has been written to a file", kEmpty, "          PRESS ANY KEY TO EXIT",
    kEmpty,       nullptr};

}  // namespace

Window confirm_window = {0, 0, 40, 3, ATTR_DIALOG, kCentredDialogFlags, confirm_lines};
Window restart_prompt_window = {0, 0, 50, 5, ATTR_DIALOG, kCentredDialogFlags, restart_prompt_lines};
Window programmed_restart_window = {15, 2, 50, 7, ATTR_DIALOG, kStatusWindowFlags, programmed_restart_lines};
Window programmed_exit_window = {15, 2, 50, 5, ATTR_DIALOG, kStatusWindowFlags, programmed_exit_lines};
Window written_to_file_window = {15, 2, 46, 5, ATTR_DIALOG, kStatusWindowFlags, written_to_file_lines};

constexpr TextLine status_empty = {0, kStatusRow, ATTR_BANNER, STATUS_FLAGS, ""};
constexpr TextLine status_loading_platform = {0, kStatusRow, ATTR_BANNER, STATUS_FLAGS,
                                              "Loading platform initialization file"};
constexpr TextLine status_identifying = {0, kStatusRow, ATTR_BANNER, STATUS_FLAGS,
                                         "Identifying flash memory part type"};
constexpr TextLine status_backing_up = {0, kStatusRow, ATTR_BANNER, STATUS_FLAGS,
                                        "Backing up system BIOS ROM to file"};
constexpr TextLine status_loading_image = {0, kStatusRow, ATTR_BANNER, STATUS_FLAGS, "Loading BIOS ROM image file"};
constexpr TextLine status_loading_from_system = {0, kStatusRow, ATTR_BANNER, STATUS_FLAGS,
                                                 "Loading BIOS ROM image from system"};
constexpr TextLine status_verifying_checksum = {0, kStatusRow, ATTR_BANNER, STATUS_FLAGS,
                                                "Verifying BIOS ROM image checksum"};
constexpr TextLine status_platform_init = {0, kStatusRow, ATTR_BANNER, STATUS_FLAGS,
                                           "Performing platform initialization"};
constexpr TextLine status_ready_restart = {0, kStatusRow, ATTR_BANNER, STATUS_FLAGS, "Ready to restart the system"};
constexpr TextLine status_ready_exit = {0, kStatusRow, ATTR_BANNER, STATUS_FLAGS, "Ready to exit"};
constexpr TextLine status_saved_ready_exit = {0, kStatusRow, ATTR_BANNER, STATUS_FLAGS,
                                              "BIOS in flash memory is saved to a file.  Ready to exit"};

ConsoleData& console_data() { return program_data().console; }

void console_reset() {
    ConsoleData& c = console_data();
    for (uint16_t i = 0; i < kFunctionListEntries; ++i) {
        char* entry = c.function_list_text[i];
        uint16_t n = str_copy(entry, kEntries[i].text, kFunctionEntrySize);
        while (n < kEntries[i].padded_to) entry[n++] = ' ';
        entry[n] = 0;
        c.function_list_lines[i] = entry;
    }
    c.function_list_lines[kFunctionListProgressEntry] = kEmpty;
    c.function_list_lines[kFunctionListEntries] = nullptr;
    c.function_list_window = Window{0, 0, kFunctionListWidth, kFunctionListHeight, ATTR_BANNER, kFunctionListFlags,
                                    c.function_list_lines};

    c.scratch_text[0] = 0;
    c.error_lines[0] = kErrorTitle;
    c.error_lines[1] = kEmpty;
    c.error_lines[2] = c.scratch_text;
    c.error_lines[3] = kEmpty;
    c.error_lines[4] = kErrorLastExit;
    c.error_lines[5] = nullptr;
    c.error_window = Window{0, 0, kErrorWindowStartWidth, 4, ATTR_ERROR, kErrorFlags, c.error_lines};
}

void function_list_write(uint16_t entry, uint16_t at, const char* text) {
    if (entry >= kFunctionListEntries || at >= kFunctionEntrySize) return;
    char* p = console_data().function_list_text[entry];
    str_copy(p + at, text, uint16_t(kFunctionEntrySize - at));
}

void function_list_mark(uint16_t entry, uint8_t mark) {
    if (entry >= kFunctionListEntries) return;
    char* p = console_data().function_list_text[entry];
    // An entry shorter than the mark column is padded, so the mark stays in place.
    uint16_t n = str_len(p);
    while (n < kMarkColumn) p[n++] = ' ';
    if (p[kMarkColumn] == 0) p[kMarkColumn + 1] = 0;
    p[kMarkColumn] = char(mark);
}

void function_list_redraw() {
    if (run_flag(windows_on)) window_draw(function_list_window());
}

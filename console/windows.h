// The windows and texts of the interface: the function list with its entries and
// marks, the error, confirmation and restart windows, the status windows and the
// status-line texts. Records that change during a run live in the program's data
// record (ConsoleData) and are set to their first state by console_reset.
#pragma once
#include <stdint.h>

#include "console/screen.h"

extern const char kProductLine[];
extern const char kNoticeLine[];

// Where other steps write file labels into the list.
constexpr uint16_t kPlatformLabelAt = 32;
constexpr uint16_t kBackupLabelAt = 30;
constexpr uint16_t kImageLabelAt = 27;

// The last lines of the error window, one per ending of a failed run.
extern const char kErrorLastExit[];
extern const char kErrorLastReboot[];
extern const char kErrorLastCrisis[];

ConsoleData& console_data();

inline Window& function_list_window() { return console_data().function_list_window; }
inline Window& error_window() { return console_data().error_window; }

// Windows with fixed texts, drawn directly (never on the stack).
extern Window confirm_window;
extern Window restart_prompt_window;
extern Window programmed_restart_window;
extern Window programmed_exit_window;
extern Window written_to_file_window;

// Status texts, on row 24 in the banner attribute with the row blanked around them.
extern const TextLine status_empty;
extern const TextLine status_loading_platform;
extern const TextLine status_identifying;
extern const TextLine status_backing_up;
extern const TextLine status_loading_image;
extern const TextLine status_loading_from_system;
extern const TextLine status_verifying_checksum;
extern const TextLine status_platform_init;
extern const TextLine status_ready_restart;
extern const TextLine status_ready_exit;
extern const TextLine status_saved_ready_exit;
constexpr uint16_t STATUS_FLAGS = 0x90;

// Writes text into a function-list entry from character `at` on, its NUL
// included. Whatever the text's length, the write stops at the entry's storage:
// the entry keeps at most kFunctionEntrySize - 1 characters.
void function_list_write(uint16_t entry, uint16_t at, const char* text);
// Puts a mark at character 5 of an entry.
void function_list_mark(uint16_t entry, uint8_t mark);
// Redraws the list when the interface is on.
void function_list_redraw();

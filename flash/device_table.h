// The flash device table: every flash part the utility knows, by identification
// codes, with its command algorithm, size and display name; platform rows are
// merged into its spare rows.
#pragma once
#include <stdint.h>

// One row, identical in memory and in the platform file's device table.
struct __attribute__((packed)) FlashDevice {
    uint8_t mfg_id;        // 0 marks an empty row
    uint8_t part_id;
    uint16_t algorithm;    // 0-25
    uint16_t size_kb;
    char name[20];         // blank-filled to 19 characters, NUL-terminated
    uint8_t reserved[8];
    uint8_t support_level; // 0 alpha, 1 beta, 2 production
};
static_assert(sizeof(FlashDevice) == 35, "flash device row layout");
static_assert(__builtin_offsetof(FlashDevice, name) == 6, "flash device row layout");
static_assert(__builtin_offsetof(FlashDevice, support_level) == 34, "flash device row layout");

constexpr uint16_t kDeviceTableRows = 137;   // 131 built-in, 5 spare, terminator
constexpr uint16_t kDeviceRowsInUse = 136;   // the terminator is never filled
constexpr uint16_t kBuiltinDeviceRows = 131;

// The table as merged so far (read-only to everyone but the merge).
const FlashDevice& device_row(uint16_t index);

// Index of the first row with both codes, or -1.
int16_t find_device(uint8_t mfg_id, uint8_t part_id);
// The row's 20-byte name field (as stored: blank-filled, 20 bytes, NUL-terminated
// or ending at the first reserved byte).
const char* device_name(int16_t index);
uint16_t device_size_kb(int16_t index);

// merge_platform_devices(), the platform file's rows into the table, is declared
// in platform/platform_file.h for the platform file's checks.

// /DEV: prints the table and ends the program with status 255.
[[noreturn]] void list_devices();

// Puts the built-in table back (host tests run the program many times).
void device_table_reset();

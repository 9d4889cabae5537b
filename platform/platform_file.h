// The platform initialization file: its layout, read in place in its buffer, and
// the steps that load and validate it.
#pragma once
#include <stdint.h>

#include "state/run_state.h"

struct __attribute__((packed)) PlatformFile {
    uint8_t unread0[64];
    char first_signature[4];    // "ZQFD"
    char version[4];            // "2.00" or "0.10"
    uint8_t unread72;
    char image_name[13];        // default BIOS image file name
    uint32_t rom_size;
    uint32_t rom_address;       // version 0.10: segment in the high word
    uint8_t preset_mfg_id;
    uint8_t preset_part_id;
    uint8_t unread96[2];
    uint32_t options;
    uint32_t block_table_offset;
    uint32_t image_buffer;
    uint32_t device_table_offset;
    uint32_t id_mfg_address;
    uint32_t id_device_address;
    uint8_t unread122[4];
    char platform_title[12];
    uint8_t preset_retry_count;
    uint32_t preset_address_xor;
    uint8_t unread143[113];
    char second_signature[4];   // "ZQFC"
    uint8_t proc_table[40];
};

static_assert(__builtin_offsetof(PlatformFile, first_signature) == 64, "platform file layout");
static_assert(__builtin_offsetof(PlatformFile, image_name) == 73, "platform file layout");
static_assert(__builtin_offsetof(PlatformFile, rom_size) == 86, "platform file layout");
static_assert(__builtin_offsetof(PlatformFile, preset_mfg_id) == 94, "platform file layout");
static_assert(__builtin_offsetof(PlatformFile, options) == 98, "platform file layout");
static_assert(__builtin_offsetof(PlatformFile, device_table_offset) == 110, "platform file layout");
static_assert(__builtin_offsetof(PlatformFile, platform_title) == 126, "platform file layout");
static_assert(__builtin_offsetof(PlatformFile, preset_address_xor) == 139, "platform file layout");
static_assert(__builtin_offsetof(PlatformFile, second_signature) == 256, "platform file layout");
static_assert(__builtin_offsetof(PlatformFile, proc_table) == 260, "platform file layout");

struct __attribute__((packed)) BlockDescriptor {
    uint32_t size;
    uint32_t image_offset;
    uint32_t flash_address;
    uint8_t mfg_id;
    uint8_t part_id;
    uint16_t flags;
};
static_assert(sizeof(BlockDescriptor) == 16, "block descriptor layout");

constexpr uint16_t BLOCK_ZERO = 0x0001;
constexpr uint16_t BLOCK_ERASE = 0x0002;
constexpr uint16_t BLOCK_SAVE = 0x0010;
constexpr uint16_t BLOCK_PROGRAM = 0x0020;
constexpr uint16_t BLOCK_RESTORE = 0x0040;

// The loaded file's image: at the first 16-byte boundary of its buffer.
uint8_t* platform_image();
inline PlatformFile& platform_file() { return *reinterpret_cast<PlatformFile*>(platform_image()); }
// The real-mode segment at whose offset 0 the image starts.
uint16_t platform_segment();

// Size of one flash device row of the file's device table.
constexpr uint16_t kPlatformDeviceRowSize = 35;

// Reads the platform file (one read of at most 8,192 bytes) or ends the run.
void platform_file_load();

// Checks the loaded file in order, merges its option word, binds its procedures,
// sets the default image file name and its label, lets the file check the /PF text
// and pairs SAVE and RESTORE blocks; ends the run at the first failure.
void platform_file_validate();

bool platform_version_010();

// ORs the file's option word into RunOptions unless /O is given or the file is a
// version 0.10 file. The first merge (validation) then lets COMPAT win over NORMAL;
// the merge after the approval procedure does not.
void merge_platform_options(bool compat_wins);

// The tables inside the file, bounded by the 8,192 bytes read: the entry at index,
// or null when the file has no table or the entry would not lie wholly inside the
// loaded image. A table that runs off the end of the image ends there.
const BlockDescriptor* platform_block(uint16_t index);
const uint8_t* platform_device_row(uint16_t index);

// Merges the file's device rows into the flash device table; 0 or the error code
// (-14, -15) for the caller to end the run with. The device table implements it
// (flash/device_table.cpp, reading the rows through platform_device_row), so the
// platform file's checks reach it without including flash/.
int16_t merge_platform_devices();

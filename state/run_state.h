// The run state: the option word, the progress flags and the one process-wide
// record that every step of the run reads and writes.
#pragma once
#include <stdint.h>

#include "state/window_types.h"
#include "state/response_record.h"
#include "target/seam.h"

using RunOptions = uint32_t;

constexpr RunOptions OPT_NO_AUTOSENSE = 0x00000001;       // /A: use the preset identification codes
constexpr RunOptions OPT_BACKUP = 0x00000002;             // /BU: save the flash before programming
constexpr RunOptions OPT_ONLY_IF_DIFFERENT = 0x00000004;  // /N
constexpr RunOptions OPT_PRODUCTION = 0x00000008;         // /P: no full-screen interface
constexpr RunOptions OPT_SILENT = 0x00000010;             // /S: no tick at checkpoints
constexpr RunOptions OPT_VERIFY_BLOCKS = 0x00000020;      // /V
constexpr RunOptions OPT_PLATFORM_STRING = 0x00000040;    // /PF="opts"
constexpr RunOptions OPT_SAME_PART_NUMBER = 0x00000080;   // set at start; /PN; cleared by /NOCHK
constexpr RunOptions OPT_VERIFY_CHECKSUM = 0x00000100;    // /CS
constexpr RunOptions OPT_NO_BIOS_INFO = 0x00000200;       // /NOBIOSINFO
constexpr RunOptions OPT_SECTOR_ERASE = 0x00000400;       // /SE
constexpr RunOptions OPT_DMI_MODE_3 = 0x00000800;         // platform option word only
constexpr RunOptions OPT_REMOTE = 0x00001000;             // /REMOTE
constexpr RunOptions OPT_NO_OLDER = 0x00002000;           // /NOB
constexpr RunOptions OPT_CLEAR_CMOS = 0x00010000;         // /C, /CZ
constexpr RunOptions OPT_OVERRIDE_PLATFORM = 0x00040000;  // /O
constexpr RunOptions OPT_NO_XMS_CHECK = 0x00080000;       // /X
constexpr RunOptions OPT_CHECK_SIZE = 0x00100000;         // /I
constexpr RunOptions OPT_RETRY = 0x00200000;              // /Rn
constexpr RunOptions OPT_ZERO_FIRST = 0x00400000;         // /Z
constexpr RunOptions OPT_SWAP_DETECT = 0x00800000;        // platform option word only
constexpr RunOptions OPT_READ_OUT = 0x01000000;           // /RO
constexpr RunOptions OPT_MULTI_NORMAL = 0x02000000;       // initial value; /SO=NORMAL
constexpr RunOptions OPT_MULTI_COMPAT = 0x04000000;       // /SO=COMPAT
constexpr RunOptions OPT_MANUFACTURING = 0x08000000;      // /MFG
constexpr RunOptions OPT_COMMAND_LINE = 0x10000000;       // set at start and by every option
constexpr RunOptions OPT_EXIT = 0x80000000;               // /EXIT, /RO: return to DOS instead of restarting

// The option word at program start, and what the first step of the run ORs in.
constexpr RunOptions kInitialOptions = OPT_MULTI_NORMAL;
constexpr RunOptions kStartOptions = OPT_SAME_PART_NUMBER | OPT_COMMAND_LINE;

// Progress flags of run_flags: set once, never cleared; the fatal path chooses its
// ending by them.
enum RunFlag : uint32_t {
    screen_available = 0x00000200,
    dos2_environment = 0x00000400,
    interrupts_masked = 0x00000800,
    flat_mode_on = 0x00001000,
    platform_initialized = 0x00002000,
    flash_write_started = 0x00004000,
    windows_on = 0x00008000,
    dmi_requested = 0x00020000,
    fail_address_set = 0x40000000,
};

// The ten procedures a platform file can supply, by their index in its table.
enum PlatformProc : uint8_t {
    platform_begin = 0,
    platform_end = 1,
    platform_block_begin = 2,
    platform_block_end = 3,
    platform_read_block = 4,
    platform_check_params = 5,
    platform_read_id = 6,
    platform_approve = 7,
    platform_restart = 8,
    platform_checksum = 9,
    kPlatformProcCount = 10,
};

// Bound procedures as far addresses inside the loaded platform file; null = absent.
struct PlatformProcs {
    FarPtr proc[kPlatformProcCount];
};

constexpr uint16_t kNameSize = 256;        // file names and option values: 255 characters
constexpr uint16_t kLabelSize = 30;
constexpr uint16_t kDmiRequestCount = 13;
constexpr uint16_t kDmiRequestSize = 258;
constexpr uint16_t kOemRequestCount = 30;
constexpr uint16_t kWindowStackSize = 16;

struct RunState {
    RunOptions options;
    uint32_t run_flags;
    uint8_t retry_count;
    uint8_t zero_before_erase;
    uint32_t debug_flags;
    uint32_t address_xor;
    uint8_t kbc_a20_gate;
    char program_dir[kNameSize];
    char platform_file_name[kNameSize];
    char image_file_name[kNameSize];
    char backup_file_name[kNameSize];
    char swap_text[kNameSize];
    char platform_string[kNameSize];
    char select_operation_text[7];
    char platform_label[kLabelSize];
    char backup_label[kLabelSize];
    char image_label[kLabelSize];
    uint8_t confirm_update;
    uint8_t reboot_mode;
    uint8_t clear_all_cmos;
    char update_mode;
    uint16_t function_list_index;
    FarPtr video_base;
    uint16_t crtc_port;
    Window* window_stack[kWindowStackSize];
    FarPtr saved_int24_vector;
    uint8_t saved_pic_masks[2];
    uint8_t last_clock_second;
    uint32_t fail_address;
    uint16_t fail_segment;
    // The code and text that fatal_error was given (text null when none): what
    // the error window shows.
    int16_t error_code;
    const char* error_text;
    uint16_t runtime_segment;
    uint32_t image_address;
    uint16_t image_file_handle;
    uint32_t image_file_size;
    uint8_t flash_mfg_id;
    uint8_t flash_part_id;
    uint16_t flash_device_index;
    PlatformProcs procs;
    // DMI requests.
    char dmi_requests[kDmiRequestCount][kDmiRequestSize];
    FarPtr oem_requests[kOemRequestCount];
    uint8_t uuid_bytes[16];
    uint8_t uuid_pending;
    uint8_t dus_given;
    uint8_t sys_chassis_given;
};

// The command-line step's buffers: names on their way to DOS, a value checked
// before it is kept, the open response files, and the production message's
// bytes on their way from its file to standard output.
constexpr uint16_t kMessageReadSize = 128;
struct CommandLineBuffers {
    char file_name[kNameSize];
    char value[kNameSize];
    uint8_t depth;  // response files open
    ResponseFile response[kResponseDepth];
    uint8_t message_in[kMessageReadSize];
    uint8_t message_out[2 * kMessageReadSize];  // each byte in gives at most two out
};

// The platform file's buffer: 8,192 bytes are read into it at its first 16-byte
// boundary, so that file offset 0 is offset 0 of a real-mode segment.
constexpr uint16_t kPlatformFileSize = 8192;

// The update's working data: the block engine's saved block and tag flag, the
// built-in flash reader's position, and the texts and byte whose addresses go to
// the machine (the zero routines' source, the block status line).
constexpr uint16_t kBlockStatusSize = 69;  // 68 characters and a NUL
struct UpdateData {
    uint32_t saved_block_address;
    uint32_t saved_block_size;
    uint8_t tagged_block_seen;
    uint8_t zero_byte;           // the one 00h byte the zero routines read, step 0
    uint32_t reader_base;        // flash address of the reader's block 0
    uint16_t reader_counter;     // the block the reader delivers next
    uint8_t reader_builtin;      // the built-in reader stands in for the platform's
    uint16_t backup_handle;      // the backup file while the backup step writes it, else 0
    char block_status_text[kBlockStatusSize];
    char error_text[kNameSize + 48];  // "%s already exists ..." with the backup name
};

// The program's data record: the run state and every buffer whose physical address
// goes to the machine (DOS, platform procedures, the flat services). On DOS it is
// a static; on the host it lies in the simulated machine's conventional memory.
struct ProgramData {
    RunState state;
    uint8_t platform_buffer[kPlatformFileSize + 16];
    uint8_t descriptor_table[32];
    DescriptorTableImage descriptor_table_image;
    char text_buffer[256];   // texts on their way to standard output
    ConsoleData console;     // the function list, the error window and their texts
    CommandLineBuffers command_line;
    // The platform's reason for refusing the run: the procedure is promised 176
    // zeroed bytes; the rest is slack, zeroed too, so that a procedure that writes
    // a longer text than it should damages nothing of the program's.
    char approval_text[256];
    // The signature that a search of the image or the flash part looks for.
    char search_pattern[8];
    // Bytes that the image analysis copies into the image (a checksum, a UUID).
    uint8_t image_patch[20];
    UpdateData update;
};
constexpr uint16_t kApprovalTextSize = 176;

ProgramData& program_data();
inline RunState& run_state() { return program_data().state; }

// Zeroes the record and gives the run state its initial values: every member 0
// or empty except those set in program_data_reset.
void program_data_reset();

inline bool run_flag(uint32_t flag) { return (run_state().run_flags & flag) != 0; }
inline void set_run_flag(uint32_t flag) { run_state().run_flags |= flag; }
inline bool option(RunOptions bit) { return (run_state().options & bit) != 0; }

// Loading the platform file into its buffer and validating it.
#include "platform/platform_file.h"

#include "state/checkpoints.h"
#include "console/screen.h"
#include "console/windows.h"
#include "lib/strings.h"
#include "machine/dos.h"
#include "platform/platform_procs.h"
#include "state/errors.h"

uint8_t* platform_image() {
    uint8_t* buffer = program_data().platform_buffer;
    uint16_t misalign = uint16_t(near_offset(buffer) & 15);
    return misalign ? buffer + (16 - misalign) : buffer;
}

uint16_t platform_segment() {
    FarPtr p = far_of(platform_image());
    return uint16_t(p.segment + (p.offset >> 4));
}

void platform_file_load() {
    RunState& rs = run_state();
    if (run_flag(windows_on)) text_line_draw(status_loading_platform);
    uint16_t handle = file_open(rs.platform_file_name, kOpenRead);
    if (!handle) fatal_error(ERR_PLATFORM_OPEN);
    // The buffer starts zero-filled, so the rest of a shorter file's image is 0.
    uint16_t got = file_read(handle, FarPtr{0, platform_segment()}, kPlatformFileSize);
    if (got == 0) {
        file_close(handle);
        fatal_error(ERR_PLATFORM_READ);
    }
    if (!file_close(handle)) fatal_error(ERR_PLATFORM_CLOSE);
    checkpoint(rs.options, 0x03);
    function_list_mark(rs.function_list_index, MARK_DONE);
}

namespace {

constexpr uint16_t kProcTableOffset = 260;
constexpr uint16_t kV010JumpSlots[] = {260, 263, 269, 272};  // 266 is neither tested nor used
constexpr uint8_t kNearJump = 0xE9;
constexpr uint8_t kShortJump = 0xEB;
constexpr uint8_t kV010AllPresets = 0xFF;  // 0.10 option byte: use the preset identification codes
// A 0.10 file's ROM lies in the upper memory area: from A0000h up to the 1 MB line.
constexpr uint32_t kUpperMemoryStart = 0xA0000;
constexpr uint32_t kOneMegabyte = 0x100000;
// Where the platform label starts in its function-list entry.
constexpr uint16_t kPlatformLabelColumn = 32;

uint32_t read32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The entry at index of a table of records that starts at a file offset, or null
// when it would reach past the 8,192 bytes read.
const uint8_t* table_entry(uint32_t table_offset, uint16_t index, uint16_t record_size) {
    const uint32_t at = (table_offset & 0xFFFF) + uint32_t(index) * record_size;
    if (at + record_size > kPlatformFileSize) return nullptr;
    return platform_image() + at;
}

// A text field copied to a terminated local text: a field that fills its whole
// width without a NUL ends at its width, not in the next field.
void copy_field(char* out, const char* field, uint16_t width) {
    uint16_t i = 0;
    for (; i < width && field[i]; ++i) out[i] = field[i];
    out[i] = 0;
}

void check_signatures(const PlatformFile& pf) {
    if (mem_compare(pf.first_signature, "ZQFD", 4) != 0 || mem_compare(pf.second_signature, "ZQFC", 4) != 0)
        fatal_error(ERR_PLATFORM_SIGNATURE);
}

void check_version(const PlatformFile& pf) {
    if (mem_compare(pf.version, "2.00", 4) != 0 && mem_compare(pf.version, "0.10", 4) != 0)
        fatal_error(ERR_PLATFORM_VERSION);
}

// "(NAME)" becomes "(NAME title)".
void label_with_title(const PlatformFile& pf) {
    if (!pf.platform_title[0]) return;
    RunState& rs = run_state();
    char title[sizeof pf.platform_title + 1];
    copy_field(title, pf.platform_title, sizeof pf.platform_title);
    uint16_t n = str_len(rs.platform_label);
    if (n && rs.platform_label[n - 1] == ')') rs.platform_label[n - 1] = 0;
    str_append(rs.platform_label, " ", kLabelSize);
    str_append(rs.platform_label, title, kLabelSize);
    str_append(rs.platform_label, ")", kLabelSize);
}

// The function list shows the platform label in the current entry, marked
// current, and moves on to the next entry; a run without a title shows the plain
// file name.
void show_platform_label() {
    RunState& rs = run_state();
    if (!run_flag(windows_on)) return;
    function_list_write(rs.function_list_index, kPlatformLabelColumn, rs.platform_label);
    function_list_mark(rs.function_list_index, MARK_CURRENT);
    function_list_redraw();
    text_line_draw(status_identifying);
    rs.function_list_index++;
}

void check_v010_range(PlatformFile& pf) {
    const uint32_t linear = (pf.rom_address >> 16) * 16 + (pf.rom_address & 0xFFFF);
    // Tested as a distance to the 1 MB line so that a huge rom_size cannot wrap
    // the end address around and pass.
    if (pf.rom_address == 0 || linear < kUpperMemoryStart || linear > kOneMegabyte ||
        pf.rom_size > kOneMegabyte - linear)
        fatal_error(ERR_PLATFORM_V010_RANGE);
    pf.block_table_offset = 0;
    pf.image_buffer = 0;
    pf.device_table_offset = 0;
}

void check_proc_table(bool v010) {
    const uint8_t* image = platform_image();
    if (v010) {
        for (uint16_t slot : kV010JumpSlots)
            if (image[slot] != kNearJump && image[slot] != kShortJump) fatal_error(ERR_PLATFORM_JMP_TABLE);
    } else {
        const uint32_t begin = read32(image + kProcTableOffset);
        // An entry beyond the 8,192 bytes read cannot name the file's own begin
        // procedure; calling it would run whatever follows the image in memory.
        if (begin == 0 || (begin >> 16) != 0 || begin >= kPlatformFileSize) fatal_error(ERR_PLATFORM_OFFSET_TABLE);
    }
    platform_procs_bind();
}

void set_image_name(const PlatformFile& pf) {
    RunState& rs = run_state();
    if (!rs.image_file_name[0]) {
        char name[sizeof pf.image_name + 1];
        copy_field(name, pf.image_name, sizeof pf.image_name);
        str_copy(rs.image_file_name, rs.program_dir, kNameSize);
        str_append(rs.image_file_name, name, kNameSize);
    }
    char* base = file_base_name(rs.image_file_name);
    str_upper(base);
    str_append(rs.image_label, "(", kLabelSize);
    str_append(rs.image_label, base, kLabelSize);
    str_append(rs.image_label, ")", kLabelSize);
}

void check_params() {
    RunState& rs = run_state();
    if (!platform_proc_bound(platform_check_params) || !option(OPT_PLATFORM_STRING)) return;
    if (call_platform_check_params(far_of(rs.platform_string))) fatal_error(ERR_PLATFORM_PARAMS);
}

// SAVE and RESTORE blocks alternate, beginning with a SAVE and ending with a
// RESTORE; each carries no other flag.
void check_save_restore_pairing() {
    bool save_pending = false;
    for (uint16_t k = 0;; ++k) {
        const BlockDescriptor* d = platform_block(k);
        if (!d || d->size == 0 || d->image_offset == 0 || d->flash_address == 0) break;
        if (d->flags & BLOCK_SAVE) {
            if (d->flags != BLOCK_SAVE) fatal_error(ERR_SAVE_RESTORE_COMBINED);
            if (save_pending) fatal_error(ERR_SAVE_WITHOUT_RESTORE);
            save_pending = true;
        } else if (d->flags & BLOCK_RESTORE) {
            if (d->flags != BLOCK_RESTORE) fatal_error(ERR_SAVE_RESTORE_COMBINED);
            if (!save_pending) fatal_error(ERR_SAVE_WITHOUT_RESTORE);
            save_pending = false;
        }
    }
    if (save_pending) fatal_error(ERR_SAVE_WITHOUT_RESTORE);
}

}  // namespace

bool platform_version_010() { return mem_compare(platform_file().version, "0.10", 4) == 0; }

void merge_platform_options(bool compat_wins) {
    RunState& rs = run_state();
    if (!option(OPT_OVERRIDE_PLATFORM) && !platform_version_010()) rs.options |= platform_file().options;
    if (compat_wins && option(OPT_MULTI_COMPAT)) rs.options &= ~OPT_MULTI_NORMAL;
}

const BlockDescriptor* platform_block(uint16_t index) {
    const uint32_t table = platform_file().block_table_offset;
    if (table == 0) return nullptr;
    return reinterpret_cast<const BlockDescriptor*>(table_entry(table, index, sizeof(BlockDescriptor)));
}

const uint8_t* platform_device_row(uint16_t index) {
    const uint32_t table = platform_file().device_table_offset;
    if (table == 0) return nullptr;
    return table_entry(table, index, kPlatformDeviceRowSize);
}

void platform_file_validate() {
    RunState& rs = run_state();
    PlatformFile& pf = platform_file();
    check_signatures(pf);                   // 1
    check_version(pf);                      // 2
    const bool v010 = platform_version_010();
    merge_platform_options(true);           // 3
    label_with_title(pf);                   // 4
    show_platform_label();
    if (v010)                               // 5
        check_v010_range(pf);
    else if (pf.block_table_offset == 0 || pf.image_buffer == 0)
        fatal_error(ERR_PLATFORM_V200_TABLES);
    check_proc_table(v010);                 // 6
    if (v010 && uint8_t(pf.options) == kV010AllPresets) rs.options |= OPT_NO_AUTOSENSE;  // 7, even with /O
    set_image_name(pf);                     // 8, 9
    check_params();                         // 10
    if (ErrorCode e = merge_platform_devices()) fatal_error(e);  // 11
    check_save_restore_pairing();           // 12
    checkpoint(rs.options, 0x05);           // 13
}

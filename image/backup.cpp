// The backup and read-out file.
#include "image/backup.h"

#include "state/checkpoints.h"
#include "console/screen.h"
#include "console/windows.h"
#include "image/image_buffer.h"
#include "lib/format.h"
#include "machine/dos.h"
#include "platform/platform_file.h"
#include "platform/platform_procs.h"
#include "state/errors.h"
#include "state/run_state.h"

namespace {

constexpr uint32_t kFillPattern = 0xAAAA5555;
constexpr uint16_t kHalfBlock = 0x8000;
constexpr char kBackedUp[] = "Backed up";
constexpr char kExistsText[] = "%s already exists (rename or delete it)";

void fill_pattern(FarPtr buffer) {
    const FlatAddress at = far_linear(buffer);
    for (uint32_t i = 0; i < kFlashBlock; i += 4) {
        flat_poke8(at + i, uint8_t(kFillPattern));
        flat_poke8(at + i + 1, uint8_t(kFillPattern >> 8));
        flat_poke8(at + i + 2, uint8_t(kFillPattern >> 16));
        flat_poke8(at + i + 3, uint8_t(kFillPattern >> 24));
    }
}

bool still_pattern(FarPtr buffer) {
    const FlatAddress at = far_linear(buffer);
    for (uint32_t i = 0; i < kFlashBlock; i += 4)
        if (flat_read32(at + i) != kFillPattern) return false;
    return true;
}

// A failure after the file was created: no partial file is left behind.
[[noreturn]] void abandon_file(ErrorCode code, FarPtr buffer) {
    conv_free(buffer);
    backup_discard();
    fatal_error(code);
}

bool write_block(uint16_t handle, FarPtr buffer) {
    if (file_write(handle, buffer, kHalfBlock) != kHalfBlock) return false;
    const FarPtr second{buffer.offset, uint16_t(buffer.segment + kHalfBlock / 16)};
    return file_write(handle, second, kHalfBlock) == kHalfBlock;
}

// "Backing up 64kByte block %d" names the block being written, numbered from 0
// as the reader numbers them; the reader's own return value is the block after
// it (0 again for the last), which would name the wrong block. The general status
// text comes back with the next redraw of the status line.
void show_block(uint16_t number) {
    if (!run_flag(windows_on)) return;
    UpdateData& u = program_data().update;
    format(u.block_status_text, kBlockStatusSize, "Backing up 64kByte block %d", unsigned(number));
    const TextLine line{0, kStatusRow, ATTR_BANNER, STATUS_FLAGS, u.block_status_text};
    text_line_draw(line);
}

}  // namespace

void backup_discard() {
    UpdateData& u = program_data().update;
    if (!u.backup_handle) return;
    file_close(u.backup_handle);
    file_delete(run_state().backup_file_name);
    u.backup_handle = 0;
}

void backup_step() {
    RunState& rs = run_state();
    if (!option(OPT_BACKUP) && !option(OPT_READ_OUT)) {
        function_list_mark(rs.function_list_index, MARK_PASSED);
        rs.function_list_index++;
        return;
    }
    program_data().update.reader_builtin = !platform_proc_bound(platform_read_block);
    checkpoint(rs.options, 0x06);
    if (run_flag(windows_on)) {
        function_list_write(rs.function_list_index, kBackupLabelAt, rs.backup_label);
        function_list_mark(rs.function_list_index, MARK_CURRENT);
        function_list_redraw();
        text_line_draw(status_backing_up);
    }
    const FarPtr buffer = conv_alloc(kFlashBlock);
    if (far_is_null(buffer)) fatal_error(ERR_BACKUP_ALLOC);
    fill_pattern(buffer);
    int16_t next = flash_read_block(0, buffer);
    if (next < 0 || still_pattern(buffer)) {
        conv_free(buffer);
        fatal_error(ERR_BACKUP_UNSUPPORTED);
    }
    const uint16_t total = uint16_t(platform_file().rom_size >> 16);
    uint16_t written = 0;
    progress_show(function_list_window(), kBackedUp, written, total);

    const uint16_t existing = file_open(rs.backup_file_name, kOpenReadWrite);
    if (existing) {
        file_close(existing);
        conv_free(buffer);
        format(program_data().update.error_text, sizeof program_data().update.error_text, kExistsText, rs.backup_file_name);
        fatal_error(ERR_BACKUP_EXISTS, program_data().update.error_text);
    }
    const uint16_t handle = file_create(rs.backup_file_name);
    if (!handle) {
        conv_free(buffer);
        fatal_error(ERR_BACKUP_CREATE);
    }
    program_data().update.backup_handle = handle;
    for (;;) {
        show_block(written);
        if (!write_block(handle, buffer)) abandon_file(ERR_BACKUP_WRITE, buffer);
        ++written;
        progress_show(function_list_window(), kBackedUp, written, total);
        if (next == 0) break;
        next = flash_read_block(uint32_t(next), buffer);
        if (next < 0) abandon_file(ERR_BACKUP_UNSUPPORTED, buffer);
    }
    program_data().update.backup_handle = 0;
    conv_free(buffer);
    if (!file_close(handle)) fatal_error(ERR_BACKUP_CLOSE);
    checkpoint(rs.options, 0x08);
    if (run_flag(windows_on)) {
        progress_clear(function_list_window());
        function_list_mark(rs.function_list_index, MARK_DONE);
        function_list_redraw();
    }
    rs.function_list_index++;
}

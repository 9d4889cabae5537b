// The image buffer and the two ways of filling it, and the built-in flash reader.
#include "image/image_buffer.h"

#include "state/checkpoints.h"
#include "console/screen.h"
#include "console/windows.h"
#include "image/backup.h"
#include "machine/dos.h"
#include "platform/platform_file.h"
#include "platform/platform_procs.h"
#include "state/errors.h"
#include "state/run_state.h"

namespace {

constexpr uint32_t kOneMegabyte = 0x100000;
constexpr uint32_t kStagingReserve = 2 * kImagePiece;
constexpr uint16_t kUsedBlockFlags = BLOCK_ERASE | BLOCK_SAVE | BLOCK_PROGRAM | BLOCK_RESTORE;  // 0072h
constexpr uint32_t kMegabyteMask = 0x000FFFFF;
constexpr char kFromSystem[] = "(from system)  ";
constexpr char kReadIn[] = "Read in";
constexpr char kFlashReadFailed[] = "Error occurred while attempting to read data from flash part";
constexpr char kBufferOutside[] = "PLATFORM.BIN image buffer does not fit in extended memory";

uint32_t block_end(uint32_t at, uint32_t size) { return at + size; }

bool is_end_record(const BlockDescriptor& d) {
    return d.size == 0 && d.image_offset == 0 && d.flash_address == 0 && d.flags == 0;
}

// The platform file's extended-memory buffer must hold the image and, behind
// it, the largest saved block, in memory that is there and that nothing else
// uses: not the first megabyte (the program, its data and the platform file's
// own image lie there, and DOS hands the rest out), not past the end of memory,
// not wrapping around 4 GB.
void check_extended_buffer(uint32_t buffer, uint32_t rom_size) {
    const uint32_t room = rom_size + largest_save_block();
    const uint32_t end = installed_memory_end();
    if (room < rom_size || buffer < kOneMegabyte || buffer + room < buffer ||
        (end != 0 && block_end(buffer, room) > end))
        fatal_error(ERR_PLATFORM_V200_TABLES, kBufferOutside);
}

void close_image_file() {
    RunState& rs = run_state();
    if (rs.image_file_handle) file_close(rs.image_file_handle);
    rs.image_file_handle = 0;
}

[[noreturn]] void image_file_failed(ErrorCode code, FarPtr staging) {
    close_image_file();
    if (!far_is_null(staging)) conv_free(staging);
    fatal_error(code);
}

// The 4 KB piece of the 8 KB reserve that does not straddle a 64 KB boundary.
FarPtr staging_piece(FarPtr reserve) {
    const uint32_t first = far_linear(reserve);
    if ((first >> 16) == ((first + kImagePiece) >> 16)) return reserve;
    return FarPtr{0, uint16_t(reserve.segment + kImagePiece / 16)};
}

void begin_entry(const char* label, const TextLine& status) {
    RunState& rs = run_state();
    if (!run_flag(windows_on)) return;
    function_list_write(rs.function_list_index, kImageLabelAt, label);
    function_list_mark(rs.function_list_index, MARK_CURRENT);
    function_list_redraw();
    text_line_draw(status);
}

void end_entry() {
    RunState& rs = run_state();
    function_list_mark(rs.function_list_index, MARK_DONE);
    rs.function_list_index++;
    function_list_redraw();
}

}  // namespace

uint32_t largest_save_block() {
    uint32_t largest = 0;
    for (uint16_t k = 0;; ++k) {
        const BlockDescriptor* d = platform_block(k);
        if (!d || is_end_record(*d)) break;
        if ((d->flags & BLOCK_SAVE) && d->size > largest) largest = d->size;
    }
    return largest;
}

FlatAddress flash_base_address() {
    const uint32_t a = platform_file().rom_address;
    return (a >> 16) * 16 + (a & 0xFFFF);
}

void image_load_file() {
    RunState& rs = run_state();
    if (rs.update_mode == '1') return;
    const uint32_t rom_size = platform_file().rom_size;
    const uint32_t buffer = platform_file().image_buffer;
    const uint16_t pieces = uint16_t((rom_size + kImagePiece - 1) / kImagePiece);
    begin_entry(rs.image_label, status_loading_image);

    FarPtr reserve{0, 0};    // the 8 KB staging reserve (extended case)
    FarPtr block{0, 0};      // the image itself (conventional case)
    FarPtr staging{0, 0};
    uint32_t copy_at = 0;
    if (buffer != 0) {
        check_extended_buffer(buffer, rom_size);
        reserve = conv_alloc(kStagingReserve);
        if (far_is_null(reserve)) image_file_failed(ERR_IMAGE_ALLOC, reserve);
        staging = staging_piece(reserve);
        rs.image_address = buffer;
        copy_at = buffer;
    } else {
        // The saved blocks go behind the image, so the block has room for them.
        const uint32_t room = rom_size + largest_save_block();
        if (run_flag(dos2_environment) || room < rom_size) image_file_failed(ERR_IMAGE_ALLOC, reserve);
        block = conv_alloc(room);
        if (far_is_null(block)) image_file_failed(ERR_IMAGE_ALLOC, reserve);
        rs.image_address = far_linear(block);
        staging = block;
    }

    progress_show(function_list_window(), kReadIn, 0, pieces);
    uint32_t remaining = rom_size;
    for (uint16_t k = 1; remaining != 0; ++k) {
        const uint16_t count = uint16_t(remaining < kImagePiece ? remaining : kImagePiece);
        // A piece that reads short is a file shorter than the image, not just
        // one that ends early: its last bytes would be the previous piece's.
        if (file_read(rs.image_file_handle, staging, count) != count) image_file_failed(ERR_IMAGE_READ, reserve);
        if (buffer != 0) {
            flat_copy(copy_at, far_linear(staging), kImagePiece);
            if (!option(OPT_PRODUCTION) && flat_compare(copy_at, far_linear(staging), kImagePiece) != 0)
                image_file_failed(ERR_IMAGE_COPY, reserve);
            copy_at += kImagePiece;
        } else {
            staging.segment = uint16_t(staging.segment + kImagePiece / 16);
        }
        progress_show(function_list_window(), kReadIn, k, pieces);
        checkpoint(rs.options, 0x0B);
        remaining = remaining > kImagePiece ? remaining - kImagePiece : 0;
    }
    progress_clear(function_list_window());
    if (!far_is_null(reserve)) conv_free(reserve);
    rs.image_file_size = file_length(rs.image_file_handle);
    const uint8_t closed = file_close(rs.image_file_handle);
    rs.image_file_handle = 0;
    if (!closed) {
        if (!far_is_null(block)) conv_free(block);
        fatal_error(ERR_IMAGE_CLOSE);
    }
    checkpoint(rs.options, 0x0C);
    end_entry();
}

void image_read_system() {
    RunState& rs = run_state();
    if (rs.update_mode != '1') return;
    if (run_flag(dos2_environment)) fatal_error(ERR_IMAGE_ALLOC);
    program_data().update.reader_builtin = !platform_proc_bound(platform_read_block);
    begin_entry(kFromSystem, status_loading_from_system);

    const uint32_t rom_size = platform_file().rom_size;
    const uint32_t buffer = platform_file().image_buffer;
    FarPtr staging{0, 0};
    uint32_t copy_at = 0;
    if (buffer != 0) {
        check_extended_buffer(buffer, rom_size);
        staging = conv_alloc(kFlashBlock);
        if (far_is_null(staging)) fatal_error(ERR_IMAGE_ALLOC);
        rs.image_address = buffer;
        copy_at = buffer;
    } else {
        const uint32_t room = rom_size + largest_save_block();
        if (room < rom_size) fatal_error(ERR_IMAGE_ALLOC);
        staging = conv_alloc(room);
        if (far_is_null(staging)) fatal_error(ERR_IMAGE_ALLOC);
        rs.image_address = far_linear(staging);
    }
    const FarPtr taken = staging;
    // The reader must not deliver more blocks than the buffer holds: the loop
    // stops at the buffer's end whatever the reader says.
    const uint16_t total = uint16_t(rom_size >> 16);
    progress_show(function_list_window(), kReadIn, 0, total);
    int16_t next = 0;
    for (uint16_t done = 1;; ++done) {
        next = flash_read_block(uint32_t(next), staging);
        if (next < 0) {
            conv_free(taken);
            fatal_error(ERR_BACKUP_UNSUPPORTED);
        }
        if (buffer != 0) {
            flat_copy(copy_at, far_linear(staging), kFlashBlock);
            if (!option(OPT_PRODUCTION) && flat_compare(copy_at, far_linear(staging), kFlashBlock) != 0) {
                conv_free(taken);
                fatal_error(ERR_IMAGE_COPY);
            }
            copy_at += kFlashBlock;
        } else {
            staging.segment = uint16_t(staging.segment + kFlashBlock / 16);
        }
        progress_show(function_list_window(), kReadIn, done, total);
        checkpoint(rs.options, 0x0B);
        if (next == 0 || done >= total) break;
    }
    if (buffer != 0) conv_free(taken);
    progress_clear(function_list_window());
    checkpoint(rs.options, 0x0C);
    end_entry();
}

int16_t flash_read_builtin(uint32_t block, FarPtr buffer) {
    UpdateData& u = program_data().update;
    const uint32_t xor_value = run_state().address_xor;
    if (block == 0) {
        u.reader_counter = 0;
        uint32_t base = 0xFFFFFFFF;
        bool listed = false;
        for (uint16_t k = 0;; ++k) {
            const BlockDescriptor* d = platform_block(k);
            if (!d || d->size == 0) break;
            if ((d->flags & kUsedBlockFlags) == 0) continue;
            if (d->flash_address < base) base = d->flash_address;
            listed = true;
        }
        // Without a used block, starting from FFFFFFFFh would read across the
        // top of memory and wrap around to address 0: a version 0.10 file names
        // its part by its ROM address, any other file gets the top 64 KB.
        if (!listed) base = platform_version_010() ? flash_base_address() : 0x10000u * 0xFFFFu;
        // Whole 64 KB blocks: from a base inside a block the reader would never
        // meet the 1 MB line and would go on across 4 GB into RAM.
        u.reader_base = base & ~(kFlashBlock - 1);
    }
    const uint32_t source = (u.reader_base + uint32_t(u.reader_counter) * kFlashBlock) ^ xor_value;
    const FlatAddress to = far_linear(buffer);
    flat_copy(to, source, kFlashBlock);
    if (flat_compare(to, source, kFlashBlock) != 0) {
        backup_discard();
        fatal_error(ERR_VERIFY, kFlashReadFailed);
    }
    u.reader_counter++;
    if (((u.reader_base + uint32_t(u.reader_counter) * kFlashBlock) & kMegabyteMask) == 0) u.reader_counter = 0;
    return int16_t(u.reader_counter);
}

int16_t flash_read_block(uint32_t block, FarPtr buffer) {
    if (program_data().update.reader_builtin) return flash_read_builtin(block, buffer);
    return call_platform_read_block(block, buffer);
}

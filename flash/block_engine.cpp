// The block engine.
#include "flash/block_engine.h"

#include "state/checkpoints.h"
#include "console/screen.h"
#include "console/windows.h"
#include "flash/algorithms.h"
#include "flash/block_layouts.h"
#include "flash/device_table.h"
#include "image/image_buffer.h"
#include "lib/format.h"
#include "platform/platform_procs.h"
#include "state/errors.h"
#include "state/run_state.h"

namespace {

constexpr uint32_t kSmallPiece = 0x1000;   // the pieces of the displayed zero and program work
constexpr uint32_t kLargePiece = 0x10000;  // the pieces of copies and of bit-23 erases
constexpr uint16_t kMarkFirstColumn = 28;  // block column c is character 28 + c of a step line
constexpr uint16_t kBlockColumns = 16;
constexpr uint8_t MARK_STEP_RUNNING = 0x11;
constexpr uint8_t MARK_CLEARED = 0x20;
constexpr uint32_t kDebugRetryPass = 0x00004000;  // /DEBUG R: every pass counts as failed
constexpr uint16_t kRowLimit = 136;
constexpr uint16_t kSteps[] = {FL_SAVE, FL_RESTORE, FL_ZERO, FL_ERASE, FL_PROGRAM, FL_VERIFY};

UpdateData& work() { return program_data().update; }

bool is_end_record(const BlockDescriptor& d) {
    return d.size == 0 && d.image_offset == 0 && d.flash_address == 0 && d.flags == 0;
}

// Descriptor i of the list, or null at its end record. A list read from the
// platform file also ends with the 8,192 bytes read: a full table without an end
// record is not followed into the memory behind the file.
const BlockDescriptor* list_block(const BlockDescriptor* list, uint16_t i) {
    const BlockDescriptor* d = list == platform_block(0) ? platform_block(i) : list + i;
    return d && !is_end_record(*d) ? d : nullptr;
}

bool windows() { return run_flag(windows_on); }

void mark(uint16_t entry, uint16_t column, uint8_t value) {
    console_data().function_list_text[entry][kMarkFirstColumn + column] = char(value);
}

void clear_step_columns() {
    for (uint16_t entry : kSteps)
        for (uint16_t c = 0; c < kBlockColumns; ++c) mark(entry, c, MARK_CLEARED);
}

void block_digit(uint16_t column) {
    mark(FL_BLOCK, column, uint8_t(column < 10 ? '0' + column : 'A' + column - 10));
    function_list_redraw();
}

// A step's final mark, and the redraw that follows it.
void step_done(uint16_t entry, uint16_t column, uint8_t value) {
    mark(entry, column, value);
    function_list_redraw();
}

void show_status(const char* text, uint32_t a, uint32_t b, uint32_t c) {
    char* line = work().block_status_text;
    format(line, kBlockStatusSize, text, a, b, c);
    text_line_draw(TextLine{0, kStatusRow, ATTR_BANNER, STATUS_FLAGS, line});
}

void flash_status(int16_t status) {
    if (status != 0) fatal_error(status);
}

// The routines of a device row, or null when the row is unusable (no such row,
// an empty one, an algorithm the table does not hold).
const FlashAlgorithm* row_routines(int16_t index) {
    if (uint16_t(index) >= kRowLimit) return nullptr;
    const FlashDevice& row = device_row(uint16_t(index));
    if (row.mfg_id == 0 || row.algorithm >= kAlgorithmCount) return nullptr;
    return &flash_algorithm(row.algorithm);
}

// Bit 23 of the options (set only by the platform file) asks for routines that
// see at most 64 KB at a time; with it, blocks above 64 KB go in 64 KB pieces,
// each at its own XORed address.
bool large_pieces(uint32_t size) { return size > kLargePiece && option(OPT_SWAP_DETECT); }

uint32_t piece_length(uint32_t size, uint32_t k, uint32_t piece) {
    const uint32_t rest = size - k * piece;
    return rest < piece ? rest : piece;
}

uint32_t pieces_of(uint32_t size, uint32_t piece) { return size / piece + (size % piece != 0); }

// Calls routine over the block: once, or in 64 KB pieces under bit 23.
void call_whole_or_large(FlashRoutine routine, const BlockDescriptor& d, FlatAddress source, uint32_t step) {
    const uint32_t xor_value = run_state().address_xor;
    if (!large_pieces(d.size)) {
        flash_status(routine(d.flash_address ^ xor_value, source, d.size, step));
        return;
    }
    for (uint32_t k = 0, n = pieces_of(d.size, kLargePiece); k < n; ++k)
        flash_status(routine((d.flash_address + k * kLargePiece) ^ xor_value,
                             source + (step ? k * kLargePiece : 0), piece_length(d.size, k, kLargePiece), step));
}

// Calls routine in 4 KB pieces, with checkpoint code before each and the
// progress line after it.
void call_small_pieces(FlashRoutine routine, const BlockDescriptor& d, FlatAddress source, uint32_t step,
                       uint16_t code, const char* label) {
    const uint32_t xor_value = run_state().address_xor;
    const uint16_t n = uint16_t(pieces_of(d.size, kSmallPiece));
    for (uint16_t k = 0; k < n; ++k) {
        checkpoint(run_state().options, code);
        flash_status(routine((d.flash_address + uint32_t(k) * kSmallPiece) ^ xor_value,
                             source + (step ? uint32_t(k) * kSmallPiece : 0),
                             piece_length(d.size, k, kSmallPiece), step));
        progress_show(function_list_window(), label, uint16_t(k + 1), n);
    }
    progress_clear(function_list_window());
}

// The saved block's pieces, at the flash addresses the save reads them from and
// the restore writes them back to: one piece up to 64 KB, else 64 KB pieces, each
// at its own XORed address (the block's address is then kept without the XOR).
// kSave copies the flash to the save area, kProgram programs the saved bytes
// back; kCompare reads the flash against the save area and returns kDiffers
// when a byte that differs reads FFh, kProgrammed when one reads anything else.
enum SavedWork : uint8_t { kSave, kCompare, kProgram };
constexpr uint8_t kDiffers = 1, kProgrammed = 2;

uint8_t saved_pieces(SavedWork job, FlashRoutine program, FlatAddress save_area) {
    const UpdateData& u = work();
    const uint32_t size = u.saved_block_size;
    uint8_t found = 0;
    for (uint32_t k = 0, n = pieces_of(size, kLargePiece); k < n; ++k) {
        const uint32_t length = piece_length(size, k, kLargePiece);
        const FlatAddress flash = size <= kLargePiece
                                      ? u.saved_block_address
                                      : (u.saved_block_address + k * kLargePiece) ^ run_state().address_xor;
        const FlatAddress saved = save_area + k * kLargePiece;
        if (job == kSave) flat_copy(saved, flash, length);
        if (job == kProgram) flash_status(program(flash, saved, length, 1));
        if (job == kCompare)
            for (uint32_t i = 0; i < length; ++i) {
                const uint8_t now = flat_read8(flash + i);
                if (now != flat_read8(saved + i)) found |= now == 0xFF ? kDiffers : kProgrammed;
            }
    }
    return found;
}

void copy_flash_to_save_area(const BlockDescriptor& d, FlatAddress save_area) {
    UpdateData& u = work();
    u.saved_block_size = d.size;
    u.saved_block_address = d.size <= kLargePiece ? d.flash_address ^ run_state().address_xor : d.flash_address;
    saved_pieces(kSave, nullptr, save_area);
}

// The saved contents go back with the part's program routine: flash does not
// take plain memory writes, and on a part with a command register a plain write
// of the saved bytes would be read as commands (20h 20h erases a 28F010). The
// routine can only clear bits, so it runs only where every byte that differs
// from its saved value reads FFh, erased by an earlier block. A byte that reads
// anything else was programmed or zeroed since its erase: programming over it
// would leave neither the image nor the saved bytes and fail mid-update. Such a
// block is left as the earlier blocks left it, which is what plain writes leave
// on a part that ignores them; false tells the caller it was not restored.
bool restore_saved_block(const FlashAlgorithm& routines, FlatAddress save_area) {
    const uint8_t found = saved_pieces(kCompare, nullptr, save_area);
    if (found == kDiffers) saved_pieces(kProgram, routines.program, save_area);
    return !(found & kProgrammed);
}

bool verify_block(const BlockDescriptor& d, FlatAddress source) {
    const uint32_t xor_value = run_state().address_xor;
    if (!large_pieces(d.size)) return flat_compare(source, d.flash_address ^ xor_value, d.size) == 0;
    for (uint32_t k = 0, n = pieces_of(d.size, kLargePiece); k < n; ++k)
        if (flat_compare(source + k * kLargePiece, (d.flash_address + k * kLargePiece) ^ xor_value,
                         piece_length(d.size, k, kLargePiece)) != 0)
            return false;
    return true;
}

// A call over count bytes from at that would run past 4 GB, round to the
// interrupt vectors at address 0.
bool wraps(uint32_t at, uint32_t count) { return at + (count - 1) < at; }

// Whether a call over the block in pieces of piece bytes, each at its own XORed
// address as the engine makes them (a piece as large as the block: one call),
// would run past 4 GB.
bool calls_wrap(const BlockDescriptor& d, uint32_t piece) {
    const uint32_t xor_value = run_state().address_xor;
    for (uint32_t k = 0, n = pieces_of(d.size, piece); k < n; ++k)
        if (wraps((d.flash_address + k * piece) ^ xor_value, piece_length(d.size, k, piece))) return true;
    return false;
}

[[noreturn]] void refuse_block(uint16_t i, const char* why) {
    char* text = work().error_text;
    format(text, sizeof work().error_text, "PLATFORM.BIN block %u %s", unsigned(i), why);
    fatal_error(ERR_PLATFORM_V200_TABLES, text);
}

}  // namespace

// Blocks that cannot be carried out as written are refused before the first
// block is touched, with a text naming the block: one that would program from
// outside the image, and one whose range, or any routine call or copy over it
// as the engine will make it (address XOR applied), runs past 4 GB. Only the
// blocks that the pass will process count, with the zero calls their part makes.
void check_block_list(const BlockDescriptor* list) {
    const RunState& rs = run_state();
    const uint32_t rom_size = platform_file().rom_size;
    const bool compat = option(OPT_MULTI_COMPAT);
    bool tagged_seen = work().tagged_block_seen;
    for (uint16_t i = 0;; ++i) {
        const BlockDescriptor* d = list_block(list, i);
        if (!d) break;
        const bool tagged = d->mfg_id == rs.flash_mfg_id && d->part_id == rs.flash_part_id;
        const bool processed = compat || tagged || (d->mfg_id == 0 && d->part_id == 0 && !tagged_seen);
        tagged_seen = tagged_seen || tagged;
        const bool own_row = compat && d->mfg_id != 0 && d->part_id != 0;
        const FlashAlgorithm* routines = row_routines(own_row ? find_device(d->mfg_id, d->part_id)
                                                              : find_device(rs.flash_mfg_id, rs.flash_part_id));
        if (!processed || d->size == 0 || !routines) continue;
        const uint16_t f = d->flags;
        if ((f & BLOCK_PROGRAM) && (d->image_offset > rom_size || d->size > rom_size - d->image_offset))
            refuse_block(i, "programs from outside the BIOS image");
        const uint32_t whole_or_large = large_pieces(d->size) ? kLargePiece : d->size;
        const bool zero = ((f & BLOCK_ZERO) || ((f & BLOCK_ERASE) && rs.zero_before_erase)) &&
                          routines->zero != no_operation;
        if (wraps(d->flash_address, d->size) || ((f & BLOCK_SAVE) && calls_wrap(*d, kLargePiece)) ||
            ((f & BLOCK_ERASE) && calls_wrap(*d, whole_or_large)) ||
            ((zero || (f & BLOCK_PROGRAM)) &&
             calls_wrap(*d, option(OPT_PRODUCTION) ? whole_or_large : kSmallPiece)))
            refuse_block(i, "reaches past 4 GB");
    }
}

void check_image_size() {
    const RunState& rs = run_state();
    if (!option(OPT_CHECK_SIZE) || rs.image_file_size == 0) return;
    if (rs.image_file_size / 1024 != device_size_kb(int16_t(rs.flash_device_index))) fatal_error(ERR_IMAGE_SIZE);
}

int16_t process_block(uint16_t block_number, const BlockDescriptor& d, uint16_t row_index, uint16_t c) {
    RunState& rs = run_state();
    const uint32_t xor_value = rs.address_xor;
    const FlatAddress a = d.flash_address ^ xor_value;
    const FlatAddress s = rs.image_address + d.image_offset;
    const uint32_t n = d.size;
    const FlashAlgorithm* row = row_routines(int16_t(row_index));
    if (!row) return ERR_PART_UNKNOWN;
    const FlashAlgorithm& routines = *row;
    // A descriptor of size 0 that is not the end record asks for nothing: the
    // routines need at least one byte, so it is passed over like a block that the
    // platform did itself.
    if (n == 0) return 0;
    if (platform_proc_bound(platform_block_begin) && call_platform_block_begin(block_number)) return 0;

    const FlatAddress save_area = rs.image_address + platform_file().rom_size;
    UpdateData& u = work();
    if (d.flags & BLOCK_SAVE) {
        mark(FL_SAVE, c, MARK_STEP_RUNNING);
        if (windows()) {
            function_list_redraw();
            show_status("SAVING block from %lX to %lX with %lX bytes", s, save_area, n);
        }
        checkpoint(rs.options, 0x10);
        copy_flash_to_save_area(d, save_area);
        checkpoint(rs.options, 0x11);
        step_done(FL_SAVE, c, MARK_DONE);
    } else {
        step_done(FL_SAVE, c, MARK_PASSED);
    }

    if (d.flags & BLOCK_RESTORE) {
        mark(FL_RESTORE, c, MARK_STEP_RUNNING);
        if (windows()) {
            function_list_redraw();
            show_status("RESTORING block from %lX to %lX with %lX bytes", save_area, u.saved_block_address,
                        u.saved_block_size);
        }
        checkpoint(rs.options, 0x12);
        bool restored = true;
        if (u.saved_block_address != 0 && u.saved_block_size != 0) restored = restore_saved_block(routines, save_area);
        u.saved_block_address = 0;
        u.saved_block_size = 0;
        // A block that could not be restored shows it: no restore-done checkpoint,
        // and its restore column marked passed over.
        if (restored) checkpoint(rs.options, 0x13);
        step_done(FL_RESTORE, c, restored ? MARK_DONE : MARK_PASSED);
    } else {
        step_done(FL_RESTORE, c, MARK_PASSED);
    }

    const bool zero = ((d.flags & BLOCK_ZERO) || ((d.flags & BLOCK_ERASE) && rs.zero_before_erase)) &&
                      routines.zero != no_operation;
    if (zero) {
        checkpoint(rs.options, 0x14);
        mark(FL_ZERO, c, MARK_STEP_RUNNING);
        const FlatAddress zero_byte = flat_of(&u.zero_byte);
        if (!option(OPT_PRODUCTION)) {
            if (windows()) {
                function_list_redraw();
                show_status("ZEROING block at %lX with %lX bytes", a, n, 0);
            }
            call_small_pieces(routines.zero, d, zero_byte, 0, 0x14, "Zeroed");
        } else {
            call_whole_or_large(routines.zero, d, zero_byte, 0);
        }
        checkpoint(rs.options, 0x15);
        step_done(FL_ZERO, c, MARK_DONE);
    } else {
        step_done(FL_ZERO, c, MARK_PASSED);
    }

    if (d.flags & BLOCK_ERASE) {
        mark(FL_ERASE, c, MARK_STEP_RUNNING);
        if (windows()) {
            function_list_redraw();
            show_status("ERASING block at %lX with %lX bytes", a, n, 0);
        }
        checkpoint(rs.options, 0x16);
        call_whole_or_large(routines.erase, d, s, 0);
        checkpoint(rs.options, 0x17);
        step_done(FL_ERASE, c, MARK_DONE);
    } else {
        step_done(FL_ERASE, c, MARK_PASSED);
    }

    if (d.flags & BLOCK_PROGRAM) {
        mark(FL_PROGRAM, c, MARK_STEP_RUNNING);
        checkpoint(rs.options, 0x18);
        if (!option(OPT_PRODUCTION)) {
            if (windows()) {
                function_list_redraw();
                show_status("PROGRAMMING block at %lX from %lX with %lX bytes", a, s, n);
            }
            call_small_pieces(routines.program, d, s, 1, 0x18, "Programmed");
        } else {
            call_whole_or_large(routines.program, d, s, 1);
        }
        checkpoint(rs.options, 0x19);
        step_done(FL_PROGRAM, c, MARK_DONE);
    } else {
        step_done(FL_PROGRAM, c, MARK_PASSED);
    }

    if ((d.flags & BLOCK_PROGRAM) && option(OPT_VERIFY_BLOCKS)) {
        mark(FL_VERIFY, c, MARK_STEP_RUNNING);
        if (windows()) {
            function_list_redraw();
            show_status("VERIFYING block at %lX from %lX with %lX bytes", a, s, n);
        }
        checkpoint(rs.options, 0x1A);
        if (!verify_block(d, s)) fatal_error(ERR_VERIFY);
        checkpoint(rs.options, 0x1B);
        mark(FL_VERIFY, c, MARK_DONE);
    } else {
        mark(FL_VERIFY, c, MARK_PASSED);
    }

    if (platform_proc_bound(platform_block_end)) call_platform_block_end(block_number);
    function_list_redraw();
    return 0;
}

namespace {

int16_t block_failed(int16_t status) {
    if (run_state().retry_count != 0) return 1;
    fatal_error(status);
}

int16_t normal_pass(const BlockDescriptor* list, uint8_t mfg_id, uint8_t part_id) {
    UpdateData& u = work();
    uint16_t n = 0;
    for (uint16_t i = 0; list_block(list, i); ++i) {
        const BlockDescriptor& d = list[i];
        if (n % kBlockColumns == 0) clear_step_columns();
        const uint16_t c = n % kBlockColumns;
        const bool tagged = d.mfg_id == mfg_id && d.part_id == part_id;
        const bool untagged = d.mfg_id == 0 && d.part_id == 0;
        if (tagged || untagged) block_digit(c);
        int16_t row = find_device(mfg_id, part_id);
        if (tagged) {
            row = find_device(d.mfg_id, d.part_id);
            u.tagged_block_seen = 1;
        }
        if (tagged || (untagged && !u.tagged_block_seen)) {
            const int16_t status = process_block(i, d, uint16_t(row), c);
            if (status != 0) return block_failed(status);
            n = uint16_t(c + 1);
        }
    }
    return 0;
}

int16_t compat_pass(const BlockDescriptor* list, uint8_t mfg_id, uint8_t part_id) {
    for (uint16_t i = 0; list_block(list, i); ++i) {
        const BlockDescriptor& d = list[i];
        if (i % kBlockColumns == 0) clear_step_columns();
        const uint16_t c = i % kBlockColumns;
        block_digit(c);
        const int16_t row = (d.mfg_id != 0 && d.part_id != 0) ? find_device(d.mfg_id, d.part_id)
                                                              : find_device(mfg_id, part_id);
        const int16_t status = process_block(i, d, uint16_t(row), c);
        if (status != 0) return block_failed(status);
    }
    return 0;
}

}  // namespace

int16_t flash_block_list(const BlockDescriptor* list, uint8_t mfg_id, uint8_t part_id) {
    if (option(OPT_MULTI_COMPAT)) return compat_pass(list, mfg_id, part_id);
    return normal_pass(list, mfg_id, part_id);
}

void flash_all_blocks() {
    RunState& rs = run_state();
    function_list_mark(rs.function_list_index, MARK_CURRENT);
    const BlockDescriptor* list = platform_block(0);
    // A file without a block list (version 0.10) gets the part's default layout,
    // placed where the file says the part is: its ROM address in the first
    // megabyte, not the image buffer in RAM.
    if (platform_file().block_table_offset == 0 || !list)
        list = make_default_blocks(flash_base_address(), platform_file().rom_size, rs.flash_device_index);
    else
        check_block_list(list);
    set_run_flag(flash_write_started);
    // /DEBUG R counts every pass as failed, to try the retries on a good board.
    const bool debug_retry = (rs.debug_flags & kDebugRetryPass) != 0;
    int16_t r = flash_block_list(list, rs.flash_mfg_id, rs.flash_part_id);
    if (debug_retry) r = 1;
    if (r != 0) {
        if (rs.retry_count == 0) fatal_error(r);
        // A pass is repeated whole; once the retries are used up the run goes on
        // as after a good pass (a real failure on the last pass has ended the run
        // inside it).
        do {
            rs.retry_count--;
            r = flash_block_list(list, rs.flash_mfg_id, rs.flash_part_id);
            if (debug_retry) r = 1;
        } while (r != 0 && rs.retry_count != 0);
    }
    function_list_mark(rs.function_list_index, MARK_DONE);
    function_list_redraw();
    rs.function_list_index = uint16_t(rs.function_list_index + 7);
    checkpoint(rs.options, 0x1D);
}

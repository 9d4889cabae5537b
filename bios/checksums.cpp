// The image checksums. The image is summed in file order whatever the address
// XOR: the segment fields name places as the BIOS sees them at run time, which
// is the order of the file, and the XOR only moves bytes within the flash part.
#include "bios/checksums.h"

#include "bios/image_blocks.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "console/windows.h"
#include "image/image_buffer.h"
#include "lib/format.h"
#include "lib/strings.h"
#include "machine/dos.h"
#include "platform/platform_procs.h"
#include "state/errors.h"
#include "state/run_state.h"

namespace {
constexpr uint16_t kVersion302 = 302;
constexpr uint8_t kMajorExtended = 3;
constexpr uint32_t kDebugChecksum = 0x00000010;  // the CS keyword of /DEBUG
constexpr uint32_t kKilobyte = 1024;

const char kExtendedFailed[] = "BIOS ROM file may be corrupt (Extended checksum not zero)";

bool debugging() { return (run_state().debug_flags & kDebugChecksum) != 0; }

// stdout_write stages the text in the data record's text buffer: the line is
// formatted apart from it.
void debug_line(const char* fmt, uint32_t value) {
    char line[48];
    format(line, sizeof line, fmt, value);
    stdout_write(line);
}

[[noreturn]] void debug_finish() {
    stdout_write("Press any key to exit\n\n");
    run_state().options |= OPT_EXIT;
    key_wait();
    completion();
}

bool tag_at(uint32_t offset, const char* tag) {
    for (uint16_t i = 0; i < 4; ++i)
        if (image_byte(offset + i) != uint8_t(tag[i])) return false;
    return true;
}
}  // namespace

ChecksumLayout checksum_layout() {
    ChecksumLayout l{};
    l.size = image_size();
    l.tail_start = l.size;
    const uint32_t fcp = image_block_offset(kSigFcp);
    if (fcp != kNoBlock) {
        const uint16_t tail = image_word(fcp + kFcpTailSize);
        l.tail_start = tail >= l.size ? 0 : l.size - tail;
    }
    const uint32_t nvs = image_block_offset(kSigNvs);
    if (nvs != kNoBlock) {
        l.nvs_start = segment_to_offset(image_word(nvs + kNvsSegment));
        l.nvs_length = image_word(nvs + kNvsSize);
    }
    l.system = image_block_offset(kSigSystem);
    l.version = image_block_version(l.system);
    return l;
}

bool checksum_excluded(const ChecksumLayout& l, uint32_t p) {
    if (p >= l.tail_start && p < l.size) return true;
    return p >= l.nvs_start && p - l.nvs_start < l.nvs_length;
}

uint16_t standard_sum(const ChecksumLayout& l, uint32_t start) {
    uint16_t sum = 0;
    for (uint32_t p = start; p < l.size; ++p)
        if (!checksum_excluded(l, p)) sum = uint16_t(sum + image_byte(p));
    return sum;
}

uint32_t extended_sum(const ChecksumLayout& l, uint32_t start) {
    uint32_t sum = 0;
    for (uint32_t p = start; p < l.size; p += 4)
        if (!checksum_excluded(l, p)) sum += image_dword(p);
    return sum;
}

uint32_t extd_record(const ChecksumLayout& l) {
    if (l.system == kNoBlock || l.version < kVersion302) return kNoBlock;
    const uint32_t at = segment_to_offset(image_word(l.system + kSysExtdSegment));
    if (!image_span(at, kExtdRecordSize)) return kNoBlock;
    if (!tag_at(at, "EXTD") || !tag_at(at + kExtdCksmTag, "CKSM")) return kNoBlock;
    return at;
}

// A range that begins outside the image, or inside the BCPFCP tail, would sum
// nothing and pass: it fails instead, since nothing of the image has been proved.
void verify_image_checksums() {
    RunState& rs = run_state();
    if (rs.update_mode == '1') return;
    const bool procedure = platform_proc_bound(platform_checksum);
    if (!option(OPT_VERIFY_CHECKSUM) && !procedure) return;
    if (run_flag(windows_on)) text_line_draw(status_verifying_checksum);
    if (procedure) {
        if (call_platform_checksum_failed()) fatal_error(ERR_IMAGE_CHECKSUM);
        return;
    }
    const ChecksumLayout l = checksum_layout();
    // Without BCPSYS there is no range to sum: the image cannot be what it claims.
    if (l.system == kNoBlock) fatal_error(ERR_NO_BCPSYS);
    const uint32_t std_start = segment_to_offset(image_word(l.system + kSysStdChecksumSegment));
    const bool debug = debugging();
    if (debug) debug_line("Standard checksum starts at %lx.\n", std_start);
    // A tail that covers the whole range leaves nothing to sum either.
    if (std_start >= l.tail_start || uint8_t(standard_sum(l, std_start)) != 0) fatal_error(ERR_IMAGE_CHECKSUM);
    if (image_byte(l.system + kBlockMajor) == kMajorExtended) {
        const uint32_t extd = extd_record(l);
        if (extd == kNoBlock) {
            if (debug) debug_finish();
            return;
        }
        const uint32_t ext_start = segment_to_offset(image_word(l.system + kSysExtChecksumSegment));
        if (debug) {
            debug_line("Extended checksum starts at %lx.\n", ext_start);
            debug_finish();
        }
        if (ext_start >= l.size || extended_sum(l, ext_start) != 0) fatal_error(ERR_IMAGE_CHECKSUM, kExtendedFailed);
        return;
    }
    // The POST sum; an image without BCPOST has none to verify.
    const uint32_t post = image_block_offset(kSigPost);
    if (post == kNoBlock) return;
    const uint32_t post_start = segment_to_offset(image_word(post + kPostSegment));
    const uint32_t post_length = uint32_t(image_word(post + kPostSizeKb)) * kKilobyte;
    if (!image_span(post_start, post_length)) fatal_error(ERR_IMAGE_CHECKSUM);
    uint8_t sum = 0;
    for (uint32_t p = post_start; p < post_start + post_length; ++p) sum = uint8_t(sum + image_byte(p));
    if (sum != 0) fatal_error(ERR_IMAGE_CHECKSUM);
}

void update_extended_checksum() {
    const ChecksumLayout l = checksum_layout();
    const uint32_t extd = extd_record(l);
    if (extd == kNoBlock) return;
    uint8_t* value = program_data().image_patch;
    const FlatAddress field = run_state().image_address + extd + kExtdChecksum;
    mem_fill(value, 0, 4);
    flat_copy(field, flat_of(value), 4);
    const uint32_t start = segment_to_offset(image_word(l.system + kSysExtChecksumSegment));
    const uint32_t sum = 0u - extended_sum(l, start);
    for (uint16_t i = 0; i < 4; ++i) value[i] = uint8_t(sum >> (8 * i));
    flat_copy(field, flat_of(value), 4);
}

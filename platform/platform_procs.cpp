// Binding and calling the platform file's procedures.
#include "platform/platform_procs.h"

#include "lib/strings.h"
#include "platform/platform_file.h"

namespace {

constexpr uint16_t kProcTable = 260;
// Version 0.10: jump slots; 272 serves both block end and block read; 266 is not
// used; procedures 5-9 do not exist.
constexpr uint16_t kV010Slots[kPlatformProcCount] = {260, 263, 269, 272, 272, 0, 0, 0, 0, 0};
constexpr uint8_t kNearReturn = 0xC3;
constexpr uint8_t kFarReturn = 0xCB;

uint32_t table_entry(uint8_t k) {
    const uint8_t* e = platform_image() + kProcTable + 4 * k;
    return uint32_t(e[0]) | uint32_t(e[1]) << 8 | uint32_t(e[2]) << 16 | uint32_t(e[3]) << 24;
}

uint16_t call0(PlatformProc which) {
    const uint16_t zeros[2] = {0, 0};
    return platform_call(which, zeros, 2);
}

uint16_t call_with_number(PlatformProc which, uint32_t number) {
    const uint16_t args[2] = {uint16_t(number), uint16_t(number >> 16)};
    return platform_call(which, args, 2);
}

}  // namespace

void platform_procs_bind() {
    RunState& rs = run_state();
    const uint16_t segment = platform_segment();
    const uint8_t* image = platform_image();
    const bool v010 = platform_version_010();
    for (uint8_t k = 0; k < kPlatformProcCount; ++k) {
        FarPtr p{0, 0};
        if (v010) {
            if (kV010Slots[k]) p = FarPtr{kV010Slots[k], segment};
        } else if (k == platform_begin) {
            // Validation has made sure that the entry lies inside the image.
            p = FarPtr{uint16_t(table_entry(0)), segment};
        } else {
            uint16_t offset = uint16_t(table_entry(k));
            // A bare return counts as absent. Offset 0 is the file's header, not a
            // procedure, and an entry that points beyond the 8,192 bytes read cannot
            // hold one of the file's procedures: both count as absent too.
            if (offset != 0 && offset < kPlatformFileSize && image[offset] != kNearReturn &&
                image[offset] != kFarReturn)
                p = FarPtr{offset, segment};
        }
        rs.procs.proc[k] = p;
    }
}

bool platform_proc_bound(PlatformProc which) { return !far_is_null(run_state().procs.proc[which]); }

uint16_t platform_call(PlatformProc which, const uint16_t* args, uint16_t count) {
    return far_call(run_state().procs.proc[which], args, count);
}

void call_platform_begin() { call0(platform_begin); }
void call_platform_end() { call0(platform_end); }

bool call_platform_block_begin(uint32_t descriptor_index) {
    return call_with_number(platform_block_begin, descriptor_index) != 0;
}

void call_platform_block_end(uint32_t descriptor_index) { call_with_number(platform_block_end, descriptor_index); }

int16_t call_platform_read_block(uint32_t block, FarPtr buffer) {
    const uint16_t args[4] = {uint16_t(block), uint16_t(block >> 16), buffer.offset, buffer.segment};
    return int16_t(platform_call(platform_read_block, args, 4));
}

bool call_platform_check_params(FarPtr text) {
    const uint16_t args[2] = {text.offset, text.segment};
    return platform_call(platform_check_params, args, 2) != 0;
}

uint16_t call_platform_read_id(uint8_t preset_mfg_id, uint8_t preset_part_id) {
    const uint16_t args[2] = {uint16_t(preset_part_id << 8 | preset_mfg_id), 0};
    return platform_call(platform_read_id, args, 2);
}

uint16_t call_platform_approve(FarPtr buffer) {
    const uint16_t args[2] = {buffer.offset, buffer.segment};
    return platform_call(platform_approve, args, 2);
}

void call_platform_restart() {
    call0(platform_restart);
    cpu_halt();
}

bool call_platform_checksum_failed() { return (call0(platform_checksum) & 0xFF) != 0; }

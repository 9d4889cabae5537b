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

}  // namespace

void platform_procs_bind() {
    RunState& rs = run_state();
    const uint16_t segment = platform_segment();
    const uint8_t* image = platform_image();
    const bool v010 = mem_compare(platform_file().version, "0.10", 4) == 0;
    for (uint8_t k = 0; k < kPlatformProcCount; ++k) {
        FarPtr p{0, 0};
        if (v010) {
            if (kV010Slots[k]) p = FarPtr{kV010Slots[k], segment};
        } else if (k == platform_begin) {
            p = FarPtr{uint16_t(table_entry(0)), segment};
        } else {
            uint16_t offset = uint16_t(table_entry(k));
            // A bare return counts as absent. An entry that points beyond the
            // 8,192 bytes read cannot hold one of the file's procedures.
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

// Loading the platform file into its buffer.
#include "platform/platform_file.h"

#include "console/checkpoints.h"
#include "machine/dos.h"
#include "run/errors.h"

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
}

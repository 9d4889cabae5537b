// BIOS images for the host tests: built by the image builder (tools/), staged in
// the virtual PC's extended memory as the image buffer, and read back.
#pragma once
#include <stdint.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "platform/platform_file.h"
#include "state/run_state.h"
#include "sim/board/machine.h"
#include "tests/unit/harness.h"
#include "builders/bios_builder.h"

namespace biostest {

using biosbuild::Description;
using biosbuild::DmiString;
using biosbuild::Sum;

constexpr uint32_t kImageAt = 0x200000;  // 2 MB, where valid_v200 puts the buffer

// A 128 KB image with BCPSYS 3.02 that passes every sum: the extended range is
// the whole image and holds the EXTD record in its first paragraph, the
// standard range starts after that paragraph. A change of ext_checksum then
// leaves the standard sum alone, as a DMI write needs.
inline Description image_302() {
    Description d;
    d.size = 0x20000;
    biosbuild::System s;
    s.at = 0x1F000;
    s.std_checksum_segment = 0xE001;
    s.ext_checksum_segment = 0xE000;
    d.system = s;
    d.fcp = biosbuild::Fcp{0x1F180, 16};
    d.extd = biosbuild::Extd{0x0};
    return d;
}

// A 128 KB image with BCPSYS 2.xx and a POST block over the top 64 KB.
inline Description image_post(uint8_t major = 2) {
    Description d;
    d.size = 0x20000;
    biosbuild::System s;
    s.at = 0x1F000;
    s.version = {major, 0};
    d.system = s;
    d.post = biosbuild::Post{0x1F140, 0x10000, 64};
    return d;
}

inline std::vector<uint8_t> build(const Description& d) { return biosbuild::build(d); }

// The image in extended memory, rom_size and image_address set, flat mode on.
// Call inside a harness run, after program_data_reset.
inline void stage(pcsim::Machine& m, const std::vector<uint8_t>& image, uint32_t at = kImageAt) {
    platform_file().rom_size = uint32_t(image.size());
    run_state().image_address = at;
    flat_mode_enter();
    for (size_t i = 0; i < image.size(); ++i) m.memory().write8(uint32_t(at + i), image[i]);
}

inline std::vector<uint8_t> staged(pcsim::Machine& m, uint32_t size, uint32_t at = kImageAt) {
    std::vector<uint8_t> out(size);
    for (uint32_t i = 0; i < size; ++i) out[i] = m.memory().read8(at + i);
    return out;
}

// A board whose running BIOS (E0000h-FFFFFh) is the given image.
inline pcsim::Board board_with_bios(const std::vector<uint8_t>& running) {
    pcsim::Board b = harness::quiet_board();
    b.extended_kb = 15360;
    b.bios_image = running;
    return b;
}

// The byte sum of a span, for tests that check a write kept it.
inline uint8_t byte_sum(const std::vector<uint8_t>& v, uint32_t from, uint32_t count) {
    uint8_t s = 0;
    for (uint32_t i = 0; i < count; ++i) s = uint8_t(s + v[from + i]);
    return s;
}

}  // namespace biostest

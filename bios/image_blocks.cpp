// Signature blocks and addressing inside the BIOS image, and the address XOR.
#include "bios/image_blocks.h"

#include "lib/strings.h"
#include "platform/platform_file.h"
#include "lib/cmdline.h"
#include "state/run_state.h"

const char kSigSystem[] = "BCPSYS";
const char kSigNvs[] = "BCPNVS";
const char kSigPost[] = "BCPOST";
const char kSigFcp[] = "BCPFCP";
const char kSigDmi[] = "BCPDMI";

namespace {
constexpr uint32_t kFirstMegabyte = 0x100000;
constexpr uint16_t kVersion302 = 302;
constexpr uint16_t kSegmentWrapStep = 0x1000;
constexpr uint16_t kRuntimeSegmentOld = 0xF000;  // images before BCPSYS 3.02
constexpr uint16_t kTopWindowBits = 0xF000;
constexpr uint32_t kRegionLastByte = 0x000FFFFF;
constexpr uint32_t kProbeLength = 0x4000;
constexpr uint32_t kDetectDistances[] = {0x10000, 0x20000, 0x40000};

// The flat services take their pattern by physical address: the signature goes
// through a buffer of the program's data record.
FlatAddress pattern_address(const char* signature) {
    char* buffer = program_data().search_pattern;
    str_copy(buffer, signature, sizeof program_data().search_pattern);
    return flat_of(buffer);
}
}  // namespace

uint32_t image_size() { return platform_file().rom_size; }

uint8_t image_byte(uint32_t offset) {
    return offset < image_size() ? flat_read8(run_state().image_address + offset) : 0;
}
uint16_t image_word(uint32_t offset) { return uint16_t(image_byte(offset) | image_byte(offset + 1) << 8); }
uint32_t image_dword(uint32_t offset) { return image_word(offset) | uint32_t(image_word(offset + 2)) << 16; }

bool image_span(uint32_t offset, uint32_t count) {
    const uint32_t size = image_size();
    return offset <= size && count <= size - offset;
}

FlatAddress find_image_block(const char* signature) {
    return flat_search(run_state().image_address, pattern_address(signature), image_size());
}

uint32_t image_block_offset(const char* signature) {
    FlatAddress at = find_image_block(signature);
    return at ? at - run_state().image_address : kNoBlock;
}

FarPtr far_search(FarPtr start, uint32_t count, const char* pattern, uint16_t length) {
    if (count < length) return FarPtr{0, 0};
    const uint32_t linear = far_linear(start);
    for (uint32_t i = 0; i <= count - length; ++i) {
        const uint32_t at = linear + i;
        if (at + length > kFirstMegabyte) break;
        uint16_t k = 0;
        while (k < length && mem_read8(uint16_t((at + k) >> 4), uint16_t((at + k) & 0xF)) == uint8_t(pattern[k])) ++k;
        if (k == length) {
            const uint32_t offset = uint32_t(start.offset) + i;
            return FarPtr{uint16_t(offset), uint16_t(start.segment + (offset >> 16) * kSegmentWrapStep)};
        }
    }
    return FarPtr{0, 0};
}

uint16_t block_version(FlatAddress block) {
    return uint16_t(100 * flat_read8(block + kBlockMajor) + flat_read8(block + kBlockMinor));
}

uint16_t image_block_version(uint32_t offset) {
    if (offset == kNoBlock) return 0;
    return uint16_t(100 * image_byte(offset + kBlockMajor) + image_byte(offset + kBlockMinor));
}

uint16_t image_base_segment(uint32_t rom_size) { return uint16_t((kFirstMegabyte - rom_size) >> 4); }

uint32_t segment_to_offset(uint16_t segment) {
    return (uint32_t(segment) - image_base_segment(image_size())) * 16u;
}

uint32_t half_swap(uint32_t offset, uint32_t rom_size) {
    if (run_state().address_xor == 0) return offset;
    const uint32_t half = rom_size >> 1;
    const uint32_t down = offset - half;
    return down <= rom_size ? down : offset + rom_size - half;
}

uint32_t xor_translate(uint32_t position, uint32_t range_start) {
    const uint32_t x = run_state().address_xor;
    return x == 0 ? position : (position - range_start) ^ x;
}

// An image without BCPSYS gets the segment of images before 3.02: the DMI
// pointers of such an image, if it has any, are then taken as the old BIOSes
// placed them, in the top 64 KB.
void find_runtime_segment() {
    RunState& rs = run_state();
    const uint32_t block = image_block_offset(kSigSystem);
    if (block == kNoBlock || image_block_version(block) < kVersion302) {
        rs.runtime_segment = kRuntimeSegmentOld;
        return;
    }
    const uint16_t segment = image_word(block + kSysBiosSegment);
    rs.runtime_segment = segment;
    if ((segment & kTopWindowBits) != kTopWindowBits) return;
    const uint16_t window = uint16_t(((block - image_size()) >> 16) & 0xF);
    if (window != 0xF) rs.runtime_segment = uint16_t(window * 0x1000u);
}

// Only the program's own arguments count: /SWAP=NO in a response file does not.
void settle_address_xor(int argc, char** argv) {
    RunState& rs = run_state();
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!arg[0] || char_upper(arg[1]) != 'S' || !option_value("SWAP", arg, rs.swap_text)) continue;
        if (str_icompare(rs.swap_text, "NO") == 0) {
            rs.address_xor = 0;
            rs.options &= ~OPT_SWAP_DETECT;
            return;
        }
    }
    if (platform_file().preset_address_xor != 0)
        rs.address_xor = platform_file().preset_address_xor;
    else if (option(OPT_SWAP_DETECT))
        rs.address_xor = detect_address_xor();
}

// The BIOS build puts BCPFCP in the top 16 KB of the part. On a board with an
// inverted address line that top appears n bytes lower: n is the XOR.
uint32_t detect_address_xor() {
    uint32_t lowest = 0xFFFFFFFF;
    for (uint16_t i = 0;; ++i) {
        const BlockDescriptor* d = platform_block(i);
        if (!d || d->size == 0) break;
        if ((d->flags & (BLOCK_ERASE | BLOCK_PROGRAM)) && d->flash_address < lowest) lowest = d->flash_address;
    }
    const uint32_t top = lowest | kRegionLastByte;
    const FlatAddress pattern = pattern_address(kSigFcp);
    for (uint32_t n : kDetectDistances) {
        const uint32_t at = top - n - (kProbeLength - 1);
        if (at < lowest) continue;
        if (flat_search(at, pattern, kProbeLength)) return n;
    }
    return 0;
}

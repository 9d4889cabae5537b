// biosview: what the flash utility sees in a BIOS image, for board makers.
// The image is put in a virtual PC's extended memory (and, for the address XOR,
// in a flash window below 4 GB) and read with the utility's own code, built for
// the host: the signature blocks with their versions and fields, the address XOR
// that the image's BCPFCP position implies, the three sums with their verdicts
// and the verdict of the utility's own verification, the DMI strings with their
// capacities.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bios/checksums.h"
#include "bios/dmi.h"
#include "bios/image_blocks.h"
#include "machine/machine.h"
#include "platform/platform_file.h"
#include "state/run_state.h"
#include "sim/board/machine.h"
#include "target/host/host_run.h"
#include "builders/command_line.h"

namespace {

constexpr uint32_t kImageAt = 0x200000;     // 2 MB, 64 KB aligned as a board's buffer is
constexpr uint32_t kBlockTableAt = 0x800;   // inside the platform buffer
constexpr uint64_t kFourGb = 0x100000000ull;

struct Field {
    const char* name;
    uint16_t at;
};

std::string text_at(uint32_t offset, uint16_t width) {
    std::string s;
    for (uint16_t i = 0; i < width; ++i) {
        const uint8_t c = image_byte(offset + i);
        s += (c >= 0x20 && c < 0x7F) ? char(c) : '.';
    }
    return s;
}

void print_segment(const char* name, uint16_t segment) {
    const uint32_t offset = segment_to_offset(segment);
    std::printf("    %s %04Xh", name, segment);
    if (offset < image_size())
        std::printf(" (offset %Xh)\n", offset);
    else
        std::printf(" (outside the image)\n");
}

void show_blocks() {
    const uint32_t sys = image_block_offset(kSigSystem);
    if (sys == kNoBlock) {
        std::printf("BCPSYS: none\n");
    } else {
        std::printf("BCPSYS at %Xh, version %u.%02u\n", sys, image_byte(sys + kBlockMajor), image_byte(sys + kBlockMinor));
        std::printf("    date \"%s\", time \"%s\", part number \"%s\"\n", text_at(sys + kSysBiosDate, 8).c_str(),
                    text_at(sys + kSysBiosTime, 8).c_str(), text_at(sys + kSysPartNumber, 8).c_str());
        print_segment("standard checksum segment", image_word(sys + kSysStdChecksumSegment));
        if (image_block_version(sys) >= 302) {
            print_segment("extended checksum segment", image_word(sys + kSysExtChecksumSegment));
            print_segment("EXTD segment", image_word(sys + kSysExtdSegment));
            std::printf("    BIOS segment %04Xh\n", image_word(sys + kSysBiosSegment));
        }
    }
    const uint32_t nvs = image_block_offset(kSigNvs);
    if (nvs == kNoBlock) {
        std::printf("BCPNVS: none (no NVS area left out)\n");
    } else {
        std::printf("BCPNVS at %Xh: %u bytes left out\n", nvs, image_word(nvs + kNvsSize));
        print_segment("from segment", image_word(nvs + kNvsSegment));
    }
    const uint32_t post = image_block_offset(kSigPost);
    if (post == kNoBlock) {
        std::printf("BCPOST: none\n");
    } else {
        std::printf("BCPOST at %Xh: %u KB\n", post, image_word(post + kPostSizeKb));
        print_segment("from segment", image_word(post + kPostSegment));
    }
    const uint32_t fcp = image_block_offset(kSigFcp);
    if (fcp == kNoBlock)
        std::printf("BCPFCP: none (no tail left out)\n");
    else
        std::printf("BCPFCP at %Xh: the last %u bytes are left out\n", fcp, image_word(fcp + kFcpTailSize));
    const uint32_t dmi = image_block_offset(kSigDmi);
    if (dmi == kNoBlock)
        std::printf("BCPDMI: none\n");
    else
        std::printf("BCPDMI at %Xh, version %u.%u, length %u\n", dmi, image_byte(dmi + kBlockMajor),
                    image_byte(dmi + kBlockMinor), image_word(dmi + kDmiLength));
}

// The image in a flash window that ends at 4 GB, one erasable block over all of
// it: what the detection would find on a board holding this image.
void show_address_xor(pcsim::Machine& m, const std::vector<uint8_t>& image) {
    const uint32_t base = uint32_t(kFourGb - image.size());
    m.memory().map_device(base, uint32_t(image.size()), std::make_shared<pcsim::SimpleMemoryDevice>(image, false),
                          "flash");
    PlatformFile& pf = platform_file();
    pf.block_table_offset = kBlockTableAt;
    BlockDescriptor* d = reinterpret_cast<BlockDescriptor*>(platform_image() + kBlockTableAt);
    d[0] = BlockDescriptor{uint32_t(image.size()), 0, base, 0, 0, uint16_t(BLOCK_ERASE | BLOCK_PROGRAM)};
    d[1] = BlockDescriptor{};
    const uint32_t x = detect_address_xor();
    if (x)
        std::printf("address XOR implied: %Xh (BCPFCP sits %Xh bytes below the top 16 KB)\n", x, x);
    else
        std::printf("address XOR implied: 0 (no BCPFCP in the 16 KB that an inverted A16, A17 or A18 would move the top to)\n");
}

void show_sums() {
    const ChecksumLayout l = checksum_layout();
    if (l.system == kNoBlock) {
        std::printf("sums: none without BCPSYS\n");
        return;
    }
    const uint32_t std_start = segment_to_offset(image_word(l.system + kSysStdChecksumSegment));
    if (std_start >= l.size) {
        std::printf("standard sum: its range starts outside the image: fails\n");
    } else {
        const uint8_t s = uint8_t(standard_sum(l, std_start));
        std::printf("standard sum from %Xh: %02Xh, %s\n", std_start, s, s ? "fails" : "passes");
    }
    const bool major3 = image_byte(l.system + kBlockMajor) == 3;
    const uint32_t extd = extd_record(l);
    if (extd == kNoBlock) {
        std::printf("extended sum: none (no EXTD/CKSM record, or BCPSYS before 3.02)\n");
    } else {
        const uint32_t start = segment_to_offset(image_word(l.system + kSysExtChecksumSegment));
        const uint32_t s = extended_sum(l, start);
        std::printf("extended sum from %Xh (EXTD at %Xh): %08Xh, %s%s\n", start, extd, s, s ? "fails" : "passes",
                    major3 ? "" : " (not checked: BCPSYS major version is not 3)");
        const uint32_t field = extd + kExtdChecksum;
        if (std_start < l.size && field + 3 >= std_start && !checksum_excluded(l, field))
            std::printf("    note: ext_checksum lies in the standard range: rewriting it after the DMI strings are "
                        "written changes the standard sum\n");
    }
    const uint32_t post = image_block_offset(kSigPost);
    if (major3 || post == kNoBlock) {
        std::printf("POST sum: %s\n", major3 ? "not checked (BCPSYS major version 3)" : "none (no BCPOST)");
    } else {
        const uint32_t start = segment_to_offset(image_word(post + kPostSegment));
        const uint32_t length = uint32_t(image_word(post + kPostSizeKb)) * 1024;
        uint8_t s = 0;
        for (uint32_t p = start; p < start + length; ++p) s = uint8_t(s + image_byte(p));
        const bool inside = image_span(start, length);
        std::printf("POST sum over %Xh bytes from %Xh: %02Xh, %s\n", length, start, s,
                    !inside ? "fails (the range leaves the image)" : s ? "fails" : "passes");
    }
}

void show_verification() {
    RunState& rs = run_state();
    rs.options |= OPT_VERIFY_CHECKSUM;
    try {
        verify_image_checksums();
        std::printf("the utility's verification (/CS): passes\n");
    } catch (const pcsim::RunEndSignal&) {
        std::printf("the utility's verification (/CS): error %d", rs.error_code);
        if (rs.error_text) std::printf(" (%s)", rs.error_text);
        std::printf("\n");
    }
}

void show_string(const char* name, FlatAddress block, uint16_t pointer) {
    const FlatAddress at = dmi_image_target(block, pointer);
    const uint32_t offset = at - run_state().image_address;
    if (offset == 0 || offset >= image_size()) {
        std::printf("    %-3s pointer %04Xh: outside the image\n", name, pointer);
        return;
    }
    std::string text;
    for (uint32_t p = offset; p < image_size() && image_byte(p) && text.size() < 255; ++p) {
        const uint8_t c = image_byte(p);
        text += (c >= 0x20 && c < 0x7F) ? char(c) : '.';
    }
    std::printf("    %-3s at %Xh, capacity %u: \"%s\"\n", name, offset, image_byte(offset - 1), text.c_str());
}

void show_dmi() {
    const FlatAddress block = find_image_block(kSigDmi);
    if (!block) return;
    find_runtime_segment();
    const uint32_t b = block - run_state().image_address;
    const uint8_t major = image_byte(b + kBlockMajor), minor = image_byte(b + kBlockMinor);
    std::printf("DMI strings (runtime segment %04Xh):\n", run_state().runtime_segment);
    static const Field first[] = {{"m", 10}, {"p", 12}, {"v", 14}, {"s", 16}};
    static const Field second[] = {{"ms", 22}, {"ps", 24}, {"vs", 26}, {"ss", 28},
                                   {"mc", 30}, {"vc", 32}, {"sc", 34}, {"pc", 36}};
    for (const Field& f : first) show_string(f.name, block, image_word(b + f.at));
    if (major > 2 || (major == 2 && minor >= 1))
        for (const Field& f : second) show_string(f.name, block, image_word(b + f.at));
    if (major > 2 || (major == 2 && minor >= 1)) {
        if (minor >= 11) {
            const uint32_t at = dmi_image_target(block, image_word(b + kDmiUuid)) - run_state().image_address;
            if (!image_span(at, kUuidFieldSize)) {
                std::printf("    UUID: outside the image\n");
            } else {
                std::printf("    UUID at %Xh:", at);
                for (uint16_t i = 0; i < 16; ++i) std::printf(" %02X", image_byte(at + i));
                std::printf(" (adjust byte %02Xh)\n", image_byte(at + 16));
            }
        }
    }
    const bool old_format = major == 0 && minor == 0 && image_word(b + kDmiLength) == 18;
    const uint16_t count = old_format ? 0 : image_word(b + kDmiOemCount);
    std::printf("    OEM strings: room for %u\n", count);
    const uint16_t table = image_word(b + kDmiOemTable);
    for (uint16_t i = 0; i < count && i < kOemRequestCount; ++i) {
        const uint32_t entry = dmi_image_target(block, uint16_t(table + 2 * i)) - run_state().image_address;
        if (!image_span(entry, 2)) {
            std::printf("    OEM table entry %u: outside the image\n", i);
            break;
        }
        char name[8];
        std::snprintf(name, sizeof name, "%u", i);
        show_string(name, block, image_word(entry));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    CLI::App app("Shows what the flash utility sees in a BIOS image, read with the utility's own code:\n"
                 "the signature blocks with their versions and fields, the address XOR that the BCPFCP\n"
                 "position implies, the three sums with their verdicts, the verdict of the utility's\n"
                 "checksum verification (/CS) and the DMI strings with their capacities.",
                 "biosview");
    toolcli::set_up(app,
                    "  0  the image was shown\n"
                    "  1  the image could not be read, is empty or larger than 1 MB\n"
                    "  2  a usage error\n");
    app.add_option("IMAGE", path, "the BIOS image to show (1 byte to 1 MB)")->required()->type_name("FILE");
    if (int status = toolcli::parse(app, argc, argv); status >= 0) return status;
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    if (!in || !std::filesystem::is_regular_file(path, ec)) {
        std::fprintf(stderr, "biosview: cannot read %s\n", path.c_str());
        return 1;
    }
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
    if (image.empty() || image.size() > 0x100000) {
        std::fprintf(stderr, "biosview: %s: an image holds 1 byte to 1 MB\n", path.c_str());
        return 1;
    }
    pcsim::Board board = pcsim::demo_board();
    board.keys = "";
    board.extended_kb = 15360;
    pcsim::Machine m(board);
    host::attach(m);
    program_data_reset();
    platform_file().rom_size = uint32_t(image.size());
    run_state().image_address = kImageAt;
    for (size_t i = 0; i < image.size(); ++i) m.memory().write8(uint32_t(kImageAt + i), image[i]);
    try {
        flat_mode_enter();
        std::printf("%s: %zu bytes, base segment %04Xh\n", path.c_str(), image.size(), image_base_segment(image_size()));
        show_blocks();
        show_address_xor(m, image);
        show_sums();
        show_dmi();
        show_verification();
    } catch (const pcsim::RunEndSignal& s) {
        std::fprintf(stderr, "biosview: the virtual PC stopped: %s\n", s.end.detail.c_str());
        return 1;
    }
    return 0;
}

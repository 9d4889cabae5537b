// Fuzz target: mkplatform's description reader and the builder behind it. The
// input is the JSON description; procedures written in assembly are built as a
// one-byte far return at their offset (running NASM on fuzzed text would fuzz
// NASM, not the builder).
//
// Invariants beyond "no crash": a description is read or refused with an
// exception that carries a message; the builder writes a file of exactly the
// size asked, or refuses; a description without patches reads back from the
// file it gave: signatures, version, the numeric header fields and every
// block descriptor at its place.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "builders/platform_builder.h"

namespace {

uint32_t u32(const std::vector<uint8_t>& f, size_t at) {
    return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}

bool text_at(const std::vector<uint8_t>& f, size_t at, const std::string& s) {
    return std::memcmp(f.data() + at, s.data(), s.size()) == 0 && (s.size() == 4 || f[at + s.size()] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = fuzz::fresh_scratch_dir();
    const std::string text(reinterpret_cast<const char*>(data), size);
    platbuild::Environment env;
    env.nasm = "/nonexistent/nasm";  // never run: sources become bytes below
    platbuild::Description d;
    try {
        d = platbuild::parse_json(text, dir, env);
    } catch (const std::exception& e) {
        fuzz::check(e.what() && e.what()[0], "a refusal without a message");
        return 0;
    }
    for (platbuild::Procedure& p : d.procedures) {
        if (p.source_file.empty() && p.source_text.empty()) continue;
        p.source_file.clear();
        p.source_text.clear();
        p.bytes = {0xCB};
    }
    std::vector<uint8_t> f;
    try {
        f = platbuild::build(d, env);
    } catch (const std::runtime_error& e) {
        fuzz::check(e.what()[0] != 0, "a refusal without a message");
        return 0;
    }
    fuzz::check(f.size() == d.file_size, "a file of " + std::to_string(f.size()) + " bytes where the description asks " +
                                             std::to_string(d.file_size));
    if (!d.patches.empty() || f.size() < platbuild::kImageSize) return 0;
    fuzz::check(text_at(f, 64, d.first_signature) && text_at(f, 68, d.version) && text_at(f, 256, d.second_signature),
                "a signature or the version is not where it belongs");
    fuzz::check(u32(f, 86) == d.rom_size && u32(f, 90) == d.rom_address && u32(f, 98) == d.options &&
                    u32(f, 106) == d.image_buffer && u32(f, 139) == d.preset_address_xor,
                "a header field does not read back");
    const uint32_t table = d.block_table_offset.value_or(d.blocks.empty() ? 0 : d.blocks_offset);
    fuzz::check(u32(f, 102) == table, "the block table offset does not read back");
    for (size_t i = 0; i < d.blocks.size(); ++i) {
        const size_t at = d.blocks_offset + 16 * i;
        fuzz::check(u32(f, at) == d.blocks[i].size && u32(f, at + 4) == d.blocks[i].image_offset &&
                        u32(f, at + 8) == d.blocks[i].flash_address && f[at + 12] == d.blocks[i].mfg_id &&
                        f[at + 13] == d.blocks[i].part_id && (f[at + 14] | f[at + 15] << 8) == d.blocks[i].flags,
                    "block descriptor " + std::to_string(i) + " does not read back");
    }
    return 0;
}

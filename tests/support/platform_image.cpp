// Test platform files.
#include "tests/support/platform_image.h"

#include "tests/support/paths.h"

namespace testplat {

const platbuild::Environment& environment() {
    static const platbuild::Environment env = [] {
        platbuild::Environment e;
        e.nasm = TORVEX_NASM;
        e.include_dirs.push_back(testpaths::source_dir() + "/tests/fixtures/procs");
        return e;
    }();
    return env;
}

Procedure procedure(const std::string& name, uint32_t offset, std::vector<std::string> names) {
    Procedure p;
    p.names = std::move(names);
    p.offset = offset;
    p.source_file = name + ".asm";
    return p;
}

Description valid_v200() {
    Description d;
    d.version = "2.00";
    d.rom_size = 0x20000;
    d.image_buffer = 0x200000;
    d.blocks.push_back({0x20000, 0, 0xFFFE0000, 0, 0, platbuild::kBlockErase | platbuild::kBlockProgram});
    return d;
}

Description valid_v010() {
    Description d;
    d.version = "0.10";
    d.rom_size = 0x10000;
    d.rom_address = 0xF0000000;  // F000:0000
    return d;
}

std::vector<uint8_t> build(const Description& d) { return platbuild::build(d, environment()); }

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) { platbuild::write_file(path, bytes); }

Patch patch(uint32_t offset, std::vector<uint8_t> bytes) { return Patch{offset, std::move(bytes)}; }

Patch patch32(uint32_t offset, uint32_t value) {
    return Patch{offset, {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)}};
}

}  // namespace testplat

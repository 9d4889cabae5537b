// Test platform files, built field by field, with procedures assembled from
// tests/fixtures/procs at build time.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace testplat {

// An assembled procedure from tests/fixtures/procs (build/fixtures/NAME.bin).
std::vector<uint8_t> procedure(const std::string& name);

struct PlatformSpec {
    std::string version = "2.00";
    std::string image_name = "BIOS.ROM";
    uint32_t rom_size = 0x20000;
    uint32_t options = 0;
    uint32_t block_table_offset = 0;
    uint32_t image_buffer = 0x200000;
    uint32_t entries[10] = {};       // version 2.00 procedure offsets
    struct Code {
        uint16_t offset;
        std::vector<uint8_t> bytes;
    };
    std::vector<Code> code;          // placed at their offsets
    uint32_t size = 8192;            // length of the file written
};

std::vector<uint8_t> build(const PlatformSpec& spec);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace testplat

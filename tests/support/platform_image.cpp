// Test platform files.
#include "tests/support/platform_image.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/paths.h"

namespace testplat {

std::vector<uint8_t> procedure(const std::string& name) {
    std::string path = testpaths::build_dir() + "/fixtures/" + name + ".bin";
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("missing assembled procedure " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

namespace {
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}
void put_text(std::vector<uint8_t>& v, size_t at, const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) v[at + i] = uint8_t(s[i]);
}
}  // namespace

std::vector<uint8_t> build(const PlatformSpec& spec) {
    std::vector<uint8_t> v(spec.size < 8192 ? 8192 : spec.size, 0);
    put_text(v, 64, "ZQFD");
    put_text(v, 68, spec.version);
    put_text(v, 73, spec.image_name);
    put32(v, 86, spec.rom_size);
    put32(v, 98, spec.options);
    put32(v, 102, spec.block_table_offset);
    put32(v, 106, spec.image_buffer);
    put_text(v, 256, "ZQFC");
    if (spec.version == "2.00")
        for (int k = 0; k < 10; ++k) put32(v, 260 + 4 * k, spec.entries[k]);
    for (const auto& c : spec.code) {
        if (c.offset + c.bytes.size() > v.size()) throw std::runtime_error("procedure beyond the file");
        std::copy(c.bytes.begin(), c.bytes.end(), v.begin() + c.offset);
    }
    v.resize(spec.size);
    return v;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace testplat

// fuzz_pack: writes a seed of the fuzz targets that take a text and images in one
// input (fuzz_bios_image, fuzz_diskette):
//   fuzz_pack OUT TEXT FILE...
// The input is the text with a 16-bit length in front, then each file but the
// last with a 32-bit length in front, then the last file as it is.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {
void put(std::ofstream& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(char(value >> (8 * i)));
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: fuzz_pack OUT TEXT FILE...\n";
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary);
    const std::string text = argv[2];
    put(out, uint32_t(text.size()), 2);
    out << text;
    for (int i = 3; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::cerr << "fuzz_pack: cannot read " << argv[i] << "\n";
            return 1;
        }
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        if (i + 1 < argc) put(out, uint32_t(bytes.size()), 4);
        out << bytes;
    }
    return out ? 0 : 1;
}

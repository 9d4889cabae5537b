// fuzz_pack: writes a seed of the fuzz targets that take a text and images in one
// input (fuzz_bios_image, fuzz_diskette), in the layout of fuzz_packing.h:
//   fuzz_pack OUT TEXT FILE...
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "tests/fuzz/fuzz_packing.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: fuzz_pack OUT TEXT FILE...\n";
        return 2;
    }
    std::vector<std::string> files;
    for (int i = 3; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::cerr << "fuzz_pack: cannot read " << argv[i] << "\n";
            return 1;
        }
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::ofstream out(argv[1], std::ios::binary);
    out << fuzzpack::pack(argv[2], files);
    return out ? 0 : 1;
}

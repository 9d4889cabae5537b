// mkbios: writes a BIOS image from a JSON description and prints its sums.
//   mkbios DESCRIPTION.json -o IMAGE
#include <fstream>
#include <iostream>
#include <iterator>

#include "builders/bios_builder.h"

int main(int argc, char** argv) {
    std::string input, output;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-o" && i + 1 < argc) output = argv[++i];
        else if (input.empty() && a[0] != '-') input = a;
        else input.clear(), output.clear(), i = argc;
    }
    if (input.empty() || output.empty()) {
        std::cerr << "usage: mkbios DESCRIPTION.json -o IMAGE\n";
        return 2;
    }
    try {
        std::ifstream in(input);
        if (!in) throw std::runtime_error("cannot read " + input);
        std::string text(std::istreambuf_iterator<char>(in), {});
        const std::vector<uint8_t> image = biosbuild::build(biosbuild::parse_json(text));
        biosbuild::write_file(output, image);
        const biosbuild::Sums s = biosbuild::sums_of(image);
        std::printf("%s: %zu bytes; standard sum %02Xh", output.c_str(), image.size(), s.standard);
        if (s.ext_start != biosbuild::kNone) std::printf(", extended sum %08Xh", s.extended);
        if (s.post_start != biosbuild::kNone) std::printf(", POST sum %02Xh", s.post);
        std::printf("\n");
    } catch (const std::exception& e) {
        std::cerr << "mkbios: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

// mkplatform: writes a platform file from a JSON description.
//   mkplatform DESCRIPTION.json -o PLATFORM.BIN [-I dir]... [--nasm path]
#include <fstream>
#include <iostream>
#include <iterator>
#include <filesystem>

#include "builders/platform_builder.h"

int main(int argc, char** argv) {
    std::string input, output = "PLATFORM.BIN";
    platbuild::Environment env;
#ifdef TORVEX_NASM
    env.nasm = TORVEX_NASM;
#endif
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-o" && i + 1 < argc) output = argv[++i];
        else if (a == "-I" && i + 1 < argc) env.include_dirs.push_back(argv[++i]);
        else if (a == "--nasm" && i + 1 < argc) env.nasm = argv[++i];
        else if (input.empty() && a[0] != '-') input = a;
        else {
            std::cerr << "usage: mkplatform DESCRIPTION.json -o PLATFORM.BIN [-I dir]... [--nasm path]\n";
            return 2;
        }
    }
    if (input.empty()) {
        std::cerr << "usage: mkplatform DESCRIPTION.json -o PLATFORM.BIN [-I dir]... [--nasm path]\n";
        return 2;
    }
    try {
        std::ifstream in(input);
        if (!in) throw std::runtime_error("cannot read " + input);
        std::string text(std::istreambuf_iterator<char>(in), {});
        std::string base = std::filesystem::absolute(input).parent_path().string();
        platbuild::Description d = platbuild::parse_json(text, base, env);
        platbuild::write_file(output, platbuild::build(d, env));
    } catch (const std::exception& e) {
        std::cerr << "mkplatform: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

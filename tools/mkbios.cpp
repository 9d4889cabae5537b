// mkbios: writes a BIOS image from a JSON description and prints its sums.
#include <fstream>
#include <iostream>
#include <iterator>

#include "builders/bios_builder.h"
#include "builders/command_line.h"

int main(int argc, char** argv) {
    std::string input, output;
    CLI::App app("Builds a BIOS image from a JSON description: its size and fill byte, the signature\n"
                 "blocks and their fields, the DMI strings, raw patches, and whether each of the three\n"
                 "sums comes out right, wrong or as it falls; then prints the sums. The keys are\n"
                 "described in docs/bios-description.md.",
                 "mkbios");
    toolcli::set_up(app,
                    "  0  the image is written\n"
                    "  1  the description was refused (the message names the key) or the image could not be written\n"
                    "  2  a usage error\n");
    app.add_option("DESCRIPTION", input, "the JSON description to build")->required()->type_name("FILE");
    app.add_option("-o,--output", output,
                   "the image to write (e.g. BIOS.ROM); missing folders are made, and the image is\n"
                   "written whole or not at all")
        ->required()
        ->type_name("FILE");
    if (int status = toolcli::parse(app, argc, argv); status >= 0) return status;
    try {
        std::ifstream in(input);
        if (!in) throw std::runtime_error("cannot read " + input);
        std::string text(std::istreambuf_iterator<char>(in), {});
        const std::vector<uint8_t> image = biosbuild::build(biosbuild::parse_json(text));
        toolfile::make_folders_for(output);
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

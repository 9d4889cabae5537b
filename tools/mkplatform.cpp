// mkplatform: writes a platform file from a JSON description.
#include <fstream>
#include <iostream>
#include <iterator>
#include <filesystem>

#include "builders/platform_builder.h"
#include "builders/command_line.h"

int main(int argc, char** argv) {
    std::string input, output;
    platbuild::Environment env;
#ifdef TORVEX_NASM
    env.nasm = TORVEX_NASM;
#endif
    CLI::App app("Builds a platform file from a JSON description: the header fields, the block list, the\n"
                 "device rows and the procedures (NASM assembly placed at their offsets, the procedure\n"
                 "table filled in). The keys are described in docs/platform-description.md.",
                 "mkplatform");
    toolcli::set_up(app,
                    "  0  the file is written\n"
                    "  1  the description was refused (the message names the key) or the file could not be written\n"
                    "  2  a usage error\n");
    app.add_option("DESCRIPTION", input, "the JSON description to build")->required()->type_name("FILE");
    app.add_option("-o,--output", output,
                   "the platform file to write (e.g. PLATFORM.BIN); missing folders are made, and\n"
                   "the file is written whole or not at all")
        ->required()
        ->type_name("FILE");
    app.add_option("-I,--include", env.include_dirs,
                   "a folder searched for procedure sources (\"source\") and their %include files,\n"
                   "after the description's own folder; may be given more than once")
        ->type_name("DIR");
    app.add_option("--nasm", env.nasm,
                   "the NASM assembler to run (default: " + env.nasm + ")")
        ->type_name("PATH");
    if (int status = toolcli::parse(app, argc, argv); status >= 0) return status;
    try {
        std::ifstream in(input);
        if (!in) throw std::runtime_error("cannot read " + input);
        std::string text(std::istreambuf_iterator<char>(in), {});
        std::string base = std::filesystem::absolute(input).parent_path().string();
        platbuild::Description d = platbuild::parse_json(text, base, env);
        const std::vector<uint8_t> file = platbuild::build(d, env);
        toolfile::make_folders_for(output);
        platbuild::write_file(output, file);
    } catch (const std::exception& e) {
        std::cerr << "mkplatform: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

// fuzz_diskseed_seeds: writes the seed corpus of fuzz_diskseed into a directory:
// one input for each path through DISKSEED (installed and verified, each
// failure of the installation and the verification, help and bad switches),
// with small files of our own making.
//   fuzz_diskseed_seeds DIR
#include <stdint.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_diskseed_layout.h"
#include "tests/fuzz/fuzz_packing.h"

namespace {

using namespace diskseedfuzz;

std::string pattern(size_t size, uint8_t seed) {
    std::string s(size, 0);
    for (size_t i = 0; i < size; ++i) s[i] = char(seed + i * 7 + (i >> 8));
    return s;
}

// A loader of recognisable bytes with the boot signature at the end of a sector.
std::string loader(size_t size) {
    std::string s(size, 0);
    for (size_t i = 0; i < size; ++i) s[i] = char(0x20 + i % 91);
    if (size >= 512) {
        s[510] = char(0x55);
        s[511] = char(0xAA);
    }
    return s;
}

struct Seed {
    std::string name, tail;
    std::vector<std::string> parts;  // kPartCount of them
    Seed(std::string n, std::string t) : name(std::move(n)), tail(std::move(t)) {
        parts.resize(kPartCount);
        parts[kControls] = std::string(kControlCount, '\0');
        parts[kTemplate] = loader(512);
        const std::string files[] = {pattern(1300, 0x4D), pattern(700, 0x11), pattern(1536, 0xC3)};
        for (size_t k = 0; k < 3; ++k) parts[kDisketteTorvex + 2 * k] = parts[kLocalTorvex + 2 * k] = files[k];
    }
    Seed& set(Control c, uint8_t v) {
        parts[kControls][c] = char(v);
        return *this;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_diskseed_seeds DIR\n";
        return 2;
    }
    std::vector<Seed> seeds;
    seeds.emplace_back("installs_and_verifies", "");
    seeds.emplace_back("drive_b", "b:");
    seeds.emplace_back("help", "/?");
    seeds.emplace_back("bad_switch", "/x a:");
    seeds.emplace_back("no_template", "A:").set(kMissing, 0x01);
    {
        Seed& s = seeds.emplace_back("short_template_longer_rom", "a:");
        s.parts[kTemplate] = loader(100);
        s.parts[kLocalBios].resize(1000);
    }
    {
        Seed& s = seeds.emplace_back("long_template_high_density", "");
        s.parts[kTemplate] = loader(700);
        s.set(kFormat, 3);
    }
    {
        Seed& s = seeds.emplace_back("platform_differs", "A");
        s.parts[kDiskettePlatform][600] ^= 0x01;
        s.set(kFormat, 1);
    }
    seeds.emplace_back("local_torvex_missing", "").set(kMissing, 0x10);
    seeds.emplace_back("diskette_bios_missing", "").set(kMissing, 0x08);
    {
        Seed& s = seeds.emplace_back("diskette_rom_shorter", "");
        s.parts[kDisketteBios].resize(1024);
        s.parts[kLocalPlatform].clear();
        s.set(kFormat, 2);
    }
    seeds.emplace_back("four_resets_fail", "").set(kFaultFrom, 4).set(kFaultCount, 4);
    seeds.emplace_back("every_reset_fails", "").set(kFaultFrom, 4);
    seeds.emplace_back("verify_fails", "").set(kFaultFrom, 2).set(kFaultStatus, 0x03);
    seeds.emplace_back("write_fails", "").set(kFaultFrom, 3).set(kFaultCount, 1);
    seeds.emplace_back("read_after_reset_fails", "").set(kFaultFrom, 5).set(kFaultCount, 1);
    seeds.emplace_back("odd_size", "").set(kFormat, 4);
    {
        // A parameter block of more root entries than the diskette was formatted with:
        // DOS then finds the files elsewhere, or none.
        Seed& s = seeds.emplace_back("parameter_block_changed", "");
        s.parts[kSectorMask] = std::string(0x12, '\0') + char(0x01);
    }
    for (const Seed& s : seeds) {
        std::ofstream out(std::string(argv[1]) + "/" + s.name, std::ios::binary);
        out << fuzzpack::pack(s.tail, s.parts);
        if (!out) {
            std::cerr << "fuzz_diskseed_seeds: cannot write " << s.name << "\n";
            return 1;
        }
    }
    return 0;
}

// Fixtures and expected texts of DISKSEED's tests, written out here on their own so
// that a test compares two copies.
#include "tests/support/diskseed_case.h"

#include "tests/support/diskette.h"

namespace diskseedcase {

std::string dos_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string syntax_text() {
    return dos_text(
        "\n SYNTAX:    diskseed [switch]"
        "\n Switch:"
        "\n   /h, -h or /? for help."
        "\n    a: or b: for drive (default a:).\n");
}

std::string help_text() {
    return dos_text(
               "\n Orvanta Diskseed: Creates bootstrap loader on crisis diskette."
               "\n (C) Copyright Orvanta. All rights reserved."
               "\n Distributed with the Orvanta flash utility for recovering boards."
               "\n     Creates a bootstrap loader in sector zero of a diskette."
               "\n     The bootstrp loads and executes the first file in the root"
               "\n     directory of the diskette.\n") +
           syntax_text();
}

std::string bad_argument_text() { return dos_text("\n Bad switch or illigal drive name.\n") + syntax_text(); }

std::string installed_text(char drive) {
    return dos_text(std::string("\n Installing boot sector on diskette drive ") + drive +
                    ". \n Boot sector installed successfully.\n");
}

std::string verified_text(char drive, int files_reached, bool success) {
    static const char* const kNames[] = {"TORVEX.EXE", "PLATFORM.BIN", "BIOS.ROM"};
    std::string t = "\n Verifying installed files.";
    for (int i = 0; i < files_reached; ++i) t += std::string("\n    ") + drive + ":\\" + kNames[i];
    if (success) t += "\n Verified files successfully.\n";
    return dos_text(t);
}

namespace {
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = uint8_t(seed + i * 7 + (i >> 8));
    return v;
}
}  // namespace

std::vector<uint8_t> torvex_bytes() { return pattern(1300, 0x4D); }
std::vector<uint8_t> platform_bytes() { return pattern(700, 0x11); }
std::vector<uint8_t> bios_bytes() { return pattern(1024 + 512, 0xC3); }

std::vector<uint8_t> loader_bytes(size_t size) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = uint8_t(0x20 + i % 91);
    if (size >= 512) {
        v[510] = 0x55;
        v[511] = 0xAA;
    }
    return v;
}

void write_local_files(const std::string& dir) {
    diskette::write_file(dir + "/TORVEX.EXE", torvex_bytes());
    diskette::write_file(dir + "/PLATFORM.BIN", platform_bytes());
    diskette::write_file(dir + "/BIOS.ROM", bios_bytes());
}

void make_crisis_image(const std::string& image, const std::string& scratch, int kilobytes,
                       const std::vector<Extra>& first) {
    std::vector<diskette::File> files;
    for (const auto& e : first) files.push_back({e.dos_name, e.host_path});
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } three[] = {{"TORVEX.EXE", torvex_bytes()}, {"PLATFORM.BIN", platform_bytes()}, {"BIOS.ROM", bios_bytes()}};
    for (const auto& f : three) {
        std::string host = scratch + "/disk-" + f.name;
        diskette::write_file(host, f.bytes);
        files.push_back({f.name, host});
    }
    diskette::make_image(image, kilobytes, files);
}

}  // namespace diskseedcase

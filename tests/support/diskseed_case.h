// A crisis diskette for DISKSEED's tests: a FAT12 image holding the three files that
// DISKSEED compares, the same files in the current directory, and the texts that
// DISKSEED writes, as standard output carries them (CR LF line ends).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace diskseedcase {

// DISKSEED's output for "\n" texts: every LF preceded by CR.
std::string dos_text(const std::string& text);

std::string help_text();    // the help and the syntax
std::string syntax_text();
std::string bad_argument_text();  // the message and the syntax
// "Installing ... drive X. " up to and with the success line.
std::string installed_text(char drive);
// The verification's texts for the files reached, then the success line when all three
// compared equal.
std::string verified_text(char drive, int files_reached, bool success);

// Contents of the three compared files, each spanning more than one 512-byte piece.
std::vector<uint8_t> torvex_bytes();
std::vector<uint8_t> platform_bytes();
std::vector<uint8_t> bios_bytes();

// A 512-byte boot loader of the test's own: recognisable bytes, the signature at the end.
std::vector<uint8_t> loader_bytes(size_t size = 512);

// Writes the three files into dir (the local copies).
void write_local_files(const std::string& dir);
// Makes a 1.44 MB (or other size) diskette holding the three files, first the extra
// files given (each a host path with its DOS name).
struct Extra {
    std::string dos_name;
    std::string host_path;
};
void make_crisis_image(const std::string& image, const std::string& scratch, int kilobytes = 1440,
                       const std::vector<Extra>& first = {});

}  // namespace diskseedcase

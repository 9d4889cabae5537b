// Diskette images for the tests, made by the Debian tools mkfs.fat and mtools,
// and the FreeDOS files taken from the project's FreeDOS boot diskettes.
#pragma once
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace diskette {

constexpr uint32_t kSector = 512;

// Runs a program with an argument vector (no shell); throws std::runtime_error with
// its output when it cannot be started or ends with a status other than 0.
void run_tool(const std::vector<std::string>& argv);

struct File {
    std::string dos_name;   // in the root directory, e.g. "KERNEL.SYS"
    std::string host_path;  // its contents
};

// A fresh FAT12 diskette of `kilobytes` (1440, 720 ...) whose root directory holds
// the files in the given order.
void make_image(const std::string& image, int kilobytes, const std::vector<File>& files);

std::vector<uint8_t> read_file(const std::string& path);
std::string read_text(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> first_sector(const std::string& image);
void patch(const std::string& image, uint32_t offset, const std::vector<uint8_t>& bytes);

// The directory holding the FreeDOS boot diskettes (boot-1440k.img, boot-720k.img);
// throws when it cannot be found.
std::string freedos_dir();
// Copies a file of the FreeDOS 1.44 MB diskette's root directory into dir.
std::string freedos_file(const std::string& name, const std::string& dir);

}  // namespace diskette

// The platform-file builder: writes the bytes of a platform file from a readable
// description (fields by name, block descriptors, raw device rows, procedures in
// NASM assembly placed at their offsets with the procedure table filled in) and
// raw patches applied last, so that broken files can be built on purpose too.
// Used by mkplatform and, as a library, by the tests.
#pragma once
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "builders/output_file.h"

namespace platbuild {

constexpr uint32_t kImageSize = 8192;  // what the utility reads of a file
// The largest file the builder writes: far beyond what the utility reads, so
// that over-long files can still be built, and a bound on the memory a
// description can ask for.
constexpr uint32_t kMaxFileSize = 1024 * 1024;
constexpr uint32_t kProcTable = 260;
constexpr uint32_t kDeviceRowSize = 35;

constexpr uint16_t kBlockZero = 0x0001;
constexpr uint16_t kBlockErase = 0x0002;
constexpr uint16_t kBlockSave = 0x0010;
constexpr uint16_t kBlockProgram = 0x0020;
constexpr uint16_t kBlockRestore = 0x0040;

struct Descriptor {
    uint32_t size = 0;
    uint32_t image_offset = 0;
    uint32_t flash_address = 0;
    uint8_t mfg_id = 0;
    uint8_t part_id = 0;
    uint16_t flags = 0;
};

// Code placed at a file offset and entered in the procedure table under the
// given names (platform_begin ... platform_checksum; none: code only).
// Exactly one of source_file (a NASM source), source_text or bytes is used.
// Sources are assembled with `org` at the offset and without an org of their own;
// ORIGIN holds the offset too.
struct Procedure {
    std::vector<std::string> names;
    uint32_t offset = 0;
    std::string source_file;
    std::string source_text;
    std::vector<uint8_t> bytes;
    std::string where;  // how messages name it: "procedures[2]" (empty: by its offset)
};

struct Patch {
    uint32_t offset = 0;
    std::vector<uint8_t> bytes;
};

struct Description {
    std::string first_signature = "ZQFD";
    std::string version = "2.00";
    std::string second_signature = "ZQFC";
    std::string image_name = "BIOS.ROM";
    uint32_t rom_size = 0;
    uint32_t rom_address = 0;
    uint8_t preset_mfg_id = 0;
    uint8_t preset_part_id = 0;
    uint32_t options = 0;
    uint32_t image_buffer = 0;
    uint32_t id_mfg_address = 0;
    uint32_t id_device_address = 0;
    std::string platform_title;
    uint8_t preset_retry_count = 0;
    uint32_t preset_address_xor = 0;

    // The block table: written at blocks_offset, followed by an all-zero
    // descriptor unless terminate_blocks is false. block_table_offset is the
    // header field: by default blocks_offset when there are blocks, else 0.
    uint32_t blocks_offset = 0x800;
    std::vector<Descriptor> blocks;
    bool terminate_blocks = true;
    std::optional<uint32_t> block_table_offset;

    // Device rows: 35 bytes each (device_row_bytes), at devices_offset.
    uint32_t devices_offset = 0x1000;
    std::vector<std::vector<uint8_t>> devices;
    std::optional<uint32_t> device_table_offset;

    std::vector<Procedure> procedures;
    // Where the builder puts the "return 0" stub that procedure-table slots
    // without a procedure lead to: version 0.10's empty jump slots, and entry 0
    // (platform_begin) of 2.00, which a valid file must fill.
    uint32_t stub_offset = 300;

    std::vector<Patch> patches;  // applied last
    uint32_t file_size = kImageSize;
};

// A row of the utility's flash device table by its fields, as a platform file
// adds or replaces one: the part's two identification codes, the command
// algorithm (0-25), its size in KB, its name (at most 20 characters; shorter
// ones are filled with blanks to 19 and ended by a NUL), 8 reserved bytes and
// the support level (0 alpha, 1 beta, 2 production) that the device listing shows.
struct DeviceRow {
    uint8_t mfg_id = 0, part_id = 0;
    uint16_t algorithm = 0, size_kb = 0;
    std::string name;
    std::vector<uint8_t> reserved;  // empty: zeros
    uint8_t support_level = 2;
};
std::vector<uint8_t> device_row_bytes(const DeviceRow& row);

struct Environment {
    std::string nasm = "nasm";
    std::vector<std::string> include_dirs;  // searched for source_file and %include
};

// The index of a procedure name (platform_begin = 0 ... platform_checksum = 9).
int procedure_index(const std::string& name);

// Assembles 16-bit NASM source at an origin; throws std::runtime_error with
// the assembler's messages on failure.
std::vector<uint8_t> assemble(const std::string& source_text, uint32_t origin, const Environment& env);

// The file's bytes. Throws std::runtime_error for a description it cannot
// build (overlapping placement, a name it does not know, a row of wrong size).
std::vector<uint8_t> build(const Description& d, const Environment& env);

// Reads a JSON description. Numbers may be JSON numbers or strings ("0x20000",
// "F000:0000" for a segment:offset pair, "64K"). Relative source file names are
// looked up in base_dir first. A description it cannot read is refused with a
// std::runtime_error that names the key's path ("blocks.descriptors[2].size:
// expected a number ..., got an object").
Description parse_json(const std::string& text, const std::string& base_dir, Environment& env);

// Every key parse_json reads, by path: "rom_size", "blocks.descriptors[].size", ...
std::vector<std::string> description_keys();

using toolfile::write_file;  // the whole file or nothing

}  // namespace platbuild

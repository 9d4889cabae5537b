// The BIOS image builder: writes an image of a given size from a readable
// description — where each signature block sits and what its fields hold, the
// NVS area, the BCPFCP tail, the EXTD/CKSM record, the DMI strings with their
// capacities and OEM table — and makes the standard, extended and POST sums come
// out right or, on request, wrong. The sums are this file's own: they never use
// the utility's code, so a test's sum can disagree with the code under test.
// Used by mkbios, by pcsim boards (the running BIOS) and by the tests.
#pragma once
#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "builders/output_file.h"

namespace biosbuild {

constexpr uint32_t kNone = 0xFFFFFFFF;

// A block version as the two bytes hold it: "3.02" is major 3, minor 2; "2.11"
// is major 2, minor 11.
struct Version {
    uint8_t major = 0;
    uint8_t minor = 0;
};

struct System {
    uint32_t at = 0;
    Version version{3, 2};
    std::string date = "01/01/26";
    std::string time = "00:00:00";
    std::string part_number = "AB123CDE";
    // Segments. Unset: the standard range is the whole image, the extended range
    // starts one paragraph later, extd_segment names the EXTD record.
    std::optional<uint16_t> std_checksum_segment, ext_checksum_segment, extd_segment;
    uint16_t bios_segment = 0xF000;
};

struct Nvs {
    uint32_t at = 0;
    uint32_t start = 0;  // image offset of the area
    uint16_t size = 0;
    std::optional<uint16_t> segment;  // given as is instead of from start
};

struct Post {
    uint32_t at = 0;
    uint32_t start = 0;
    uint16_t size_kb = 0;
    std::optional<uint16_t> segment;
};

struct Fcp {
    uint32_t at = 0;
    uint16_t tail_size = 0;
};

struct Extd {
    uint32_t at = 0;  // 16-byte aligned, so that a segment names it
    bool extd_tag = true;
    bool cksm_tag = true;
};

// A string: its capacity byte at at - 1, the text and its NUL at at.
struct DmiString {
    uint32_t at = 0;
    uint8_t capacity = 0;
    std::string text;
    std::optional<uint16_t> pointer;  // the field's raw value instead of at's
};

struct Dmi {
    uint32_t at = 0;
    Version version{2, 11};
    uint16_t length = 40;
    // By field name: m p v s (first group), ms ps vs ss (system), mc vc sc pc
    // (chassis).
    std::map<std::string, DmiString> strings;
    std::optional<uint32_t> uuid_at;
    std::vector<uint8_t> uuid;  // 16 bytes (and an optional 17th, the adjust byte)
    std::optional<uint16_t> uuid_pointer;
    std::optional<uint32_t> oem_table_at;
    std::optional<uint16_t> oem_table_pointer;
    std::optional<uint16_t> oem_count;  // unset: the number of oem strings
    std::vector<DmiString> oem;
    // The segment that pointers are relative to; unset: as the BIOS derives it.
    std::optional<uint16_t> runtime_segment;
};

struct Patch {
    uint32_t at = 0;
    std::vector<uint8_t> bytes;
};

enum class Sum { Right, Wrong, Leave };

struct Description {
    uint32_t size = 0x20000;
    uint8_t fill = 0xFF;
    std::optional<System> system;
    std::optional<Nvs> nvs;
    std::optional<Post> post;
    std::optional<Fcp> fcp;
    std::optional<Extd> extd;
    std::optional<Dmi> dmi;
    std::vector<Patch> patches;  // written before the sums are made
    // Right by default where the image has the sum; Leave makes no adjustment.
    Sum standard = Sum::Right, extended = Sum::Right, post_sum = Sum::Right;
    // The bytes the builder may change to make the sums. Standard: by default the
    // first byte of the standard range when the extended sum does not count it,
    // else BCPSYS + 64 (never read by the utility, past the 64 bytes that /N
    // compares); a second one only when
    // given. POST: the last byte of the POST range. Extended: ext_checksum.
    std::optional<uint32_t> standard_fix, standard_fix2, post_fix;
    std::vector<Patch> patches_after;  // written last, over everything
};

// The image's bytes; throws std::runtime_error for a description it cannot
// build (a field outside the image, overlapping blocks, sums it cannot make).
std::vector<uint8_t> build(const Description& d);

// The sums as the image defines them, computed here independently of the
// utility. Offsets are image offsets; kNone where the image has no such sum.
struct Sums {
    uint32_t std_start = kNone;
    uint8_t standard = 0;       // low 8 bits
    uint32_t ext_start = kNone;
    uint32_t extended = 0;
    uint32_t post_start = kNone, post_length = 0;
    uint8_t post = 0;
};
Sums sums_of(const std::vector<uint8_t>& image);

// The segment at which an image offset lies when the image ends at FFFFFh.
uint16_t segment_of(uint32_t offset, uint32_t size);

// Reads a JSON description; a description it cannot read is refused with a
// std::runtime_error that names the key's path ("dmi.strings.m.capacity: ...").
Description parse_json(const std::string& text);

// Every key parse_json reads, by path: "size", "dmi.strings.NAME.at" (NAME: a
// string's field name, m ... pc), "patches[].hex", ...
std::vector<std::string> description_keys();
using toolfile::write_file;  // the whole file or nothing

}  // namespace biosbuild

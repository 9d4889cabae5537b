// The DMI identification strings: the options that request them, the running
// BIOS's strings that complete the requests, and the writer that puts them into
// the image without changing its 8-bit sum.
#pragma once
#include <stdint.h>

#include "machine/machine.h"
#include "target/seam.h"

// BCPDMI fields (offsets from the signature).
constexpr uint16_t kDmiLength = 8;
constexpr uint16_t kDmiOemCount = 18;
constexpr uint16_t kDmiOemTable = 20;
constexpr uint16_t kDmiUuid = 38;
constexpr uint16_t kUuidFieldSize = 17;  // 16 bytes and the adjust byte
constexpr uint16_t kUuidRequest = 12;

// -1 when the option (switch, D, ...) is a DMI option and taken, 0 when it is not
// one. An OEM number above 29 ends the run with -41, no memory for its buffer
// with -40.
int16_t parse_dmi_option(const char* text);

// The running BIOS's BCPDMI strings complete (or, in mode '0', replace) the
// requests; before the image is loaded.
void collect_system_dmi();

// Writes the requested strings into the image, refreshes the extended checksum
// and verifies the checksums again. A destination that lies outside the image
// ends the run with -38 (an OEM table outside it with -41).
void write_dmi_strings(FlatAddress image_address, uint32_t rom_size);

// Where a pointer value read from the image's BCPDMI block (at a FlatAddress)
// designates: the 64 KB window that holds the block, plus the value, plus the
// runtime segment's place within its 64 KB. The window is taken from all 32 bits
// of the address, so an image buffer at or above 16 MB is addressed too.
FlatAddress dmi_image_target(FlatAddress block, uint16_t pointer);

// One entry per string the writer may write, in the order of writing.
struct DmiField {
    uint16_t field;
    uint8_t request;
    uint8_t enabled;
};
constexpr uint16_t kDmiFieldCount = 13;
extern DmiField dmi_fields[kDmiFieldCount];
// Enables the entries that the image's block version allows; -47 when system or
// chassis strings were asked for and the block is older than 2.1.
void setup_dmi_fields(FlatAddress block);

// The /DUS: text as 16 bytes: hex digits from the end, two to a byte; only the
// last 32 characters count.
void uuid_from_text(const char* text, uint8_t* bytes);

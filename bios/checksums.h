// The image checksums: the standard 8-bit sum, then either the extended 32-bit
// sum of the EXTD record (BCPSYS 3.02 and later) or the 8-bit POST sum, or the
// platform file's own checksum procedure in place of all of them.
#pragma once
#include <stdint.h>

// Returns when the image passes or no verification applies; ends the run with
// error -45 otherwise. With the CS debug keyword it reports where the sums start
// and ends the run through the completion step instead.
void verify_image_checksums();

// Rewrites ext_checksum so that the extended range sums to 0; nothing when the
// image has no extended checksum.
void update_extended_checksum();

// What the checksums leave out and where their ranges begin, derived afresh from
// the image's blocks on every use.
struct ChecksumLayout {
    uint32_t size;       // rom_size
    uint32_t tail_start; // the BCPFCP tail: tail_start up to size is left out
    uint32_t nvs_start;
    uint32_t nvs_length;
    uint32_t system;     // BCPSYS offset, or kNoBlock
    uint16_t version;    // of BCPSYS
};
ChecksumLayout checksum_layout();
bool checksum_excluded(const ChecksumLayout& layout, uint32_t position);
// The 8-bit standard sum from `start`, as a 16-bit accumulator.
uint16_t standard_sum(const ChecksumLayout& layout, uint32_t start);
// The dword sum from `start`; bytes past the image's end count as 0.
uint32_t extended_sum(const ChecksumLayout& layout, uint32_t start);
// The image offset of a valid EXTD record (both tags), or kNoBlock.
uint32_t extd_record(const ChecksumLayout& layout);

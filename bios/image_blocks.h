// Addressing inside a BIOS image and its signature blocks: finding the blocks in
// the image buffer and in the running BIOS, turning the segment values that
// blocks hold into image offsets, the runtime segment that DMI string pointers are
// relative to, and the address XOR of boards with an inverted flash address line.
#pragma once
#include <stdint.h>

#include "machine/machine.h"
#include "target/seam.h"

// The signatures. Blocks are found by searching, never by position.
extern const char kSigSystem[];   // "BCPSYS"
extern const char kSigNvs[];      // "BCPNVS"
extern const char kSigPost[];     // "BCPOST"
extern const char kSigFcp[];      // "BCPFCP"
extern const char kSigDmi[];      // "BCPDMI"
constexpr uint16_t kSignatureLength = 6;

// Field offsets from a block's first byte.
constexpr uint16_t kBlockMajor = 6;
constexpr uint16_t kBlockMinor = 7;
constexpr uint16_t kSysBiosDate = 15;
constexpr uint16_t kSysBiosTime = 24;
constexpr uint16_t kSysStdChecksumSegment = 51;
constexpr uint16_t kSysPartNumber = 55;
constexpr uint16_t kSysExtChecksumSegment = 88;
constexpr uint16_t kSysExtdSegment = 90;
constexpr uint16_t kSysBiosSegment = 105;
constexpr uint16_t kSysCompareLength = 64;  // what the different-version rule compares
constexpr uint16_t kSysTextLength = 8;      // date, time and part number
constexpr uint16_t kNvsSize = 18;
constexpr uint16_t kNvsSegment = 20;
constexpr uint16_t kPostSegment = 47;
constexpr uint16_t kPostSizeKb = 49;
constexpr uint16_t kFcpTailSize = 23;
// The EXTD record.
constexpr uint16_t kExtdChecksum = 4;
constexpr uint16_t kExtdCksmTag = 12;
constexpr uint16_t kExtdRecordSize = 16;

// An image offset that no block has.
constexpr uint32_t kNoBlock = 0xFFFFFFFF;

// The image: rom_size bytes at image_address.
uint32_t image_size();
// Bytes of the image by offset; a byte at or past the image's end reads as 0,
// so a block cut short by the end of the image never leads a read outside it.
uint8_t image_byte(uint32_t offset);
uint16_t image_word(uint32_t offset);
uint32_t image_dword(uint32_t offset);
// True when count bytes from offset lie wholly inside the image.
bool image_span(uint32_t offset, uint32_t count);

// The first occurrence of a signature in the image: its FlatAddress, or 0.
FlatAddress find_image_block(const char* signature);
// The same as an image offset, or kNoBlock.
uint32_t image_block_offset(const char* signature);

// Searches conventional memory (the running BIOS) from start over count bytes
// for length bytes of pattern, without flat mode; null when not found. The result
// keeps the offset within its 64 KB and steps the segment by 1000h per wrap.
// Positions whose match would reach beyond the first megabyte are not tested.
FarPtr far_search(FarPtr start, uint32_t count, const char* pattern, uint16_t length);

// 100 x major + minor of the block at a FlatAddress.
uint16_t block_version(FlatAddress block);
// The same for a block in the image by offset (0 for kNoBlock).
uint16_t image_block_version(uint32_t offset);

uint16_t image_base_segment(uint32_t rom_size);
// (segment - image_base_segment) x 16; a segment below the base gives a value far
// outside the image.
uint32_t segment_to_offset(uint16_t segment);

uint32_t half_swap(uint32_t offset, uint32_t rom_size);
uint32_t xor_translate(uint32_t position, uint32_t range_start);

// Steps of the run.
void find_runtime_segment();
void settle_address_xor(int argc, char** argv);
uint32_t detect_address_xor();

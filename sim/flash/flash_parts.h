// pcsim's own table of flash parts: each chip's documented facts (codes, size,
// erase units, command set, the address bits it decodes in command cycles,
// timings, protection). The chip models (sim/flash/flash_chip.h) are configured from a
// row of it and from nothing else.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace pcsim {

// Command-set families; each has a model in a file of its own.
enum class ChipFamily {
    FirstGen,     // 12 V pulse-and-verify: 00h/90h/20h 20h/A0h/40h/C0h/FFh (chip_firstgen.cpp)
    Embedded12V,  // 12 V with embedded program and erase, DQ7/DQ5 (chip_firstgen.cpp)
    Jedec,        // AAh/55h unlock, byte program, sector/chip erase, DQ7/DQ6/DQ5/DQ3 (chip_jedec.cpp)
    PageWrite,    // page loads with software data protection and a byte-load timer (chip_pagewrite.cpp)
    Sst28sf,      // single command bytes, 7-read unprotect, 256-byte sectors (chip_sst28sf.cpp)
    IntelStatus,  // status register: boot-block, FlashFile, FWH, StrataFlash, Sharp (chip_intel.cpp)
};

const char* family_name(ChipFamily family);

// Part flags.
enum : uint32_t {
    kChipEraseOnly = 1u << 0,    // no sector erase command
    kNoChipErase = 1u << 1,      // no chip erase in the board's interface mode (FWH)
    kIdAt100h = 1u << 2,         // 7Fh at 0/1, the codes at 100h/101h (EON)
    kIdContinuation3 = 1u << 3,  // 7Fh continuation code at offset 3 (AMIC)
    kSixByteIdOnly = 1u << 4,    // identification only by AA/55/80/AA/55/60
    kAlsoSixByteId = 1u << 5,        // AA/55/80/AA/55/60 accepted beside AA/55/90
    kBootTop = 1u << 6,          // the boot block is the top erase unit
    kBootBottom = 1u << 7,       // the boot block is the bottom erase unit
    kBootNeedsVhh = 1u << 8,     // boot block locked unless RP# is at 12 V (BX)
    kBootByWp = 1u << 9,         // boot block locked while WP# is low (B3/B5)
    kFwh = 1u << 10,             // firmware hub: lock registers 4 MB below, TBL#/WP#
    kIdA0Ignored = 1u << 11,     // identification ignores A0: device code at byte 2 (StrataFlash)
    kSharpProtect = 1u << 12,    // Sharp block lock commands, all blocks locked after reset
    kWordOnly = 1u << 13,        // 16-bit data bus only
    kByteWord = 1u << 14,        // BYTE# pin: 8 or 16 bits (default 8)
    kStatusLockBit = 1u << 15,   // SR.1 reports a locked-block abort (B3 and later)
    kEraseSuspend = 1u << 16,         // erase suspend/resume
    kToggleDq2 = 1u << 17,             // DQ2 second toggle bit
    kBlockErase50 = 1u << 18,    // 64 KB block erase by ...BA/50h beside the 4 KB sector erase
    kSdpDefault = 1u << 19,      // ships (powers up) with software data protection on
    kChipErase6 = 1u << 20,      // page-write part with the AA/55/80/AA/55/10 chip erase
    kLockStatusAt2 = 1u << 21,   // identification mode reads the boot lockout at offset 2
    kPulseCommands = 1u << 22,   // 12 V embedded part that also takes the pulse commands
    kUndocumented = 1u << 23,    // codes or family not found in a datasheet: see the note
    kUndefinedUnloaded = 1u << 25,  // page bytes not loaded are left indeterminate
    kTblWp = 1u << 24,           // TBL# guards the top boot block, WP# the rest (no lock registers)
    kSectorErase30 = 1u << 26,   // status-register part: 30h then D0h erases the 4 KB sector
    kProgramInSuspend = 1u << 27,  // programs outside the erasing unit while an erase is suspended
    kWriteBuffer = 1u << 28,     // E8h write to buffer (StrataFlash): up to 32 bytes, one operation
};

struct ChipTimes {
    uint64_t program_ns;       // byte (word) program, typical
    uint64_t sector_erase_ns;  // one erase unit, typical
    uint64_t chip_erase_ns;    // whole chip, typical
    uint64_t page_write_ns;    // page-write cycle tWC
    uint64_t load_window_ns;   // byte-load window of page-write parts
    // The datasheet's maxima (0: none documented). An operation that cannot reach
    // its data ends at its maximum with the part's failure report (DQ5, SR.4/SR.5);
    // without a documented maximum, at 20 times the typical figure.
    uint64_t program_max_ns = 0, sector_erase_max_ns = 0, chip_erase_max_ns = 0;

    uint64_t program_limit() const { return program_max_ns ? program_max_ns : program_ns * 20; }
    uint64_t sector_erase_limit() const { return sector_erase_max_ns ? sector_erase_max_ns : sector_erase_ns * 20; }
    uint64_t chip_erase_limit() const { return chip_erase_max_ns ? chip_erase_max_ns : chip_erase_ns * 20; }
};

struct ChipPart {
    const char* name;   // pcsim part name, upper case
    uint8_t mfg;
    uint8_t dev;        // device code as read in byte mode
    uint16_t dev_word;  // device word read in 16-bit mode (0: none)
    uint32_t kb;
    ChipFamily family;
    const char* layout;  // erase units from the lowest address: "64Kx3,32K,8Kx2,16K"; "chip"
    uint32_t cmd_mask;   // address bits decoded in command cycles (byte offsets)
    uint32_t unlock1, unlock2;  // the documented command addresses
    uint32_t page;       // page-write parts: bytes per page
    ChipTimes times;
    uint32_t flags;
    uint32_t boot_kb;    // size of the lockable boot block (0: none)
    const char* note;
    // Where the row's facts come from: the datasheets (and what they leave open).
    const char* source = "";
    // Firmware hubs: bytes guarded by one lock register (0: the boot block's size,
    // or 64 KB without one).
    uint32_t lock_kb = 0;

    uint32_t size() const { return kb * 1024u; }
};

struct EraseUnit {
    uint32_t offset, size;
};
// The part's erase units from the lowest address; one unit for "chip".
std::vector<EraseUnit> erase_units(const ChipPart& part);

// Every part of the table.
const std::vector<ChipPart>& chip_parts();
// By pcsim name (case-insensitive), or by codes written "MM/DD" in hexadecimal
// (the first row with those codes, including the conventions of the utility's
// table that a real part does not return, such as 1F/99 or 89/64); nullptr if none.
const ChipPart* find_chip_part(const std::string& name_or_codes);
const ChipPart* find_chip_part(uint8_t mfg, uint8_t dev);

}  // namespace pcsim

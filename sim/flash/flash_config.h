// What a board says about its flash chips and about the chipset in front of them:
// which part sits where, what it holds at power-up, the state of its pins, the
// faults to inject, the BIOS write enable that must be set before any write cycle
// reaches a chip, and the time a port access takes. Read from the board file
// (sim/board/board.cpp) or filled in by host tests (sim/flash/flash_board.h).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace pcsim {

// Bits that hold a level whatever is programmed or erased: `mask` bits of the byte
// at `offset` (chip offset) read `level` (0: the cells will not erase, 1: they will
// not program).
struct StuckBits {
    uint32_t offset = 0;
    uint8_t mask = 0;
    int level = 1;
};

struct ChipFaults {
    std::vector<StuckBits> stuck_bits;
    // Chip offsets inside erase units that will not erase (the erase runs to the
    // part's time limit and fails).
    std::vector<uint32_t> unerasable;
    // Every program and erase operation takes at least this long (0: the part's
    // own times): slower than any time-out of the software driving it.
    uint64_t slow_ms = 0;
    // The first N program or erase operations fail as a weak cell would: nothing
    // changes and the part reports the failure its own way (DQ5, SR.4/SR.5, a
    // page left as it was); later operations succeed.
    uint32_t fail_first = 0;
    // The power fails when the chip is about to start operation N+1 (program,
    // erase or page write; 0 = never): the run ends there and the chip keeps what
    // the first N operations left.
    uint32_t power_loss_after = 0;
};

// Pin levels. true is the level that lets writes through.
struct ChipPins {
    bool vpp = true;        // VPP at its programming level (false: VPP low; on 5 V parts
                            // without VPP: the supply below the write-inhibit level)
    bool wp = true;         // WP# high (false: the blocks it guards are protected)
    bool tbl = true;        // TBL# high (false: the top boot block is protected)
    bool rp_vhh = false;    // 12 V on RP# (unlocks a locked boot block)
};

struct ChipConfig {
    std::string part;           // pcsim part name or "MM/DD" codes (sim/flash/flash_parts.h)
    std::string label;          // name in the run record (default: the part's name)
    bool base_set = false;
    uint32_t base = 0;          // first address of the window (default: top of 4 GB)
    uint32_t decoded_size = 0;  // size of the window; the chip repeats in it (0: the chip's size)
    std::string contents_file;  // initial contents (host file, the chip's size)
    std::vector<uint8_t> contents;  // initial contents given by a host test
    uint8_t fill = 0xFF;        // initial contents when neither is given
    int width = 0;              // 8 or 16 on parts with a BYTE# pin (0: the part's default)
    ChipPins pins;
    // Lock state at power-up: erase units locked by lock bits or lock registers
    // ("locked_blocks" lists chip offsets inside them); locks_set_default keeps
    // the part's own reset state (FWH lock registers come up locked).
    bool locks_given = false;
    std::vector<uint32_t> locked_blocks;
    bool boot_lockout = false;  // software boot-block lockout already set
    int sdp = -1;               // software data protection at power-up (-1: the part's default)
    ChipFaults faults;
};

// The chipset's BIOS write enable: a bit that a platform procedure sets before
// programming. While it is clear, write cycles to the flash windows never reach
// a chip.
enum class WriteEnableKind { None, Pci, Port };

struct WriteEnableConfig {
    WriteEnableKind kind = WriteEnableKind::Pci;  // None: every write reaches the chips
    // PCI configuration register (mechanism 1) holding the bit.
    uint8_t bus = 0, device = 0x1F, function = 0, reg = 0xDC;
    uint16_t port = 0;          // I/O port holding the bit (Port)
    uint8_t bit = 0;            // bit number within the byte register
    bool initially_on = false;  // the bit's value at power-up
    uint8_t initial_value = 0;  // the other bits of the register at power-up
};

}  // namespace pcsim

// sim/flash/: the flash chips. One file per command family (chip_*), what every
// family shares (flash_chip), the part table (flash_parts), a board's chip entries
// (flash_config.h) and the flash board that places them. It uses the clock, board
// and machine of sim/board/ and the memory map of sim/cpu/.
//
// The board's flash side: the chips a board names, placed in their windows below
// 4 GB (and firmware-hub register windows 4 MB below), behind the chipset's BIOS
// write enable; and the small API that host tests use to build such boards and
// look at the chips after a run.
//
// Host-test API (everything a test needs; see also the README's board section):
//
//   Board b = chip_test_board("AM29F002T");            // demo board, chip at the top of 4 GB,
//                                                       // write enable already on
//   add_chip(b, chip_entry("SST39SF020A", 0xFFF80000)); // a second chip
//   b.chips[0].faults.unerasable = {0x10000};           // faults, pins, contents: ChipConfig
//   Machine m(b);
//   FlashChip& c = chip(m);                             // first chip (or chip(m, "label"))
//   c.contents(); c.log(); c.faults(); c.pins();        // what it holds, did, and will fail
//   flash_board(m).set_write_enable(false);             // the chipset's bit, as a procedure would
//
// A write cycle that reaches a window while the write enable is off never reaches
// the chip; the chip counts it (blocked_writes) and logs the first one.
#pragma once
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/flash/flash_chip.h"

namespace pcsim {

class Machine;

class FlashBoard {
public:
    explicit FlashBoard(Machine& machine);
    ~FlashBoard();

    size_t count() const { return chips_.size(); }
    FlashChip& chip(size_t index) { return *chips_.at(index); }
    FlashChip* find(const std::string& label);
    // The window of a chip: first address and decoded size.
    uint32_t base(size_t index) const { return bases_.at(index); }
    uint32_t window_size(size_t index) const { return sizes_.at(index); }

    bool write_enable() const;
    void set_write_enable(bool on);

private:
    class Gate;
    Machine& m_;
    std::vector<std::shared_ptr<FlashChip>> chips_;
    std::vector<uint32_t> bases_, sizes_;
    std::unique_ptr<Gate> gate_;
};

// A chip entry with the part's defaults; base 0 puts the window at the top of 4 GB.
ChipConfig chip_entry(const std::string& part, uint32_t base = 0);
// Adds a chip entry; checks it as the board file would (BoardError).
Board& add_chip(Board& board, ChipConfig chip);
// The demo board with one chip at the top of 4 GB and the write enable on.
Board chip_test_board(const std::string& part);

FlashBoard& flash_board(Machine& m);
FlashChip& chip(Machine& m, size_t index = 0);
FlashChip& chip(Machine& m, const std::string& label);

// Checks the chip entries and write enable of a board (part known, windows inside
// 4 GB and apart, contents size); throws BoardError naming the field.
void check_flash_board(const Board& board);

// Where a chip's FWH register window starts: 4 MB below its window.
constexpr uint32_t kFwhRegisterDistance = 0x400000;

}  // namespace pcsim

// JEDEC AAh/55h parts (AMD-style): byte or word program, sector and chip erase,
// DQ7 data polling, DQ6 toggle, DQ5 time limit, DQ3 sector-erase window, erase
// suspend, autoselect identification. Also the FWH/LPC parts with this command
// set (lock registers and TBL#/WP# in sim/flash/flash_chip.cpp).
#pragma once
#include "sim/flash/flash_chip.h"

namespace pcsim {

// Command bytes and status bits of the family.
namespace jedec {
constexpr uint8_t kUnlock1 = 0xAA, kUnlock2 = 0x55;
constexpr uint8_t kProgram = 0xA0, kAutoselect = 0x90, kEraseSetup = 0x80, kReset = 0xF0;
constexpr uint8_t kChipErase = 0x10, kSectorErase = 0x30, kBlockErase = 0x50, kSixByteId = 0x60;
constexpr uint8_t kSuspend = 0xB0, kResume = 0x30;
constexpr uint8_t kDq7 = 0x80, kDq6 = 0x40, kDq5 = 0x20, kDq3 = 0x08, kDq2 = 0x04;
constexpr uint64_t kSectorEraseWindowNs = 50 * 1000;  // more SA/30h pairs accepted within it
constexpr uint64_t kSuspendLatencyNs = 20 * 1000;
constexpr uint64_t kProtectedEraseNs = 100 * 1000;    // erase of protected sectors only: back to read
}  // namespace jedec

}  // namespace pcsim

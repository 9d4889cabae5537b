// Page-write parts with software data protection (AT29C, SST29EE, W29C/W29EE):
// bytes are loaded into a page buffer within a byte-load window, then the part
// erases and programs the page in one write cycle.
#pragma once
#include "sim/flash/flash_chip.h"

namespace pcsim {

namespace pagewrite {
constexpr uint8_t kUnlock1 = 0xAA, kUnlock2 = 0x55;
constexpr uint8_t kSdpWrite = 0xA0, kSixByte = 0x80, kReadId = 0x90, kExitId = 0xF0;
constexpr uint8_t kSdpDisable = 0x20, kSixByteId = 0x60, kChipErase = 0x10;
constexpr uint8_t kDq7 = 0x80;
}  // namespace pagewrite

}  // namespace pcsim

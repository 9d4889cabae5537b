// SST28SF040-style parts: single command bytes, 256-byte sectors, and software
// data protection switched by seven reads at fixed addresses.
#pragma once
#include "sim/flash/flash_chip.h"

namespace pcsim {

namespace sst28sf {
constexpr uint8_t kReset = 0xFF, kReadId = 0x90, kProgram = 0x10, kSectorErase = 0x20, kConfirm = 0xD0;
constexpr uint8_t kChipErase = 0x30;
constexpr uint32_t kUnprotectReads[7] = {0x1823, 0x1820, 0x1822, 0x0418, 0x041B, 0x0419, 0x041A};
constexpr uint32_t kProtectLastRead = 0x040A;  // the same six, then this
constexpr uint8_t kDq7 = 0x80;
}  // namespace sst28sf

}  // namespace pcsim

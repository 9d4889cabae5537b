// 12 V parts with a command register: the first generation programmed and erased
// by timed pulses with verify commands (28F256/512/010/020 and their clones), and
// the parts with embedded program and erase (Am28F010A/020A style, DQ7/DQ6/DQ5),
// including the Macronix parts that take both command sets.
#pragma once
#include "sim/flash/flash_chip.h"

namespace pcsim {

namespace firstgen {
constexpr uint8_t kRead = 0x00, kReadId = 0x90, kReadIdAlt = 0x80, kEraseSetup = 0x20, kEraseVerify = 0xA0;
constexpr uint8_t kProgramSetup = 0x40, kProgramVerify = 0xC0, kReset = 0xFF;
constexpr uint8_t kEmbeddedProgram = 0x10, kEmbeddedProgramAlt = 0x50, kEmbeddedErase = 0x30;
constexpr uint8_t kDq7 = 0x80, kDq5 = 0x20;
}  // namespace firstgen

}  // namespace pcsim

// Status-register parts (Intel-style command user interface): boot-block parts
// with a locked boot block, FlashFile and StrataFlash parts, firmware hubs with
// lock registers, word-wide parts, and the Sharp block-lock extensions.
#pragma once
#include "sim/flash/flash_chip.h"

namespace pcsim {

namespace intel {
constexpr uint8_t kReadArray = 0xFF, kReadId = 0x90, kReadStatus = 0x70, kClearStatus = 0x50;
constexpr uint8_t kProgram = 0x40, kProgramAlt = 0x10, kEraseSetup = 0x20, kConfirm = 0xD0;
constexpr uint8_t kSuspend = 0xB0, kResume = 0xD0;
constexpr uint8_t kSectorErase = 0x30;           // then D0h: the 4 KB sector (SST49LF0x0C)
constexpr uint8_t kWriteToBuffer = 0xE8;         // StrataFlash: XSR, count - 1, data, D0h
constexpr uint32_t kWriteBufferBytes = 32;
constexpr uint32_t kSectorBytes = 0x1000;
constexpr uint8_t kXsrBufferAvailable = 0x80;
// Sharp LH28F020SU.
constexpr uint8_t kProtectSet = 0x57, kProtectReset = 0x47, kLockBlock = 0x77, kEraseUnlocked = 0xA7;
constexpr uint8_t kTwoByteWrite = 0xFB;
constexpr uint32_t kProtectConfirmAddress = 0x0FF;  // A9-A8 = 0, A7-A0 = 1
constexpr uint32_t kProtectConfirmMask = 0x3FF;
// Status register.
constexpr uint8_t kSrReady = 0x80, kSrEraseSuspended = 0x40, kSrEraseError = 0x20, kSrProgramError = 0x10;
constexpr uint8_t kSrVppLow = 0x08, kSrProgramSuspended = 0x04, kSrLocked = 0x02;
}  // namespace intel

}  // namespace pcsim

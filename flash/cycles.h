// The mechanics the flash routines share: command bytes and unlock offsets by
// name, the command base, unlock pairs and exit sequences, the time-out clock
// with its windows and try counter, the completion polls, the blank check and
// the failure record.
#pragma once
#include <stdint.h>

#include "machine/machine.h"

namespace flash {

// Busy-wait delays by code.
constexpr DelayCode kWait6us = 0x0106;
constexpr DelayCode kWait12us = 0x010C;
constexpr DelayCode kWait100us = 0x0164;
constexpr DelayCode kWait1ms = 0x0201;
constexpr DelayCode kWait10ms = 0x020A;
constexpr DelayCode kWait1s = 0x0401;

// Command bytes.
constexpr uint8_t kUnlock1 = 0xAA;
constexpr uint8_t kUnlock2 = 0x55;
constexpr uint8_t kCmdByteProgram = 0xA0;   // after an unlock pair; also page load
constexpr uint8_t kCmdEraseSetup = 0x80;    // after an unlock pair
constexpr uint8_t kCmdSectorErase = 0x30;
constexpr uint8_t kCmdChipErase = 0x10;
constexpr uint8_t kCmdPageZero = 0x20;      // after the six-cycle sequence
constexpr uint8_t kCmdIdentify = 0x90;
constexpr uint8_t kCmdSoftwareId = 0x60;    // after the six-cycle sequence
constexpr uint8_t kCmdExit = 0xF0;
constexpr uint8_t kCmdReadArray = 0xFF;     // command-byte parts
constexpr uint8_t kCmdReadArrayZero = 0x00; // first-generation parts
constexpr uint8_t kCmdSetup = 0x40;         // program setup
constexpr uint8_t kCmdProgramEmbedded = 0x10;
constexpr uint8_t kCmdProgramVerify = 0xC0;
constexpr uint8_t kCmdEraseVerify = 0xA0;
constexpr uint8_t kCmdErase = 0x20;
constexpr uint8_t kCmdConfirm = 0xD0;
constexpr uint8_t kCmdClearStatus = 0x50;
constexpr uint8_t kCmdReadStatus = 0x70;
constexpr uint8_t kCmdEraseAll = 0x47;      // two-step erase, first step

// Status and polling bits.
constexpr uint8_t kDq7 = 0x80;   // data polling; status: ready
constexpr uint8_t kDq6 = 0x40;   // toggle bit
constexpr uint8_t kDq5 = 0x20;   // time limit exceeded; status: erase error
constexpr uint8_t kSr4 = 0x10;   // status: program error
constexpr uint8_t kSr3 = 0x08;   // status: VPP low

// The two offsets of an unlock pair; a command after the pair goes to the first.
struct Unlock {
    uint16_t first;
    uint16_t second;
};
constexpr Unlock kUnlockStandard{0x5555, 0x2AAA};
constexpr Unlock kUnlockAlg9{0xAAAA, 0x5555};
constexpr Unlock kUnlockAlg10{0x555, 0xAAA};
constexpr Unlock kUnlockAlg15{0x2AAA, 0x5555};

constexpr uint16_t kTries = 1000;

inline FlatAddress command_base(FlatAddress a) { return a & 0xFFFF0000u; }
inline uint8_t rd(FlatAddress a) { return flat_read8(a); }
inline void wr(FlatAddress a, uint8_t v) { flat_write8(a, v); }

void unlock(FlatAddress base, Unlock u);
// Unlock pair, then the command at base + first offset.
void command(FlatAddress base, Unlock u, uint8_t cmd);
// Unlock pair, F0h.
void exit_sequence(FlatAddress base, Unlock u);
// Two unlock pairs around 80h: what precedes an erase command or the page zero and
// software-identification commands.
void erase_setup(FlatAddress base, Unlock u);

// The time-out clock of one call: windows of 3 to 4 seconds, and for the routines
// that poll with tries a counter of 1000 passes between clock tests.
struct Timer {
    RtcTimeout mark;
    uint8_t windows;     // left in this call (or this byte or sector)
    bool every_pass;     // test the clock on every busy pass, not every 1000th
    uint16_t tries;

    void start();
    // A window is used up: true when it was the last, else the clock restarts.
    bool lapse();
    // One pass that found the part busy: true when the call has run out of time.
    bool busy();
    // Before a command is issued again: the clock is tested whatever the try
    // counter says and whether or not its update is under way, since issues can
    // be a second apart (a 1 s wait, a long blank check) and would otherwise miss
    // every update of the clock.
    bool reissue();
};

enum Wait : uint8_t { kDone, kAgain, kTimedOut };

// Data polling of one byte until bit 7 agrees with want (kDone, the byte in
// last); with the DQ5 rule a set bit 5 reads once more and gives kAgain when bit
// 7 still disagrees.
Wait poll_dq7(FlatAddress at, uint8_t want, bool dq5_rule, Timer& t, uint8_t& last);
// Two consecutive reads agreeing in the bits of mask.
Wait poll_toggle(FlatAddress at, uint8_t mask, Timer& t, uint8_t& last);
// Bit 7 of the byte set (an erased byte or a ready status); with the DQ5 rule a
// set bit 5 instead gives kAgain.
Wait poll_ready(FlatAddress at, bool dq5_rule, Timer& t, uint8_t& last);

bool blank(FlatAddress at, uint32_t count);

// Sets the failure record (flag, address, segment 0) and returns the code.
int16_t fail(int16_t code, FlatAddress at);

}  // namespace flash

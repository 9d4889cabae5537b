// The algorithm table, numbers 0-25 to their zero, erase, program and identify
// routines, and the identify routines themselves.
#include "flash/algorithms.h"

#include "flash/cycles.h"
#include "flash/routines.h"

using namespace flash;

namespace {

constexpr FlatAddress kIdOffset24 = 0x100;  // where algorithm 24's parts keep their codes
constexpr uint16_t kWordMfgHighByte = 0x00;
constexpr uint16_t kWordDeviceCode16 = 0x8894;
constexpr uint8_t kDeviceCode16 = 0x64;    // the table's code for algorithm 16's part
constexpr uint16_t kNoAnswer = 0xFFFF;

// The manufacturer code is read first, then the device code: two statements, since
// the operands of one expression may be evaluated in either order.
uint16_t codes(FlatAddress mfg_at, FlatAddress device_at) {
    const uint8_t mfg = rd(mfg_at);
    const uint8_t device = rd(device_at);
    return uint16_t(mfg | device << 8);
}

// The three-cycle entry, the two reads and the three-cycle exit of the unlock-pair
// parts, with an optional wait after the entry and after the exit.
uint16_t identify_unlocked(FlatAddress m, FlatAddress d, Unlock u, DelayCode wait, uint8_t waits) {
    command(m, u, kCmdIdentify);
    for (uint8_t i = 0; i < waits; ++i) io_delay(wait);
    const uint16_t id = codes(m, d);
    exit_sequence(m, u);
    for (uint8_t i = 0; i < waits; ++i) io_delay(wait);
    return id;
}

constexpr FlashAlgorithm kAlgorithms[kAlgorithmCount] = {
    {no_operation, erase_0, program_0, identify_0},      // 0
    {program_1, erase_1, program_1, identify_0},         // 1
    {no_operation, erase_2, program_2, identify_2},      // 2
    {zero_3, no_operation, program_3, identify_2},       // 3
    {program_4, erase_4, program_4, identify_0},         // 4
    {no_operation, no_operation, program_5, identify_5}, // 5
    {no_operation, erase_6, program_6, identify_0},      // 6
    {program_1, erase_1, program_1, identify_7},         // 7
    {zero_8, no_operation, program_8, identify_2},       // 8
    {no_operation, erase_9, program_9, identify_9},      // 9
    {no_operation, erase_10, program_10, identify_10},   // 10
    {no_operation, erase_11, program_11, identify_7},    // 11
    {no_operation, no_operation, program_5, identify_12},// 12
    {no_operation, erase_13, program_13, identify_2},    // 13
    {no_operation, erase_14, program_4, identify_0},     // 14
    {no_operation, erase_15, program_15, identify_15},   // 15
    {program_4, erase_4, program_4, identify_16},        // 16
    {no_operation, erase_17, program_17, identify_2},    // 17
    {no_operation, erase_18, program_13, identify_2},    // 18
    {no_operation, erase_4, program_19, identify_0},     // 19
    {no_operation, erase_20, program_20, identify_2},    // 20
    {no_operation, erase_4, program_21, identify_21},    // 21
    {no_operation, erase_22, program_2, identify_2},     // 22
    {no_operation, erase_23, program_23, identify_23},   // 23
    {no_operation, erase_2, program_2, identify_24},     // 24
    {no_operation, erase_25, program_2, identify_2},     // 25
};

}  // namespace

const FlashAlgorithm& flash_algorithm(uint16_t number) { return kAlgorithms[number < kAlgorithmCount ? number : 0]; }

int16_t no_operation(FlatAddress, FlatAddress, uint32_t, uint32_t) { return 0; }

uint16_t identify_0(FlatAddress m, FlatAddress d) {
    wr(m, kCmdReadArray);
    wr(m, kCmdIdentify);
    const uint16_t id = codes(m, d);
    wr(m, kCmdReadArray);
    return id;
}

uint16_t identify_2(FlatAddress m, FlatAddress d) { return identify_unlocked(m, d, kUnlockStandard, kWait10ms, 2); }

uint16_t identify_5(FlatAddress m, FlatAddress d) {
    erase_setup(m, kUnlockStandard);
    wr(m + kUnlockStandard.first, kCmdSoftwareId);
    const uint16_t id = codes(m, d);
    exit_sequence(m, kUnlockStandard);
    return id;
}

// Leaves the part in its identification mode: its parts return to the array only
// through the next routine's commands.
uint16_t identify_7(FlatAddress m, FlatAddress d) {
    wr(m, kCmdIdentify);
    const uint8_t mfg = rd(m);
    wr(d, kCmdIdentify);
    return uint16_t(mfg | rd(d) << 8);
}

uint16_t identify_9(FlatAddress m, FlatAddress d) { return identify_unlocked(m, d, kUnlockAlg9, 0, 0); }
uint16_t identify_10(FlatAddress m, FlatAddress d) { return identify_unlocked(m, d, kUnlockAlg10, 0, 0); }

uint16_t identify_12(FlatAddress m, FlatAddress d) {
    command(m, kUnlockStandard, kCmdIdentify);
    io_delay(kWait12us);
    const uint16_t id = codes(m, d);
    exit_sequence(m, kUnlockStandard);
    return id;
}

uint16_t identify_15(FlatAddress m, FlatAddress d) {
    const uint16_t id = identify_unlocked(m, d, kUnlockAlg15, kWait10ms, 2);
    wr(m + kUnlockAlg15.first, kCmdExit);
    return id;
}

// A word-wide part read in words: the manufacturer word's high byte must be 0 and
// the device word 8894h, which the table knows as device code 64h.
uint16_t identify_16(FlatAddress m, FlatAddress d) {
    wr(m, kCmdReadArray);
    wr(m, kCmdIdentify);
    const uint16_t mfg = flat_word_read(m);
    const uint16_t device = flat_word_read(d);
    wr(m, kCmdReadArray);
    if (mfg >> 8 != kWordMfgHighByte || device != kWordDeviceCode16) return kNoAnswer;
    return uint16_t(kDeviceCode16 << 8 | (mfg & 0xFF));
}

uint16_t identify_21(FlatAddress m, FlatAddress) {
    wr(m, kCmdReadArray);
    wr(m, kCmdIdentify);
    const uint16_t id = codes(m, m + 2);
    wr(m, kCmdReadArray);
    return id;
}

uint16_t identify_23(FlatAddress m, FlatAddress) {
    command(m, kUnlockStandard, kCmdIdentify);
    io_delay(kWait12us);
    const uint16_t id = codes(m, m + 1);
    exit_sequence(m, kUnlockStandard);
    io_delay(kWait12us);
    return id;
}

uint16_t identify_24(FlatAddress m, FlatAddress d) {
    command(m, kUnlockStandard, kCmdIdentify);
    const uint16_t id = codes(d + kIdOffset24, d + kIdOffset24 + 1);
    exit_sequence(m, kUnlockStandard);
    return id;
}

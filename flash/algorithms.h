// The command algorithms: algorithm number 0-25 to its zero, erase, program and
// identify routines, and the shared routine signatures.
#pragma once
#include <stdint.h>

#include "machine/machine.h"

// Zero, erase and program slots: 0 or a negative error code (-34..-37).
using FlashRoutine = int16_t (*)(FlatAddress destination, FlatAddress source, uint32_t count,
                                 uint32_t source_step);
// Identify slot: device code << 8 | manufacturer code (FFFFh where a routine says so).
using IdentifyRoutine = uint16_t (*)(FlatAddress mfg_address, FlatAddress device_address);

struct FlashAlgorithm {
    FlashRoutine zero;
    FlashRoutine erase;
    FlashRoutine program;
    IdentifyRoutine identify;
};

constexpr uint16_t kAlgorithmCount = 26;

// The row of algorithm number (below kAlgorithmCount).
const FlashAlgorithm& flash_algorithm(uint16_t number);

// Does nothing and returns 0; the block engine skips a zero slot holding it.
int16_t no_operation(FlatAddress destination, FlatAddress source, uint32_t count,
                     uint32_t source_step);

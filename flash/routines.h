// The zero, erase and program routines of the algorithm table, by slot and
// number: unlock-sequence parts (AAh/55h pairs before each command) and
// command-byte parts with pulse programming, embedded operations or a status
// register. Each returns 0 or -34..-37 and fills the failure record on failure.
#pragma once
#include "flash/algorithms.h"

#define TORVEX_FLASH_ROUTINE(name) \
    int16_t name(FlatAddress destination, FlatAddress source, uint32_t count, uint32_t source_step)

// Byte program after an unlock pair.
TORVEX_FLASH_ROUTINE(program_2);
TORVEX_FLASH_ROUTINE(program_9);
TORVEX_FLASH_ROUTINE(program_10);
TORVEX_FLASH_ROUTINE(program_13);
TORVEX_FLASH_ROUTINE(program_15);
TORVEX_FLASH_ROUTINE(program_17);
TORVEX_FLASH_ROUTINE(program_20);
TORVEX_FLASH_ROUTINE(program_23);
// Page write and page zero.
TORVEX_FLASH_ROUTINE(program_3);
TORVEX_FLASH_ROUTINE(program_5);
TORVEX_FLASH_ROUTINE(program_8);
TORVEX_FLASH_ROUTINE(zero_3);
TORVEX_FLASH_ROUTINE(zero_8);
// Erase with one command and a blank check.
TORVEX_FLASH_ROUTINE(erase_2);
TORVEX_FLASH_ROUTINE(erase_9);
TORVEX_FLASH_ROUTINE(erase_10);
TORVEX_FLASH_ROUTINE(erase_13);
TORVEX_FLASH_ROUTINE(erase_15);
TORVEX_FLASH_ROUTINE(erase_18);
TORVEX_FLASH_ROUTINE(erase_23);
TORVEX_FLASH_ROUTINE(erase_25);
// Erase sector by sector.
TORVEX_FLASH_ROUTINE(erase_17);
TORVEX_FLASH_ROUTINE(erase_20);
TORVEX_FLASH_ROUTINE(erase_22);
// Command-byte parts.
TORVEX_FLASH_ROUTINE(program_0);
TORVEX_FLASH_ROUTINE(erase_0);
TORVEX_FLASH_ROUTINE(program_1);
TORVEX_FLASH_ROUTINE(erase_1);
TORVEX_FLASH_ROUTINE(program_6);
TORVEX_FLASH_ROUTINE(erase_6);
TORVEX_FLASH_ROUTINE(program_11);
TORVEX_FLASH_ROUTINE(erase_11);
TORVEX_FLASH_ROUTINE(program_19);
// Status-register parts.
TORVEX_FLASH_ROUTINE(program_4);
TORVEX_FLASH_ROUTINE(program_21);
TORVEX_FLASH_ROUTINE(erase_4);
TORVEX_FLASH_ROUTINE(erase_14);

// The identify routines: device code << 8 | manufacturer code.
uint16_t identify_0(FlatAddress mfg_address, FlatAddress device_address);
uint16_t identify_2(FlatAddress mfg_address, FlatAddress device_address);
uint16_t identify_5(FlatAddress mfg_address, FlatAddress device_address);
uint16_t identify_7(FlatAddress mfg_address, FlatAddress device_address);
uint16_t identify_9(FlatAddress mfg_address, FlatAddress device_address);
uint16_t identify_10(FlatAddress mfg_address, FlatAddress device_address);
uint16_t identify_12(FlatAddress mfg_address, FlatAddress device_address);
uint16_t identify_15(FlatAddress mfg_address, FlatAddress device_address);
uint16_t identify_16(FlatAddress mfg_address, FlatAddress device_address);
uint16_t identify_21(FlatAddress mfg_address, FlatAddress device_address);
uint16_t identify_23(FlatAddress mfg_address, FlatAddress device_address);
uint16_t identify_24(FlatAddress mfg_address, FlatAddress device_address);

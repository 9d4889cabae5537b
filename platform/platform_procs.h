// The procedures inside the platform file: binding them after validation and
// calling them with far calls (first argument lowest on the stack, the caller
// removes the arguments, 16-bit result).
#pragma once
#include <stdint.h>

#include "state/run_state.h"

// Binds all ten procedures from the loaded file by its version: the jump slots
// of 0.10 or the offset table of 2.00. Validation has checked the table.
void platform_procs_bind();

bool platform_proc_bound(PlatformProc which);
// Calls a bound procedure; count 16-bit arguments, args[0] lowest on the stack.
uint16_t platform_call(PlatformProc which, const uint16_t* args, uint16_t count);

// One wrapper per procedure, with its arguments as the procedure receives them
// (a 32-bit number as two words, low word first; a far pointer as offset, then
// segment) and its result as the caller uses it. Each is called only when
// platform_proc_bound says the procedure is there; otherwise the caller does its
// built-in work.
void call_platform_begin();
void call_platform_end();
// True: the procedure has done the block itself, and it is skipped.
bool call_platform_block_begin(uint32_t descriptor_index);
void call_platform_block_end(uint32_t descriptor_index);
// Fills the 64 KB buffer with block number `block` (0 first); returns the next
// block number, 0 after the last block, negative on failure.
int16_t call_platform_read_block(uint32_t block, FarPtr buffer);
// True: the procedure found errors in the /PF text.
bool call_platform_check_params(FarPtr text);
// Part code * 256 + manufacturer code; 0 when the procedure could not read them.
uint16_t call_platform_read_id(uint8_t preset_mfg_id, uint8_t preset_part_id);
// 0 approves the run; anything else refuses it, with a text in the buffer.
uint16_t call_platform_approve(FarPtr buffer);
// The procedure restarts the machine; should it return, the program halts.
[[noreturn]] void call_platform_restart();
// True: the image checksum is wrong (the low 8 bits of the result are not 0).
bool call_platform_checksum_failed();

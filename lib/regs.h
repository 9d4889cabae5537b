// The one register record through which every BIOS and DOS call passes, on both
// targets: the DOS trampoline loads and stores it field by field, and pcsim's BIOS
// and DOS services read and write the same record.
#pragma once
#include <stdint.h>

struct Regs {
    union { uint32_t eax; uint16_t ax; struct { uint8_t al, ah; }; };
    union { uint32_t ebx; uint16_t bx; struct { uint8_t bl, bh; }; };
    union { uint32_t ecx; uint16_t cx; struct { uint8_t cl, ch; }; };
    union { uint32_t edx; uint16_t dx; struct { uint8_t dl, dh; }; };
    union { uint32_t esi; uint16_t si; };
    union { uint32_t edi; uint16_t di; };
    union { uint32_t ebp; uint16_t bp; };
    uint16_t ds, es;
    uint32_t eflags;
};

// The trampoline in target/dos/crt0.S addresses the fields by these offsets.
static_assert(sizeof(Regs) == 36, "register record layout");
static_assert(__builtin_offsetof(Regs, ds) == 28, "register record layout");
static_assert(__builtin_offsetof(Regs, eflags) == 32, "register record layout");

constexpr uint32_t FLAG_CF = 0x0001;
constexpr uint32_t FLAG_ZF = 0x0040;
constexpr uint32_t FLAG_IF = 0x0200;

// The processor state that pcsim tracks for both ways of running code: the host
// build (through the seam's CPU primitives) and the CPU emulator (which updates the
// segment limits when protection is switched off). Real-mode segment limits are
// tracked here because neither unicorn nor DOSBox enforces them.
#pragma once
#include <stdint.h>

namespace pcsim {

enum SegReg { SEG_ES, SEG_CS, SEG_SS, SEG_DS, SEG_FS, SEG_GS, SEG_COUNT };

struct SegmentState {
    uint16_t selector = 0;
    uint32_t base = 0;
    uint32_t limit = 0xFFFF;  // real-mode default: 64 KB
};

struct CpuState {
    uint32_t cr0 = 0x00000010;  // ET set, PE clear: real mode after reset
    bool interrupts_enabled = true;
    uint32_t gdt_base = 0;
    uint16_t gdt_limit = 0;
    SegmentState seg[SEG_COUNT];
    // The stack pointer of the host build's program when it calls out to real-mode
    // code (far calls, guest interrupt handlers): SS:SP is seg[SEG_SS].selector:sp.
    uint16_t sp = 0xFFF0;

    bool protected_mode() const { return (cr0 & 1) != 0; }
};

}  // namespace pcsim

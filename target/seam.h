// The hardware seam: the only functions with a DOS and a host implementation.
// target/dos implements them with instructions, target/host with pcsim. Everything
// above this header is the same C++ on both targets.
#pragma once
#include <stdint.h>
#include "lib/regs.h"

// A real-mode far pointer as it lies in memory: offset first, then segment.
struct FarPtr {
    uint16_t offset;
    uint16_t segment;
};
static_assert(sizeof(FarPtr) == 4, "far pointer layout");

inline bool far_is_null(FarPtr p) { return p.offset == 0 && p.segment == 0; }
inline uint32_t far_linear(FarPtr p) { return uint32_t(p.segment) * 16u + p.offset; }

// The image loaded into the descriptor-table register for a mode switch.
struct __attribute__((packed)) DescriptorTableImage {
    uint16_t limit;
    uint32_t base;
};
static_assert(sizeof(DescriptorTableImage) == 6, "descriptor-table image layout");

// Byte and word I/O ports. On DOS the byte accesses are inline instructions, so
// a loop of port reads (the busy-wait delays) runs in registers alone.
#ifdef TORVEX_DOS
inline uint8_t io_in8(uint16_t port) {
    uint8_t v;
    asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}
inline void io_out8(uint16_t port, uint8_t value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }
#else
uint8_t io_in8(uint16_t port);
void io_out8(uint16_t port, uint8_t value);
#endif
uint16_t io_in16(uint16_t port);
void io_out16(uint16_t port, uint16_t value);

// Physical memory below 1 MB by segment:offset.
uint8_t mem_read8(uint16_t segment, uint16_t offset);
void mem_write8(uint16_t segment, uint16_t offset, uint8_t value);
uint16_t mem_read16(uint16_t segment, uint16_t offset);
void mem_write16(uint16_t segment, uint16_t offset, uint16_t value);

// Physical memory by 32-bit address through a zero-based segment with a 32-bit
// offset. Beyond 64 KB this needs the 4 GB limit that flat mode loads.
uint8_t flat_peek8(uint32_t address);
void flat_poke8(uint32_t address, uint8_t value);
// One 16-bit bus cycle at the address (a word-wide flash part takes it whole).
uint16_t flat_peek16(uint32_t address);
void flat_poke16(uint32_t address, uint16_t value);

// Software interrupt: the record is loaded into the registers, the interrupt is
// raised, and the registers (flags included) are stored back into the record.
void soft_int(uint8_t vector, Regs& regs);

// Far call of real-mode code: args[0] is pushed last (lies lowest on the stack),
// the caller removes the arguments, AX is the result. All registers are saved.
uint16_t far_call(FarPtr procedure, const uint16_t* args, uint16_t count);

// Processor state.
void cpu_cli();
void cpu_sti();
[[noreturn]] void cpu_halt();  // interrupts off, halt, never resumes
uint16_t cpu_code_segment();
uint16_t cpu_data_segment();

// The protected-mode round trip of flat mode. The caller has built the descriptor
// table (base of descriptor 18h filled in), disabled interrupts and masked NMI.
// enter: save DS, ES, GS and SS; post CR0's low byte with PE set to port 80h, set PE,
//   far jump through selector 18h, post F0h; load DS (F1h), ES (F2h), GS (F3h) with 08h,
//   FS (F4h) and SS (F5h) with 10h; clear PE, far jump back, restore the segments.
// leave: the same round trip loading DS, ES, FS and GS with 10h, posting nothing.
void cpu_flat_switch_enter(const DescriptorTableImage* image);
void cpu_flat_switch_leave(const DescriptorTableImage* image);

// Near data and physical addresses. Buffers handed to the machine live in the
// program's data record; their physical address is data segment * 16 + offset.
uint16_t near_offset(const void* p);
inline FarPtr far_of(const void* p) { return FarPtr{near_offset(p), cpu_data_segment()}; }
inline uint32_t flat_of(const void* p) { return far_linear(far_of(p)); }

// The program.
[[noreturn]] void program_exit(uint8_t status);
uint16_t psp_segment();
// Far address of the INT 24h handler that fails every critical error. DOS 3 and
// later take the answer "fail" (AL = 3); DOS 2 has no such answer (it would abort
// the program), so with dos2 set the handler returns to the program itself: it
// drops DOS's return, restores the caller's registers from the frame DOS built
// and returns from the INT 21h call with CF set and AX = 5.
FarPtr critical_error_stub(bool dos2);

// The handler's machine code for the host build, which copies it into simulated
// memory: the instructions of crt0.S's handler. The byte at kCriticalStubDos2
// selects the DOS 2 path.
constexpr uint8_t kCriticalStub[] = {
    0x2E, 0x80, 0x3E, 0x00, 0x00, 0x00,  // cmp byte [cs:dos2], 0   (offset patched)
    0x75, 0x03,                          // jne dos2_path
    0xB0, 0x03,                          // mov al, 3: fail
    0xCF,                                // iret
    0x83, 0xC4, 0x06,                    // dos2_path: add sp, 6 (DOS's return into itself)
    0x58, 0x5B, 0x59, 0x5A, 0x5E, 0x5F,  // pop ax, bx, cx, dx, si, di
    0x5D, 0x1F, 0x07,                    // pop bp, ds, es: the caller's registers
    0x55, 0x89, 0xE5,                    // push bp / mov bp, sp
    0x80, 0x4E, 0x06, 0x01,              // or byte [bp+6], 1: CF in the caller's FLAGS
    0x5D,                                // pop bp
    0xB8, 0x05, 0x00,                    // mov ax, 5: access denied
    0xCF,                                // iret to the program
    0x00,                                // dos2: 0 or 1
};
constexpr uint16_t kCriticalStubDos2 = sizeof kCriticalStub - 1;
constexpr uint16_t kCriticalStubFlagOperand = 3;  // where the offset of dos2 goes

// The C++ half of the DOS seam: port and memory instructions, and the segment values.
#include "target/seam.h"

extern "C" uint16_t dos_psp_segment;
extern "C" void dos_critical_error_fail();
extern "C" uint8_t dos_critical_dos2;

uint16_t io_in16(uint16_t port) {
    uint16_t v;
    asm volatile("inw %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

void io_out16(uint16_t port, uint16_t value) { asm volatile("outw %0, %1" : : "a"(value), "Nd"(port)); }

// FS serves the segment:offset accesses; GCC never uses it, so it needs no restoring.
uint8_t mem_read8(uint16_t segment, uint16_t offset) {
    uint8_t v;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(v) : "r"(segment), "r"(uint32_t(offset)) : "memory");
    return v;
}

void mem_write8(uint16_t segment, uint16_t offset, uint8_t value) {
    asm volatile("movw %w0, %%fs\n\tmovb %1, %%fs:(%2)" : : "r"(segment), "q"(value), "r"(uint32_t(offset)) : "memory");
}

uint16_t mem_read16(uint16_t segment, uint16_t offset) {
    uint16_t v;
    asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0" : "=r"(v) : "r"(segment), "r"(uint32_t(offset)) : "memory");
    return v;
}

void mem_write16(uint16_t segment, uint16_t offset, uint16_t value) {
    asm volatile("movw %w0, %%fs\n\tmovw %1, %%fs:(%2)" : : "r"(segment), "r"(value), "r"(uint32_t(offset)) : "memory");
}

// GS = 0 with a 32-bit offset: the 4 GB limit that flat mode gave GS stays in force
// when the selector is reloaded in real mode.
uint8_t flat_peek8(uint32_t address) {
    uint8_t v;
    asm volatile("movw %w1, %%gs\n\tmovb %%gs:(%2), %0" : "=q"(v) : "r"(uint16_t(0)), "r"(address) : "memory");
    return v;
}

void flat_poke8(uint32_t address, uint8_t value) {
    asm volatile("movw %w0, %%gs\n\tmovb %1, %%gs:(%2)" : : "r"(uint16_t(0)), "q"(value), "r"(address) : "memory");
}

uint16_t flat_peek16(uint32_t address) {
    uint16_t v;
    asm volatile("movw %w1, %%gs\n\tmovw %%gs:(%2), %0" : "=r"(v) : "r"(uint16_t(0)), "r"(address) : "memory");
    return v;
}

void flat_poke16(uint32_t address, uint16_t value) {
    asm volatile("movw %w0, %%gs\n\tmovw %1, %%gs:(%2)" : : "r"(uint16_t(0)), "r"(value), "r"(address) : "memory");
}

void cpu_cli() { asm volatile("cli" ::: "memory"); }
void cpu_sti() { asm volatile("sti" ::: "memory"); }

uint16_t cpu_code_segment() {
    uint16_t v;
    asm volatile("movw %%cs, %0" : "=r"(v));
    return v;
}

uint16_t cpu_data_segment() {
    uint16_t v;
    asm volatile("movw %%ds, %0" : "=r"(v));
    return v;
}

uint16_t near_offset(const void* p) { return uint16_t(uintptr_t(p)); }

uint16_t psp_segment() { return dos_psp_segment; }

void* data_record(void* own_record) { return own_record; }

// The handler's DOS 2 switch is a byte in the code segment, which the handler
// reads through CS whatever DS holds when DOS calls it.
FarPtr critical_error_stub(bool dos2) {
    const uint16_t cs = cpu_code_segment();
    mem_write8(cs, uint16_t(uintptr_t(&dos_critical_dos2)), dos2 ? 1 : 0);
    return FarPtr{uint16_t(uintptr_t(&dos_critical_error_fail)), cs};
}

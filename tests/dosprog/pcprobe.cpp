// A DOS test program that asks the machine what a PC answers, one probe per
// argument, and prints one line per probe, so that pcsim, DOSBox and a real PC
// can be compared line by line:
//   memory    INT 12h's conventional memory size and INT 11h's video bits
//   clock     INT 1Ah function 02h's carry flag
//   keystatus a key stored with INT 16h function 05h, then function 01h's AX and ZF
//   timer     INT 08h called with a handler of our own on INT 1Ch
//   unserved  INT 0Dh, a vector the BIOS fills with its default handler
//   limit     a word read at DS:FFFFh with a handler of our own on INT 0Dh
#include "lib/strings.h"
#include "target/program.h"
#include "target/seam.h"
#include "tests/dosprog/dos_stdout.h"

namespace {

using dosprog::kLineEnd;
using dosprog::write_stdout;

void say(const char* text) {
    write_stdout(text, str_len(text));
    write_stdout(kLineEnd, sizeof kLineEnd - 1);
}

char* put_hex4(char* p, uint16_t v) {
    for (int shift = 12; shift >= 0; shift -= 4) *p++ = "0123456789ABCDEF"[(v >> shift) & 15];
    return p;
}

char g_line[64];

// "label" followed by a 4-digit hex value.
void say_hex(const char* label, uint16_t value) {
    char* p = g_line;
    while (*label) *p++ = *label++;
    p = put_hex4(p, value);
    *p = 0;
    say(g_line);
}

// A handler in our data segment (executable in real mode): sets its flag byte
// (the byte after its code) and returns. For INT 0Dh it also steps over the
// 4-byte instruction that raised it (mov ax,[bx] with a DS override: 3E 8B 07 90).
//   2E C6 06 lo hi 01     mov byte [cs:flag], 1
//   (limit only) 55 89 E5 83 46 02 04 5D   push bp / mov bp,sp / add word [bp+2],4 / pop bp
//   CF                    iret
uint8_t g_tick_handler[8] = {0x2E, 0xC6, 0x06, 0, 0, 0x01, 0xCF, 0};
uint8_t g_limit_handler[16] = {0x2E, 0xC6, 0x06, 0, 0, 0x01, 0x55, 0x89, 0xE5, 0x83, 0x46, 0x02, 0x04, 0x5D, 0xCF, 0};

FarPtr install(uint8_t vector, uint8_t* handler, uint16_t flag_index) {
    const uint16_t flag = uint16_t(near_offset(handler) + flag_index);
    handler[3] = uint8_t(flag);
    handler[4] = uint8_t(flag >> 8);
    handler[flag_index] = 0;
    const uint16_t at = uint16_t(vector * 4);
    FarPtr old{mem_read16(0, at), mem_read16(0, uint16_t(at + 2))};
    cpu_cli();
    mem_write16(0, at, near_offset(handler));
    mem_write16(0, uint16_t(at + 2), cpu_data_segment());
    cpu_sti();
    return old;
}

void restore(uint8_t vector, FarPtr old) {
    const uint16_t at = uint16_t(vector * 4);
    cpu_cli();
    mem_write16(0, at, old.offset);
    mem_write16(0, uint16_t(at + 2), old.segment);
    cpu_sti();
}

void probe(const char* name) {
    if (str_icompare(name, "memory") == 0) {
        Regs r{};
        soft_int(0x12, r);
        say_hex("memory kb ", r.ax);
        r = Regs{};
        soft_int(0x11, r);
        say_hex("video bits ", uint16_t((r.ax >> 4) & 3));
    } else if (str_icompare(name, "clock") == 0) {
        Regs r{};
        r.ah = 0x02;
        soft_int(0x1A, r);
        say(r.eflags & FLAG_CF ? "clock carry" : "clock ok");
    } else if (str_icompare(name, "keystatus") == 0) {
        Regs r{};
        r.ah = 0x05;
        r.cx = 0x1C0D;
        soft_int(0x16, r);
        r = Regs{};
        r.ah = 0x01;
        soft_int(0x16, r);
        say_hex(r.eflags & FLAG_ZF ? "no key, ax " : "key waiting, ax ", r.ax);
        r = Regs{};
        soft_int(0x16, r);  // takes it
    } else if (str_icompare(name, "timer") == 0) {
        FarPtr old = install(0x1C, g_tick_handler, 7);
        Regs r{};
        soft_int(0x08, r);
        restore(0x1C, old);
        say(g_tick_handler[7] ? "timer chained to 1Ch" : "timer did not chain");
    } else if (str_icompare(name, "unserved") == 0) {
        Regs r{};
        r.ax = 0x4242;
        soft_int(0x0D, r);
        say_hex("INT 0Dh returned, ax ", r.ax);
    } else if (str_icompare(name, "limit") == 0) {
        FarPtr old = install(0x0D, g_limit_handler, 15);
        uint16_t value;
        asm volatile("movw $0xFFFF, %%bx\n\t.byte 0x3E, 0x8B, 0x07, 0x90" : "=a"(value) : : "bx", "memory");
        restore(0x0D, old);
        say(g_limit_handler[15] ? "word at FFFFh: exception 13" : "word at FFFFh: read");
    } else {
        say("unknown probe");
    }
}

}  // namespace

int program_main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) probe(argv[i]);
    return 0;
}

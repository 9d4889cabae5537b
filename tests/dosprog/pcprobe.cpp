// A DOS test program that asks the machine what a PC answers, one probe per
// argument, and prints one line per probe, so that pcsim, DOSBox and a real PC
// can be compared line by line:
//   memory    INT 12h's conventional memory size and INT 11h's video bits
//   clock     INT 1Ah function 02h's carry flag
//   keystatus a key stored with INT 16h function 05h, then function 01h's AX and ZF
//   timer     INT 08h called with a handler of our own on INT 1Ch
//   unserved  INT 0Dh, a vector the BIOS fills with its default handler
//   limit     a word read at DS:FFFFh with a handler of our own on INT 0Dh
//   rom       a byte written into the BIOS region (F000:FFF5, E000:0010) and read back
//   pitgate   timer channel 2 in mode 0 latched twice with its gate low, then high
//   kbc       the controller's input-buffer bit right after a command byte
//   rtc       the clock's update flag rising and falling, then register C's
//             update-ended flag, register A (the rate the BIOS set) and register
//             C's periodic flag 2.4 ms after a read
//   scroll    INT 10h function 06h: a two-row window scrolled up by one line
//   teletype  INT 10h functions 09h then 0Eh at a set cursor: the cells and the cursor
//   tickwait  0040:006Ch read directly until it has moved 18 times (IRQ 0 through
//             the BIOS's INT 08h), bounded by five changes of the clock's seconds
//   usertick  a counting handler of our own on INT 1Ch while the count moves 18 times
//   halt      STI and HLT: the next timer tick wakes the processor
//   keyboard  "press a key" on the screen, then INT 16h function 01h polled for a key
//             pressed on the keyboard (five seconds at most); its AX
//   stack     the stack's 64 KB limit: POP, RET and IRET reading a word at SS:FFFFh,
//             PUSH wrapping from SP = 0, a 32-bit XLAT at DS:10000h and REP MOVSW
//             whose fourth word is at DS:FFFFh, each with a handler of our own on
//             INT 0Ch and 0Dh that steps over the instruction
//   pushsp1   PUSH with SP = 1, CALL with SP = 1, INT 60h with SP = 5: the word at
//   callsp1   SS:FFFFh raises a stack fault whose own frame does not fit either; a
//   intsp5    PC shuts down (its board resets it), so nothing is printed
#include "lib/strings.h"
#include "target/program.h"
#include "target/seam.h"
#include "tests/dosprog/dos_stdout.h"

// SP while a stack probe runs on a stack of its own (named in their assembly).
extern "C" {
uint16_t pcprobe_saved_sp;
}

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

// Port 61h: bit 0 the gate of timer channel 2, bit 1 the speaker data, bit 4 the
// refresh request that toggles every 15 us.
constexpr uint16_t kPortB = 0x61;
constexpr uint8_t kGate2 = 0x01, kSpeakerData = 0x02, kRefreshToggle = 0x10;
constexpr uint16_t kPitCommand = 0x43, kPitChannel2 = 0x42;
constexpr uint8_t kChannel2Mode0Word = 0xB0, kChannel2Latch = 0x80;
constexpr uint16_t kKbcStatus = 0x64;
constexpr uint8_t kKbcInputFull = 0x02, kKbcEnableKeyboard = 0xAE;
constexpr uint16_t kCmosIndex = 0x70, kCmosData = 0x71;
constexpr uint8_t kCmosA = 0x0A, kCmosC = 0x0C, kUpdateInProgress = 0x80, kPeriodic = 0x40, kUpdateEnded = 0x10;

uint16_t channel2_latched() {
    io_out8(kPitCommand, kChannel2Latch);
    uint8_t low = io_in8(kPitChannel2);
    uint8_t high = io_in8(kPitChannel2);
    return uint16_t(low | high << 8);
}

// About 15 us per toggle of the refresh bit: n toggles, or the bound of reads.
void wait_refresh_toggles(int n) {
    uint8_t last = io_in8(kPortB) & kRefreshToggle;
    for (uint16_t reads = 0; n > 0 && reads < 0xFFFF; ++reads) {
        uint8_t now = io_in8(kPortB) & kRefreshToggle;
        if (now != last) --n;
        last = now;
    }
}

uint8_t cmos(uint8_t index) {
    io_out8(kCmosIndex, index);
    return io_in8(kCmosData);
}

// The BIOS tick count (18.2 a second, INT 1Ah function 00h) bounds the waits: a
// second and a half for the clock, five seconds for a key.
constexpr uint16_t kClockWaitTicks = 28, kKeyWaitTicks = 91;

uint16_t ticks() {
    Regs r{};
    r.ah = 0x00;
    soft_int(0x1A, r);
    return r.dx;
}

// Register A is read 256 times between looks at the tick count: a BIOS call costs
// far more than a port read.
bool wait_update_flag(bool set, uint16_t start) {
    while (uint16_t(ticks() - start) < kClockWaitTicks)
        for (int i = 0; i < 256; ++i)
            if (bool(cmos(kCmosA) & kUpdateInProgress) == set) return true;
    return false;
}

// A byte written into the BIOS region, read back, and the old byte put back.
bool rom_write_kept(uint16_t segment, uint16_t offset) {
    uint8_t was = mem_read8(segment, offset);
    mem_write8(segment, offset, uint8_t(~was));
    uint8_t now = mem_read8(segment, offset);
    mem_write8(segment, offset, was);
    return now != was;
}

// The cursor of page 0 (DH row, DL column).
uint16_t cursor() {
    Regs r{};
    r.ah = 0x03;
    soft_int(0x10, r);
    return r.dx;
}

uint16_t text_cell(uint16_t row_column) {
    uint16_t at = uint16_t(((row_column >> 8) * 80 + (row_column & 0xFF)) * 2);
    return mem_read16(0xB800, at);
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

// A counting handler: inc word [cs:count] / iret, the count after the code.
uint8_t g_count_handler[8] = {0x2E, 0xFF, 0x06, 0, 0, 0xCF, 0, 0};

// The BIOS's tick count in its data area, read as a program that waits on it does.
uint16_t bda_ticks() { return mem_read16(0x40, 0x6C); }

// The clock's seconds, read outside an update.
uint8_t rtc_seconds() {
    for (uint16_t reads = 0; reads < 0xFFFF && (cmos(kCmosA) & kUpdateInProgress); ++reads) {
    }
    return cmos(0x00);
}

// Waits until the tick count has moved n times, or the clock's seconds have
// changed five times (four seconds at least); true when it moved.
constexpr int kTickWaitSeconds = 5;
bool wait_bda_ticks(uint16_t n) {
    const uint16_t start = bda_ticks();
    uint8_t last = rtc_seconds();
    for (int changes = 0; changes < kTickWaitSeconds;) {
        if (uint16_t(bda_ticks() - start) >= n) return true;
        const uint8_t now = rtc_seconds();
        if (now != last) ++changes;
        last = now;
    }
    return false;
}

// ---- the stack's limit -------------------------------------------------------
// The probes run with interrupts shut on our own data segment, which is also the
// stack segment: its top and bottom 16 bytes, and the byte just past its end that a
// processor without limit checks reaches for a word at FFFFh, are kept and put
// back afterwards.
uint8_t g_saved_top[16], g_saved_bottom[16], g_saved_past;
uint8_t g_skip_handler[16] = {0x2E, 0xC6, 0x06, 0, 0, 0x01, 0x55, 0x89, 0xE5, 0x83, 0x46, 0x02, 0x04, 0x5D, 0xCF, 0};
constexpr int kSkipBytes = 12, kSkipFlag = 15;
uint16_t g_copy[4];

void save_stack_edges() {
    const uint16_t ss = cpu_data_segment();
    for (uint16_t i = 0; i < 16; ++i) {
        g_saved_top[i] = mem_read8(ss, uint16_t(0xFFF0 + i));
        g_saved_bottom[i] = mem_read8(ss, i);
    }
    g_saved_past = mem_read8(uint16_t(ss + 0x1000), 0);
}

void restore_stack_edges() {
    const uint16_t ss = cpu_data_segment();
    for (uint16_t i = 0; i < 16; ++i) {
        mem_write8(ss, uint16_t(0xFFF0 + i), g_saved_top[i]);
        mem_write8(ss, i, g_saved_bottom[i]);
    }
    mem_write8(uint16_t(ss + 0x1000), 0, g_saved_past);
}

// Arms the handler to step over `bytes` of instruction; true when it ran.
void arm_skip(uint8_t bytes) {
    g_skip_handler[kSkipBytes] = bytes;
    g_skip_handler[kSkipFlag] = 0;
}
bool skipped() { return g_skip_handler[kSkipFlag] != 0; }

void say_either(const char* what, bool fault, const char* fault_text, const char* otherwise) {
    char* p = g_line;
    for (const char* c = what; *c; ++c) *p++ = *c;
    for (const char* c = fault ? fault_text : otherwise; *c; ++c) *p++ = *c;
    *p = 0;
    say(g_line);
}

// The instructions that reach past SS:FFFFh, each with SS:SP set around it and
// interrupts shut. Where a processor checks no limit, RET and IRET find their way
// on in the words they read: the offset of the instruction after them (its low
// byte at FFFFh, its high byte past the segment), our CS and FLAGS 0002h. The
// offset comes from a near call to the next instruction (E8 0000, then POP AX).
#define PCPROBE_HERE_TO_AX(label) ".byte 0xE8, 0, 0\n0:\n\t.byte 0x58\n\taddw $(" label " - 0b), %%ax\n\t"
#define PCPROBE_PAST_BYTE_FROM(reg) \
    "movw %%ss, %%bx\n\taddw $0x1000, %%bx\n\tmovw %%bx, %%es\n\tmovb " reg ", %%es:0\n\tmovw %%ss, %%bx\n\tmovw %%bx, %%es\n\t"

void stack_probes() {
    save_stack_edges();
    const FarPtr old12 = install(0x0C, g_skip_handler, kSkipFlag);
    const FarPtr old13 = install(0x0D, g_skip_handler, kSkipFlag);

    arm_skip(1);  // POP AX
    asm volatile("cli\n\tmovw %%sp, pcprobe_saved_sp\n\tmovw $0xFFFF, %%sp\n\t.byte 0x58\n\t"
                 "movw pcprobe_saved_sp, %%sp\n\tsti" ::: "ax", "memory");
    say_either("pop at SP=FFFFh", skipped(), ": exception 12", ": read");

    arm_skip(1);  // RET
    asm volatile("cli\n\t" PCPROBE_HERE_TO_AX("1f") "movb %%al, %%ss:0xFFFF\n\t" PCPROBE_PAST_BYTE_FROM("%%ah")
                 "movw %%sp, pcprobe_saved_sp\n\tmovw $0xFFFF, %%sp\n\t.byte 0xC3\n1:\n\t"
                 "movw pcprobe_saved_sp, %%sp\n\tsti" ::: "ax", "bx", "memory");
    say_either("ret at SP=FFFFh", skipped(), ": exception 12", ": returned");

    arm_skip(1);  // IRET, its FLAGS word at FFFFh
    asm volatile("cli\n\t" PCPROBE_HERE_TO_AX("1f") "movw %%ax, %%ss:0xFFFB\n\tmovw %%cs, %%ss:0xFFFD\n\t"
                 "movb $0x02, %%ss:0xFFFF\n\tmovb $0, %%al\n\t" PCPROBE_PAST_BYTE_FROM("%%al")
                 "movw %%sp, pcprobe_saved_sp\n\tmovw $0xFFFB, %%sp\n\t.byte 0xCF\n1:\n\t"
                 "movw pcprobe_saved_sp, %%sp\n\tsti" ::: "ax", "bx", "memory");
    say_either("iret at SP=FFFBh", skipped(), ": exception 12", ": returned");

    // PUSH from SP = 0 wraps to FFFEh: no word passes the limit.
    uint16_t sp_after;
    arm_skip(1);
    asm volatile("cli\n\tmovw %%sp, pcprobe_saved_sp\n\tmovw $0, %%sp\n\tmovw $0x1234, %%ax\n\t.byte 0x50\n\t"
                 "movw %%sp, %%dx\n\tmovw pcprobe_saved_sp, %%sp\n\tsti"
                 : "=d"(sp_after) : : "ax", "memory");
    char* p = g_line;
    for (const char* c = "push at SP=0000h: SP "; *c; ++c) *p++ = *c;
    p = put_hex4(p, sp_after);
    for (const char* c = ", word "; *c; ++c) *p++ = *c;
    p = put_hex4(p, mem_read16(cpu_data_segment(), 0xFFFE));
    *p = 0;
    say(skipped() ? "push at SP=0000h: exception 12" : g_line);

    arm_skip(2);  // a 32-bit XLAT: DS:[EBX + AL] = DS:10000h
    asm volatile("movl $0xFFFF, %%ebx\n\tmovb $1, %%al\n\t.byte 0x67, 0xD7" ::: "eax", "ebx", "memory");
    say_either("xlat at DS:10000h", skipped(), ": exception 13", ": read");

    // REP MOVSW from DS:FFF9h: the fourth word is at FFFFh; a PC faults at that
    // iteration with CX = 1, the words before it copied.
    uint16_t cx;
    arm_skip(2);
    asm volatile("movw $0xFFF9, %%si\n\tmovw %1, %%di\n\tmovw $4, %%cx\n\tcld\n\t.byte 0xF3, 0xA5\n\tmovw %%cx, %0"
                 : "=r"(cx) : "r"(near_offset(g_copy)) : "ecx", "esi", "edi", "memory");
    p = g_line;
    for (const char* c = skipped() ? "rep movsw from DS:FFF9h: exception 13, CX " : "rep movsw from DS:FFF9h: copied, CX ";
         *c; ++c)
        *p++ = *c;
    p = put_hex4(p, cx);
    *p = 0;
    say(g_line);

    // With CX = 0 it accesses nothing: no word at DS:FFFFh is read.
    arm_skip(2);
    asm volatile("movw $0xFFFF, %%si\n\tmovw %0, %%di\n\txorw %%cx, %%cx\n\tcld\n\t.byte 0xF3, 0xA5"
                 : : "r"(near_offset(g_copy)) : "ecx", "esi", "edi", "memory");
    say_either("rep movsw with CX=0 at DS:FFFFh", skipped(), ": exception 13", ": nothing read");

    // From DS:FFF7h the fourth word ends at FFFEh, and SI is FFFFh when the count
    // runs out: nothing more is read.
    arm_skip(2);
    asm volatile("movw $0xFFF7, %%si\n\tmovw %1, %%di\n\tmovw $4, %%cx\n\tcld\n\t.byte 0xF3, 0xA5\n\tmovw %%cx, %0"
                 : "=r"(cx) : "r"(near_offset(g_copy)) : "ecx", "esi", "edi", "memory");
    say_either("rep movsw from DS:FFF7h", skipped(), ": exception 13", ": copied");

    // The same with 32-bit addresses, bytes from DS:FFFEh: the third is at 10000h.
    uint32_t ecx;
    arm_skip(3);
    asm volatile("movl $0xFFFE, %%esi\n\tmovzwl %1, %%edi\n\tmovl $4, %%ecx\n\tcld\n\t.byte 0x67, 0xF3, 0xA4\n\t"
                 "movl %%ecx, %0"
                 : "=r"(ecx) : "r"(near_offset(g_copy)) : "ecx", "esi", "edi", "memory");
    p = g_line;
    for (const char* c = skipped() ? "a32 rep movsb from DS:FFFEh: exception 13, ECX " : "a32 rep movsb from DS:FFFEh: copied, ECX ";
         *c; ++c)
        *p++ = *c;
    p = put_hex4(p, uint16_t(ecx));
    *p = 0;
    say(g_line);

    restore(0x0D, old13);
    restore(0x0C, old12);
    restore_stack_edges();
}

// A stack access at SS:FFFFh whose fault cannot be delivered: nothing after it
// runs on a PC.
void shutdown_probe(const char* name) {
    save_stack_edges();
    if (str_icompare(name, "pushsp1") == 0) {
        asm volatile("cli\n\tmovw %%sp, pcprobe_saved_sp\n\tmovw $1, %%sp\n\t.byte 0x50\n\tmovw pcprobe_saved_sp, %%sp\n\tsti" ::
                         : "memory");
        restore_stack_edges();
        say("push at SP=0001h: pushed");
    } else if (str_icompare(name, "callsp1") == 0) {
        asm volatile("cli\n\tmovw %%sp, pcprobe_saved_sp\n\tmovw $1, %%sp\n\t.byte 0xE8, 0, 0\n\tmovw pcprobe_saved_sp, %%sp\n\tsti" ::
                         : "memory");
        restore_stack_edges();
        say("call at SP=0001h: called");
    } else {
        FarPtr old = install(0x60, g_tick_handler, 7);
        asm volatile("cli\n\tmovw %%sp, pcprobe_saved_sp\n\tmovw $5, %%sp\n\tint $0x60\n\tmovw pcprobe_saved_sp, %%sp\n\tsti" ::
                         : "memory");
        restore(0x60, old);
        restore_stack_edges();
        say(g_tick_handler[7] ? "INT 60h at SP=0005h: returned" : "INT 60h at SP=0005h: no handler ran");
    }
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
        const bool waiting = !(r.eflags & FLAG_ZF);
        say_hex(waiting ? "key waiting, ax " : "no key, ax ", r.ax);
        if (waiting) {
            r = Regs{};
            soft_int(0x16, r);  // takes it
        }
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
    } else if (str_icompare(name, "rom") == 0) {
        say(rom_write_kept(0xF000, 0xFFF5) ? "F000:FFF5 write kept" : "F000:FFF5 write dropped");
        say(rom_write_kept(0xE000, 0x0010) ? "E000:0010 write kept" : "E000:0010 write dropped");
    } else if (str_icompare(name, "pitgate") == 0) {
        uint8_t port_b = io_in8(kPortB);
        io_out8(kPortB, uint8_t(port_b & ~(kGate2 | kSpeakerData)));
        io_out8(kPitCommand, kChannel2Mode0Word);
        io_out8(kPitChannel2, 0xFF);
        io_out8(kPitChannel2, 0xFF);
        wait_refresh_toggles(4);
        uint16_t first = channel2_latched();
        wait_refresh_toggles(16);
        uint16_t second = channel2_latched();
        io_out8(kPortB, uint8_t((port_b & ~kSpeakerData) | kGate2));
        wait_refresh_toggles(16);
        uint16_t third = channel2_latched();
        io_out8(kPortB, port_b);
        say(first == second ? "gate low: held" : "gate low: counted");
        say(third != second ? "gate high: counted" : "gate high: held");
    } else if (str_icompare(name, "kbc") == 0) {
        cpu_cli();
        for (uint16_t reads = 0; reads < 0xFFFF && (io_in8(kKbcStatus) & kKbcInputFull); ++reads) {
        }
        io_out8(kKbcStatus, kKbcEnableKeyboard);
        uint8_t status = io_in8(kKbcStatus);
        uint16_t reads = 0;
        while (reads < 0xFFFF && (io_in8(kKbcStatus) & kKbcInputFull)) ++reads;
        cpu_sti();
        say(status & kKbcInputFull ? "input buffer full after a command" : "input buffer empty after a command");
        say(reads < 0xFFFF ? "command taken" : "command never taken");
    } else if (str_icompare(name, "rtc") == 0) {
        cmos(kCmosC);  // reading clears the flags
        uint16_t start = ticks();
        bool rose = wait_update_flag(true, start);
        bool fell = rose && wait_update_flag(false, start);
        say(rose && fell ? "update flag rose and fell" : "update flag stuck");
        say(cmos(kCmosC) & kUpdateEnded ? "update-ended flag set" : "update-ended flag clear");
        say_hex("register A ", cmos(kCmosA));
        cmos(kCmosC);
        wait_refresh_toggles(160);  // 2.4 ms: two periods at the BIOS's 1,024 Hz
        say(cmos(kCmosC) & kPeriodic ? "periodic flag set" : "periodic flag clear");
    } else if (str_icompare(name, "teletype") == 0) {
        // Function 09h writes two cells at the cursor and leaves it; 0Eh then writes
        // over the first, keeping its attribute, and moves the cursor on.
        Regs r{};
        r.ah = 0x02;
        r.dx = 0x050A;  // row 5, column 10
        soft_int(0x10, r);
        r = Regs{};
        r.ax = 0x0900 | '%';
        r.bx = 0x001E;
        r.cx = 2;
        soft_int(0x10, r);
        char* p = put_hex4(g_line, text_cell(0x050A));
        *p++ = ' ';
        p = put_hex4(p, cursor());
        r = Regs{};
        r.ax = 0x0E00 | '#';
        r.bx = 0x0007;
        soft_int(0x10, r);
        *p++ = ' ';
        p = put_hex4(p, text_cell(0x050A));
        *p++ = ' ';
        p = put_hex4(p, text_cell(0x050B));
        *p++ = ' ';
        p = put_hex4(p, cursor());
        *p = 0;
        say(g_line);
    } else if (str_icompare(name, "scroll") == 0) {
        // 'S' in yellow on blue at row 6, column 10; the window of rows 5-6,
        // columns 10-11 scrolled up one line with grey on black below.
        Regs r{};
        r.ah = 0x02;
        r.dx = 0x060A;
        soft_int(0x10, r);
        r = Regs{};
        r.ax = 0x0900 | 'S';
        r.bx = 0x001E;
        r.cx = 1;
        soft_int(0x10, r);
        r = Regs{};
        r.ax = 0x0601;
        r.bh = 0x07;
        r.cx = 0x050A;
        r.dx = 0x060B;
        soft_int(0x10, r);
        char* p = put_hex4(g_line, text_cell(0x050A));
        *p++ = ' ';
        p = put_hex4(p, text_cell(0x060A));
        *p = 0;
        say(g_line);
    } else if (str_icompare(name, "tickwait") == 0) {
        say(wait_bda_ticks(18) ? "tick count moved 18 times" : "tick count stood still");
    } else if (str_icompare(name, "usertick") == 0) {
        g_count_handler[7] = 0;
        FarPtr old = install(0x1C, g_count_handler, 6);
        // Counted from just after a tick, so that none falls between the two reads.
        bool moved = wait_bda_ticks(1);
        const uint16_t first = uint16_t(g_count_handler[6] | g_count_handler[7] << 8);
        moved = moved && wait_bda_ticks(18);
        restore(0x1C, old);
        const uint16_t count = uint16_t((g_count_handler[6] | g_count_handler[7] << 8) - first);
        say_hex(moved ? "INT 1Ch calls in 18 ticks " : "tick count stood still, INT 1Ch calls ", count);
    } else if (str_icompare(name, "halt") == 0) {
        const uint16_t before = bda_ticks();
        asm volatile("sti\n\thlt" ::: "memory");
        say(bda_ticks() != before ? "halt ended by a tick" : "halt ended, no tick");
    } else if (str_icompare(name, "keyboard") == 0) {
        for (const char* c = "press a key "; *c; ++c) {
            Regs t{};
            t.ax = uint16_t(0x0E00 | uint8_t(*c));
            t.bx = 0x0007;
            soft_int(0x10, t);
        }
        const uint16_t start = ticks();
        bool pressed = false;
        while (!pressed && uint16_t(ticks() - start) < kKeyWaitTicks) {
            Regs r{};
            r.ah = 0x01;
            soft_int(0x16, r);
            if (r.eflags & FLAG_ZF) continue;
            pressed = true;
            say_hex("key from the keyboard, ax ", r.ax);
            r = Regs{};
            soft_int(0x16, r);  // takes it
        }
        if (!pressed) say("no key pressed");
    } else if (str_icompare(name, "stack") == 0) {
        stack_probes();
    } else if (str_icompare(name, "pushsp1") == 0 || str_icompare(name, "callsp1") == 0 ||
               str_icompare(name, "intsp5") == 0) {
        shutdown_probe(name);
    } else {
        say("unknown probe");
    }
}

}  // namespace

int program_main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) probe(argv[i]);
    return 0;
}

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
//   romnext   the same, read back by the very next instruction
//   openbus   4 KB read at D000:0000h, where no memory or ROM answers: the bytes
//             ANDed together, and whether the reads took an ISA bus cycle each
//             (timer channel 2's count over them against the same reads of our
//             own data)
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

// A byte written into the BIOS region and read back by the next instruction,
// before any other code runs; the old byte put back by the one after.
bool rom_write_seen_next(uint16_t segment, uint16_t offset) {
    uint16_t old_new;
    asm volatile(
        "pushw %%es\n\t"
        "movw %1, %%es\n\t"
        "movb %%es:(%%bx), %%ah\n\t"
        "movb %%ah, %%al\n\t"
        "notb %%al\n\t"
        "movb %%al, %%es:(%%bx)\n\t"
        "movb %%es:(%%bx), %%al\n\t"
        "movb %%ah, %%es:(%%bx)\n\t"
        "popw %%es"
        : "=&a"(old_new)
        : "r"(segment), "b"(offset)
        : "memory");
    return uint8_t(old_new) != uint8_t(old_new >> 8);
}

// Reads `count` bytes at segment:0000h with interrupts shut; returns them ANDed
// together and timer channel 2's count over the reads (838 ns a count).
uint16_t read_block_timed(uint16_t segment, uint16_t count, uint8_t* all) {
    uint8_t port_b = io_in8(kPortB);
    io_out8(kPortB, uint8_t((port_b & ~kSpeakerData) | kGate2));
    io_out8(kPitCommand, kChannel2Mode0Word);
    io_out8(kPitChannel2, 0xFF);
    io_out8(kPitChannel2, 0xFF);
    cpu_cli();
    const uint16_t before = channel2_latched();
    uint8_t bits;
    asm volatile(
        "pushw %%ds\n\t"
        "movw %2, %%ds\n\t"
        "xorw %%si, %%si\n\t"
        "movb $0xFF, %%dl\n\t"
        "cld\n"
        "1:\n\t"
        "lodsb\n\t"
        "andb %%al, %%dl\n\t"
        "loop 1b\n\t"
        "popw %%ds"
        : "=d"(bits), "+c"(count)
        : "r"(segment)
        : "ax", "si", "memory");
    const uint16_t after = channel2_latched();
    cpu_sti();
    io_out8(kPortB, port_b);
    *all = bits;
    return uint16_t(before - after);
}

// 4,096 ISA cycles of 720 ns take 3,500 counts more than reads of memory; the
// bound asks for 420 ns a byte more at least.
constexpr uint16_t kOpenBusBytes = 4096, kBusCycleCounts = 2048;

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
    } else if (str_icompare(name, "romnext") == 0) {
        say(rom_write_seen_next(0xF000, 0xFFF5) ? "F000:FFF5 write seen next" : "F000:FFF5 write dropped at once");
        say(rom_write_seen_next(0xE000, 0x0010) ? "E000:0010 write seen next" : "E000:0010 write dropped at once");
    } else if (str_icompare(name, "openbus") == 0) {
        uint8_t all = 0, ours = 0;
        const uint16_t memory = read_block_timed(cpu_data_segment(), kOpenBusBytes, &ours);
        const uint16_t hole = read_block_timed(0xD000, kOpenBusBytes, &all);
        char* p = g_line;
        for (const char* t = "D000:0000 reads "; *t; ++t) *p++ = *t;
        *p++ = "0123456789ABCDEF"[all >> 4];
        *p++ = "0123456789ABCDEF"[all & 15];
        *p = 0;
        say(g_line);
        say(hole > memory && hole - memory >= kBusCycleCounts ? "each read a bus cycle" : "reads as fast as memory");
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
    } else {
        say("unknown probe");
    }
}

}  // namespace

int program_main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) probe(argv[i]);
    return 0;
}

// What PCPROBE.EXE prints for each probe, on pcsim, in DOSBox and under FreeDOS on
// QEMU: one table for the three layers. Where DOSBox or QEMU answers otherwise than
// a PC (more lenient, or a BIOS of its own kind) its entry says why.
#pragma once

namespace pcprobe {

#define PC_STACK                                                                                           \
    "pop at SP=FFFFh: exception 12\r\nret at SP=FFFFh: exception 12\r\niret at SP=FFFBh: exception 12\r\n"  \
    "push at SP=0000h: SP FFFE, word 1234\r\nxlat at DS:10000h: exception 13\r\n"                          \
    "rep movsw from DS:FFF9h: exception 13, CX 0001\r\nrep movsw with CX=0 at DS:FFFFh: nothing read\r\n"   \
    "rep movsw from DS:FFF7h: copied\r\na32 rep movsb from DS:FFFEh: exception 13, ECX 0002\r\n"
// Neither checks a real-mode limit: the word at FFFFh is read with the byte past
// the segment, and the copies run to their end.
#define LENIENT_STACK                                                                                      \
    "pop at SP=FFFFh: read\r\nret at SP=FFFFh: returned\r\niret at SP=FFFBh: returned\r\n"                 \
    "push at SP=0000h: SP FFFE, word 1234\r\nxlat at DS:10000h: read\r\n"                                   \
    "rep movsw from DS:FFF9h: copied, CX 0000\r\nrep movsw with CX=0 at DS:FFFFh: nothing read\r\n"         \
    "rep movsw from DS:FFF7h: copied\r\na32 rep movsb from DS:FFFEh: copied, ECX 0000\r\n"
#define DOSBOX_STACK LENIENT_STACK
#define QEMU_STACK LENIENT_STACK

struct Probe {
    const char* name;
    const char* pcsim;   // what a PC prints, and pcsim with it
    const char* dosbox;
    const char* qemu;    // QEMU (TCG) with SeaBIOS, under FreeDOS
};

constexpr Probe kProbes[] = {
    // SeaBIOS keeps 1 KB at the top of conventional memory for its extended BIOS
    // data area and reports 639 KB, as many PC BIOSes do.
    {"memory", "memory kb 0280\r\nvideo bits 0002\r\n", "memory kb 0280\r\nvideo bits 0002\r\n",
     "memory kb 027F\r\nvideo bits 0002\r\n"},
    {"clock", "clock ok\r\n", "clock ok\r\n", "clock ok\r\n"},
    {"keystatus", "key waiting, ax 1C0D\r\n", "key waiting, ax 1C0D\r\n", "key waiting, ax 1C0D\r\n"},
    {"timer", "timer chained to 1Ch\r\n", "timer chained to 1Ch\r\n", "timer chained to 1Ch\r\n"},
    {"unserved", "INT 0Dh returned, ax 4242\r\n", "INT 0Dh returned, ax 4242\r\n", "INT 0Dh returned, ax 4242\r\n"},
    // Neither DOSBox nor QEMU's TCG enforces real-mode segment limits: the word
    // at FFFFh is read where a PC raises exception 13.
    {"limit", "word at FFFFh: exception 13\r\n", "word at FFFFh: read\r\n", "word at FFFFh: read\r\n"},
    // DOSBox keeps RAM at E0000h-EFFFFh, where a PC's BIOS region is ROM.
    {"rom", "F000:FFF5 write dropped\r\nE000:0010 write dropped\r\n",
     "F000:FFF5 write dropped\r\nE000:0010 write kept\r\n", "F000:FFF5 write dropped\r\nE000:0010 write dropped\r\n"},
    // QEMU's 8254 counts in mode 0 whatever the gate says (it acts on the gate
    // only where a rising edge restarts the count).
    {"pitgate", "gate low: held\r\ngate high: counted\r\n", "gate low: held\r\ngate high: counted\r\n",
     "gate low: counted\r\ngate high: counted\r\n"},
    // DOSBox's and QEMU's keyboard controllers act on a byte as it is written, so
    // their input buffer never shows full; an 8042 takes it some microseconds later.
    {"kbc", "input buffer full after a command\r\ncommand taken\r\n",
     "input buffer empty after a command\r\ncommand taken\r\n", "input buffer empty after a command\r\ncommand taken\r\n"},
    // DOSBox's clock does not report the update-ended flag in register C; QEMU's
    // runs its periodic timer, and so sets the periodic flag, only while the
    // periodic interrupt is enabled in register B.
    {"rtc", "update flag rose and fell\r\nupdate-ended flag set\r\nregister A 0026\r\nperiodic flag set\r\n",
     "update flag rose and fell\r\nupdate-ended flag clear\r\nregister A 0026\r\nperiodic flag set\r\n",
     "update flag rose and fell\r\nupdate-ended flag set\r\nregister A 0026\r\nperiodic flag clear\r\n"},
    {"teletype", "1E25 050A 1E23 1E25 050B\r\n", "1E25 050A 1E23 1E25 050B\r\n", "1E25 050A 1E23 1E25 050B\r\n"},
    {"scroll", "1E53 0720\r\n", "1E53 0720\r\n", "1E53 0720\r\n"},
    {"tickwait", "tick count moved 18 times\r\n", "tick count moved 18 times\r\n", "tick count moved 18 times\r\n"},
    {"usertick", "INT 1Ch calls in 18 ticks 0012\r\n", "INT 1Ch calls in 18 ticks 0012\r\n",
     "INT 1Ch calls in 18 ticks 0012\r\n"},
    {"halt", "halt ended by a tick\r\n", "halt ended by a tick\r\n", "halt ended by a tick\r\n"},
    // A 386 checks every stack slot, XLAT's byte and each iteration of a repeated
    // string instruction against the segment's 64 KB limit (a word at FFFFh
    // passes it); an iteration that does not run accesses nothing. DOSBOX_STACK
    // and QEMU_STACK say where those two answer otherwise.
    {"stack", PC_STACK, DOSBOX_STACK, QEMU_STACK},
};

// The keyboard probe, run on its own with a key pressed while it waits (pcsim's
// key script, QEMU's monitor): the key comes through the controller and INT 09h
// into the BIOS buffer. DOSBox has no way to press a key in a headless run (its
// stored keys go through INT 16h function 05h, which the keystatus probe covers).
struct KeyboardProbe {
    const char* pcsim;
    const char* qemu;
};

constexpr KeyboardProbe kKeyboard = {"key from the keyboard, ax 1C0D\r\n", "key from the keyboard, ax 1C0D\r\n"};

// Stack accesses at SS:FFFFh whose stack fault cannot be delivered (its frame
// does not fit below the same SP, nor the double fault's): a PC shuts down and its
// board resets it, so nothing of the probe is printed; pcsim ends the run as a
// reset. DOSBox and QEMU check no limit and go on.
struct ShutdownProbe {
    const char* name;
    const char* dosbox;
    const char* qemu;
};

constexpr ShutdownProbe kShutdownProbes[] = {
    {"pushsp1", "push at SP=0001h: pushed\r\n", "push at SP=0001h: pushed\r\n"},
    {"callsp1", "call at SP=0001h: called\r\n", "call at SP=0001h: called\r\n"},
    {"intsp5", "INT 60h at SP=0005h: returned\r\n", "INT 60h at SP=0005h: returned\r\n"},
};

// What FLATMODE.EXE prints. A PC (and pcsim) ends the program with exception 13
// at the read after leaving flat mode, so only the first line is printed.
struct FlatModeOutput {
    const char* pcsim;
    const char* dosbox;
    const char* qemu;
};

constexpr FlatModeOutput kFlatMode = {
    "in flat mode read A5 5A\r\n",
    // DOSBox enforces no real-mode segment limits, and its A20 gate wraps only the
    // 64 KB above 1 MB, so 300005h reads its own byte whatever the gate says.
    "in flat mode read A5 5A\r\nafter leaving read A5\r\n",
    // QEMU's TCG enforces no segment limits either; leaving closes A20 through
    // port 92h, which on QEMU shuts the gate whatever the keyboard controller set,
    // so the read wraps to the alias 1 MB below.
    "in flat mode read A5 5A\r\nafter leaving read 5A\r\n",
};

}  // namespace pcprobe

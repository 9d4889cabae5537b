// sim/cpu/: the processor. The emulator and its instruction decoding, segment
// descriptors, the register state, and the memory map the CPU addresses. It uses
// the machine, ports and clock of sim/board/, and calls the DOS services' dispatch
// (sim/dos/dos.h) for INT 21h.
//
// The CPU emulator: unicorn running real-mode code over the virtual PC's memory
// and ports. One per machine (Machine::emulator()). It runs platform procedures
// far-called by the host build, guest interrupt handlers, and whole DOS programs,
// and it may be re-entered: a service called from emulated code can call back into
// emulated code (a DOS call running the program's INT 24h handler).
//
// What the emulated CPU does as a real one would: software interrupts and CPU
// exceptions vector through the interrupt vector table; served vectors run their
// pcsim service at the vector's IRET stub; IN/OUT reach the port bus; memory above
// the first megabyte goes through the memory map (A20, extended memory, flash
// windows); real-mode segment limits (unreal mode) are tracked in CpuState, and
// every explicit memory operand is checked before its instruction runs against
// the limit of the segment register it uses (decoded with Capstone), and so is
// each implicit stack slot (PUSH, POP, CALL, RET, IRET, PUSHA, ENTER, LEAVE), XLAT's
// byte and each iteration of a repeated string instruction: beyond it, exception
// 13 (12 for SS) is delivered through the vector table and recorded; an access
// that would land above 1 MB ends the run as a fault instead, and so does an
// exception whose vector is empty. An interrupt or exception whose frame does not
// fit below SS:SP (a word at SS:FFFFh: PUSH or CALL with SP = 1, INT with SP = 5)
// shuts the processor down, since the stack fault and the double fault that follow
// cannot push theirs either: the run ends as a reset, as the board resets a
// processor that shuts down.
//
// Hardware interrupts: the timer's IRQ 0, through the interrupt controller
// (sim/devices/dev_pic.h), is taken at the start of a translation block (a few
// instructions after it is due, where a PC takes it at the next instruction),
// in real mode, with IF set, and only in the outermost run: guest code called
// back by a service still in progress runs as with interrupts shut. HLT with IF
// set sleeps until the next tick; with IF clear, or with nothing that can come,
// it ends the run.
//
// What it does not do: other interrupt requests through the controller (IRQ 1
// to 15), single-step traps, protected-mode execution beyond the mode switch itself (an interrupt or exception
// while PE is set ends the run), writes into the BIOS region are undone at the end
// of the translation block that made them rather than ignored on the bus.
#pragma once
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/run_end.h"
#include "lib/regs.h"

namespace pcsim {

class Machine;

// Simulated time of emulated code. unicorn reports executed translation blocks
// (straight-line runs of code ending in a branch), not instructions, so time is
// charged per block and per code byte: an average real-mode instruction is about
// 3 bytes, so straight-line code costs about 3 ns an instruction and a taken
// branch 2 ns more — the speed of a Pentium-class board of the flash utility's
// era. Port and device accesses cost their own time on top (kPortAccessNs, ...).
constexpr uint64_t kBlockNs = 2;
constexpr uint64_t kCodeByteNs = 1;

// Far calls and guest interrupt handlers return to this address in the BIOS
// region; reaching it ends the nested run. It is never executed.
constexpr uint16_t kSentinelSegment = 0xF000;
constexpr uint16_t kSentinelOffset = 0xE100;
constexpr uint32_t kSentinelLinear = kSentinelSegment * 16u + kSentinelOffset;

class Emulator {
public:
    explicit Emulator(Machine& machine);
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Far call of real-mode code on the host build's stack (SS from
    // cpu().seg[SEG_SS].selector, SP from cpu().sp; nested in a run: the guest's
    // current stack): args[0] lies lowest, DS = ES = cpu().seg[SEG_DS].selector.
    // Returns AX. Ends of the run (RunEndSignal) propagate to the caller.
    uint16_t far_call(uint16_t segment, uint16_t offset, const uint16_t* args, int count);

    // Runs the guest handler of a software interrupt raised by the host build or
    // by a service, with the register record in and out (flags included).
    // Words in `frame` are pushed first (the first highest); true when the handler
    // returned past them (see Machine::interrupt).
    bool run_interrupt(uint8_t vector, Regs& regs, const std::vector<uint16_t>& frame = {});

    // Loads a DOS program through the DOS services and runs it until it exits,
    // halts, resets the machine, faults or reaches the time limit; records the end
    // with Machine::finish and returns it. A program that cannot be loaded throws
    // the loader's std::runtime_error.
    RunEnd run_program(const std::string& dos_path, const std::string& command_tail);

    // Boots from drive A: as a BIOS's bootstrap loader (INT 19h) does: sector 0
    // (cylinder 0, head 0, sector 1) is read through the diskette service into
    // 0000:7C00h, up to three times with a reset of the drive between, and when it
    // ends in 55h AAh it is entered at 0000:7C00h with DL = 0 (the boot drive),
    // SS:SP = 0000:7C00h, DS = ES = 0 and interrupts enabled. Runs until the code
    // halts, resets the machine, faults or reaches the time limit, or reaches the
    // linear address stop_at: the run ends there with EndKind::Breakpoint, before
    // the instruction at it runs. A diskette that cannot be read or carries no boot
    // signature ends the run as a fault that says so. Records the end with
    // Machine::finish and returns it.
    RunEnd boot(uint32_t stop_at);

    // The processor's registers as the last run left them.
    struct Registers {
        Regs regs;
        uint16_t cs, ip, ss, sp, fs, gs;
    };
    Registers registers();

    // Translation blocks executed so far (benchmarks and tests of the time model).
    uint64_t blocks_executed() const;
    // Called with the linear address of every translation block as it runs (the
    // guest code's coverage, for the fuzz targets); empty: none.
    void set_block_observer(std::function<void(uint32_t)> observer);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace pcsim

// sim/board/: the board. The board file, the machine that assembles every part,
// the simulated clock, the port bus, the device set, the run record and its report.
// The other rooms of sim/ include its shared headers (machine.h, ports.h, clock.h,
// devices.h, run_end.h, bus_text.h, board.h); machine.cpp and devices.cpp in turn
// include every room to put the PC together.
//
// The virtual PC: memory map, port bus, clock, processor state, devices, BIOS and
// DOS services and the CPU emulator, all over one board description. Used three
// ways: as the host side of the seam, by `pcsim run` and by the end-to-end tests.
#pragma once
#include <stdint.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/clock.h"
#include "sim/cpu/cpu_state.h"
#include "sim/cpu/descriptor.h"
#include "sim/cpu/memory.h"
#include "sim/board/ports.h"
#include "sim/board/record.h"
#include "lib/regs.h"

namespace pcsim {

struct Devices;       // sim/board/devices.h
class BiosServices;   // sim/firmware/bios.h
class DosServices;    // sim/dos/dos.h
class Emulator;       // sim/cpu/emulator.h
class FlashBoard;     // sim/flash/flash_board.h

// Interrupt vectors that pcsim serves point at one-byte IRET stubs here, one per
// vector (C800:0000h + vector): in the adapter-ROM space between the video BIOS and
// the system BIOS, where a real PC's option ROMs keep the handlers they hook in.
// The running BIOS at E0000h-FFFFFh stays the board's image byte for byte, and no
// RAM is taken: a boot loader or DOS kernel loaded low (0060:0000h is the usual
// place) cannot overwrite the handlers of the services it calls.
constexpr uint16_t kStubSegment = 0xC800;
constexpr uint16_t kStubOffset = 0x0000;
constexpr uint32_t kStubBase = kStubSegment * 16u + kStubOffset;

class Machine {
public:
    explicit Machine(Board board);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Board& board() { return board_; }
    Clock& clock() { return clock_; }
    Memory& memory() { return memory_; }
    PortBus& ports() { return ports_; }
    CpuState& cpu() { return cpu_; }
    RunRecord& record() { return record_; }
    Devices& devices() { return *devices_; }
    BiosServices& bios() { return *bios_; }
    DosServices& dos() { return *dos_; }
    Emulator& emulator();  // created on first use
    FlashBoard& flash() { return *flash_; }  // the flash chips and the write enable

    // Interrupt services. set_service also points the vector at its stub.
    using Service = std::function<void(Regs&)>;
    void set_service(uint8_t vector, Service service);
    bool has_service(uint8_t vector) const { return bool(services_[vector]); }
    // True when segment:offset is the stub of a served vector.
    bool stub_vector(uint16_t segment, uint16_t offset, uint8_t* vector) const;
    // Runs the native service of a vector on the register record; a function the
    // service does not know sets CF and leaves a note in the run record.
    void run_service(uint8_t vector, Regs& regs);
    void note_unsupported(uint8_t vector, const Regs& regs);
    // Where the interrupt a service is running for came from (the return address
    // on the caller's stack); 0:0 when the host build raised it.
    struct Caller {
        uint16_t cs = 0, ip = 0;
    };
    Caller service_caller() const { return caller_; }
    void set_service_caller(Caller c) { caller_ = c; }

    // A software interrupt raised by the host build: goes through the interrupt
    // vector table as on a real CPU — a served stub runs natively, any other
    // handler runs under the CPU emulator.
    void interrupt(uint8_t vector, Regs& regs);
    // The same, with words the caller has put on the stack above the interrupt's
    // own FLAGS, CS and IP (first word highest): the frame DOS builds for INT 24h.
    // True when the handler, instead of returning, removed the frame and returned
    // through the return address at its foot (FLAGS, CS, IP as its first words;
    // pcsim puts the far-call sentinel there).
    bool interrupt(uint8_t vector, Regs& regs, const std::vector<uint16_t>& frame);

    // Far call of real-mode code (platform procedures) under the CPU emulator:
    // args[0] lies lowest on the stack, the caller pops, AX is the result.
    uint16_t far_call(uint16_t segment, uint16_t offset, const uint16_t* args, int count);

    // The interrupt vector table.
    uint32_t vector(uint8_t n);
    void set_vector(uint8_t n, uint16_t segment, uint16_t offset);

    // Processor operations, with which the host build's seam runs its own mode
    // switches (the selectors, the order and the port-80h codes are its own).
    // LGDT: the 6-byte image (16-bit limit, 32-bit base) at a linear address.
    void load_gdtr(uint32_t image_address);
    uint32_t cr0() const { return cpu_.cr0; }
    // MOV CR0. A change of PE is recorded with the interrupt flag and the NMI mask
    // in force (note_mode_switch).
    void write_cr0(uint32_t value);
    // A far jump through a selector: in protected mode CS comes from a code
    // descriptor; the host build's code cannot move, so the descriptor's base must
    // be where the code already is. In real mode CS = selector, base selector * 16.
    void far_jump(uint16_t selector);
    // MOV Sreg: in protected mode from the descriptor (a writable data segment, or
    // a general-protection fault); in real mode the selector and base only, the
    // limit staying as it was (the cached limit of unreal mode).
    void load_segment(SegReg r, uint16_t selector);
    // A switch of PE, from the host build or the CPU emulator: recorded, and a
    // fault when interrupts or NMI are open across it (a timer tick or an NMI in
    // the middle of the switch crashes a PC).
    void note_mode_switch(bool to_protected, bool interrupts_enabled);
    // A data access at a 32-bit offset through a segment; faults beyond its limit
    // as a real CPU would (general-protection fault).
    void check_limit(SegReg seg, uint32_t offset, int size, const char* what);

    // Lets the devices carry out what is due by now (the keyboard controller
    // taking the byte in its input buffer), before an access their effects reach.
    bool devices_pending();
    void settle_devices();
    // A halted processor leaves the devices running: what they have pending is
    // carried out (a reset command written just before HLT resets the machine).
    void settle_before_halt();

    // Ends the run with a fault, naming address and instruction.
    [[noreturn]] void fault(const std::string& description);

    // Records the end of the run (time, duration) and returns the record.
    void finish(const RunEnd& end);

private:
    Descriptor read_descriptor(uint16_t selector, const char* what);
    Board board_;
    Clock clock_;
    Memory memory_;
    PortBus ports_;
    CpuState cpu_;
    RunRecord record_;
    std::array<Service, 256> services_{};
    Caller caller_;
    std::unique_ptr<Devices> devices_;
    std::unique_ptr<BiosServices> bios_;
    std::unique_ptr<DosServices> dos_;
    std::unique_ptr<Emulator> emulator_;
    std::unique_ptr<FlashBoard> flash_;
};

}  // namespace pcsim

// The virtual PC: memory map, port bus, clock, processor state, devices, BIOS and
// DOS services and the CPU emulator, all over one board description. Used three
// ways: as the host side of the seam, by `pcsim run` and by the end-to-end tests.
#pragma once
#include <stdint.h>

#include <array>
#include <functional>
#include <memory>

#include "sim/board.h"
#include "sim/clock.h"
#include "sim/cpu_state.h"
#include "sim/memory.h"
#include "sim/ports.h"
#include "sim/record.h"
#include "target/regs.h"

namespace pcsim {

struct Devices;       // sim/devices.h
class BiosServices;   // sim/bios.h
class DosServices;    // sim/dos.h
class Emulator;       // sim/emulator.h

// Interrupt vectors that pcsim serves point at one-byte IRET stubs here, one per
// vector (0060:0000h + vector): in low RAM above the BIOS data area, where a real
// PC keeps its DOS kernel and no BIOS bytes, so the running BIOS at E0000h-FFFFFh
// stays the board's image byte for byte.
constexpr uint16_t kStubSegment = 0x0060;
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

    // A software interrupt raised by the host build: goes through the interrupt
    // vector table as on a real CPU — a served stub runs natively, any other
    // handler runs under the CPU emulator.
    void interrupt(uint8_t vector, Regs& regs);

    // Far call of real-mode code (platform procedures) under the CPU emulator:
    // args[0] lies lowest on the stack, the caller pops, AX is the result.
    uint16_t far_call(uint16_t segment, uint16_t offset, const uint16_t* args, int count);

    // The interrupt vector table.
    uint32_t vector(uint8_t n);
    void set_vector(uint8_t n, uint16_t segment, uint16_t offset);

    // The protected-mode round trip of flat mode, as the host build's seam performs
    // it: the same port-80h writes and segment loads as the real instructions, with
    // the limits taken from the descriptors in simulated memory.
    void flat_switch(uint32_t table_image_address, bool enter);
    // A data access at a 32-bit offset through a segment; faults beyond its limit
    // as a real CPU would (general-protection fault).
    void check_limit(SegReg seg, uint32_t offset, int size, const char* what);

    // Ends the run with a fault, naming address and instruction.
    [[noreturn]] void fault(const std::string& description);

    // Records the end of the run (time, duration) and returns the record.
    void finish(const RunEnd& end);

private:
    Board board_;
    Clock clock_;
    Memory memory_;
    PortBus ports_;
    CpuState cpu_;
    RunRecord record_;
    std::array<Service, 256> services_{};
    std::unique_ptr<Devices> devices_;
    std::unique_ptr<BiosServices> bios_;
    std::unique_ptr<DosServices> dos_;
    std::unique_ptr<Emulator> emulator_;
};

}  // namespace pcsim

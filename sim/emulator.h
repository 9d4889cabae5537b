// The CPU emulator: unicorn running real-mode code over the virtual PC's memory
// and ports.
#pragma once
#include <stdint.h>

#include <string>

#include "sim/run_end.h"
#include "target/regs.h"

namespace pcsim {

class Machine;

class Emulator {
public:
    explicit Emulator(Machine& machine);
    ~Emulator();
    uint16_t far_call(uint16_t segment, uint16_t offset, const uint16_t* args, int count);
    // Runs a guest interrupt handler for a software interrupt raised by the host
    // build, with the register record in and out.
    void run_interrupt(uint8_t vector, Regs& regs);
    // Loads a DOS program through the DOS services and runs it until it exits,
    // halts, resets the machine, faults or reaches the time limit; records the end.
    RunEnd run_program(const std::string& dos_path, const std::string& command_tail);

private:
    Machine& m_;
};

}  // namespace pcsim

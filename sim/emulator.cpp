// The CPU emulator.
#include "sim/emulator.h"

#include "sim/machine.h"

namespace pcsim {

Emulator::Emulator(Machine& machine) : m_(machine) {}
Emulator::~Emulator() = default;

uint16_t Emulator::far_call(uint16_t, uint16_t, const uint16_t*, int) {
    m_.fault("the CPU emulator is not available");
}

void Emulator::run_interrupt(uint8_t, Regs&) { m_.fault("the CPU emulator is not available"); }

}  // namespace pcsim

namespace pcsim {
RunEnd Emulator::run_program(const std::string&, const std::string&) {
    RunEnd end{EndKind::Fault, 0, "the CPU emulator is not available"};
    m_.finish(end);
    return end;
}
}  // namespace pcsim

// Stand-in for the CPU emulator's program runner while it is not in this tree:
// a weak definition, so the real Emulator::run_program replaces it at link time.
// Delete this file once sim/emulator.cpp defines run_program.
#include "sim/emulator.h"
#include "sim/machine.h"

namespace pcsim {

__attribute__((weak)) RunEnd Emulator::run_program(const std::string&, const std::string&) {
    m_.fault("the CPU emulator cannot run DOS programs in this build");
}

}  // namespace pcsim

// The BIOS services of the virtual PC.
#include "sim/bios.h"

#include "sim/machine.h"

namespace pcsim {

BiosServices::BiosServices(Machine& machine) : m_(machine) {}

}  // namespace pcsim

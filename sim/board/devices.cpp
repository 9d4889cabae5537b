// Creates the devices of a machine; the A20 gate that two of them share.
#include "sim/board/devices.h"

#include "sim/board/machine.h"

namespace pcsim {

std::unique_ptr<Devices> make_devices(Machine& machine) { return std::make_unique<Devices>(machine); }

void update_a20(Machine& m) {
    Devices& d = m.devices();
    m.memory().set_a20((d.kbc.output_port() & kKbcOutputA20) || (d.port92.value & kSystemAA20));
}

}  // namespace pcsim

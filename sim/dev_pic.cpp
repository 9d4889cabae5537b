// The interrupt controllers' mask registers.
#include "sim/dev_pic.h"

#include "sim/machine.h"

namespace pcsim {

Pic::Pic(Machine& m) {
    m.ports().map(kPortPicMasterMask, kPortPicMasterMask, this);
    m.ports().map(kPortPicSlaveMask, kPortPicSlaveMask, this);
}

uint32_t Pic::in(uint16_t port, int) { return port == kPortPicMasterMask ? master_mask : slave_mask; }

void Pic::out(uint16_t port, uint32_t value, int) {
    if (port == kPortPicMasterMask)
        master_mask = uint8_t(value);
    else
        slave_mask = uint8_t(value);
}

}  // namespace pcsim

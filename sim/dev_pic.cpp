// The interrupt controllers' mask registers.
#include "sim/devices.h"

namespace pcsim {

uint32_t Pic::in(uint16_t port, int) { return port == kPortPicMasterMask ? master_mask : slave_mask; }

void Pic::out(uint16_t port, uint32_t value, int) {
    if (port == kPortPicMasterMask)
        master_mask = uint8_t(value);
    else
        slave_mask = uint8_t(value);
}

}  // namespace pcsim

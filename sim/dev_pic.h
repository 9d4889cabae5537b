// The interrupt controllers' mask registers.
#pragma once
#include <stdint.h>

#include "sim/ports.h"

namespace pcsim {

class Machine;

constexpr uint16_t kPortPicMasterMask = 0x21;
constexpr uint16_t kPortPicSlaveMask = 0xA1;

// The interrupt controllers' mask registers (21h, A1h). Only the mask (OCW1) is
// modelled: interrupts are never delivered.
class Pic : public PortDevice {
public:
    explicit Pic(Machine& m);
    uint32_t in(uint16_t port, int size) override;
    void out(uint16_t port, uint32_t value, int size) override;
    uint8_t master_mask = 0xB8, slave_mask = 0x8F;  // a typical DOS set-up
};

}  // namespace pcsim

// PCI configuration mechanism 1 and the power-management port.
#pragma once
#include <stdint.h>

#include "sim/board/ports.h"

namespace pcsim {

class Machine;

constexpr uint16_t kPortPciAddress = 0xCF8;
constexpr uint16_t kPortPciData = 0xCFC;
constexpr uint16_t kPortPciLast = 0xCFF;
constexpr uint16_t kPortPowerManagement = 0x8005;

// PCI configuration mechanism 1 (CF8h-CFFh) and the power-management port 8005h:
// every write logged in the run record; configuration reads find no device
// (all ones). Only a 32-bit access to CF8h reaches the address register, as on a
// PCI host bridge; narrower accesses there are logged and go nowhere.
class PciLog : public PortDevice {
public:
    explicit PciLog(Machine& m);
    uint32_t in(uint16_t port, int size) override;
    void out(uint16_t port, uint32_t value, int size) override;
    uint32_t address() const { return address_; }

private:
    Machine& m_;
    uint32_t address_ = 0;
};

}  // namespace pcsim

// PCI configuration mechanism 1 and the power-management port: a bus without
// devices that logs every write.
#include "sim/devices/dev_pci.h"

#include "sim/board/bus_text.h"

#include "sim/board/machine.h"

namespace pcsim {

PciLog::PciLog(Machine& m) : m_(m) {
    m.ports().map(kPortPciAddress, kPortPciLast, this);
    m.ports().map(kPortPowerManagement, kPortPowerManagement, this);
}

uint32_t PciLog::in(uint16_t port, int size) {
    if (port == kPortPciAddress && size == 4) return address_;
    // Configuration data with no device answering, and nothing behind 8005h.
    return all_ones(size);
}

void PciLog::out(uint16_t port, uint32_t value, int size) {
    m_.record().pci_log.push_back(PortLogEntry{port, value & all_ones(size), size, m_.clock().now()});
    if (port == kPortPciAddress && size == 4) address_ = value;
}

}  // namespace pcsim

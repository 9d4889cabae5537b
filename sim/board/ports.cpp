// The I/O port bus.
#include "sim/board/ports.h"

#include "sim/board/bus_text.h"
#include "sim/board/clock.h"

namespace pcsim {

PortBus::PortBus(Clock& clock) : clock_(clock), access_ns_(kPortAccessNs) {}

// Later mappings win, so a board can override a default device.
void PortBus::map(uint16_t first, uint16_t last, PortDevice* device) {
    for (uint32_t port = first; port <= last; ++port) devices_[port] = device;
}

uint32_t PortBus::in(uint16_t port, int size) {
    clock_.advance(access_ns_);
    if (PortDevice* d = find(port)) return d->in(port, size);
    return all_ones(size);
}

void PortBus::out(uint16_t port, uint32_t value, int size) {
    clock_.advance(access_ns_);
    if (PortDevice* d = find(port)) d->out(port, value, size);
}

}  // namespace pcsim

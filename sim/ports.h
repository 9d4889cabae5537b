// The I/O port bus. Each access costs kPortAccessNs of simulated time; devices
// claim port ranges; an unclaimed port reads FFh and ignores writes.
#pragma once
#include <stdint.h>

#include <vector>

namespace pcsim {

class Clock;

class PortDevice {
public:
    virtual ~PortDevice() = default;
    // size is 1, 2 or 4 bytes.
    virtual uint32_t in(uint16_t port, int size) = 0;
    virtual void out(uint16_t port, uint32_t value, int size) = 0;
};

class PortBus {
public:
    explicit PortBus(Clock& clock) : clock_(clock) {}
    void map(uint16_t first, uint16_t last, PortDevice* device);
    uint32_t in(uint16_t port, int size);
    void out(uint16_t port, uint32_t value, int size);
    uint8_t in8(uint16_t port) { return uint8_t(in(port, 1)); }
    void out8(uint16_t port, uint8_t value) { out(port, value, 1); }

private:
    // The device of every port, looked up directly: delay loops read port 80h
    // millions of times a run.
    PortDevice* find(uint16_t port) { return devices_[port]; }
    Clock& clock_;
    std::vector<PortDevice*> devices_ = std::vector<PortDevice*>(0x10000, nullptr);
};

}  // namespace pcsim

// The I/O port bus. Each access costs the board's port access time (simulated);
// devices claim port ranges, a later claim over an earlier one; an unclaimed port
// reads FFh and ignores writes.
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
    explicit PortBus(Clock& clock);
    void map(uint16_t first, uint16_t last, PortDevice* device);
    uint32_t in(uint16_t port, int size);
    void out(uint16_t port, uint32_t value, int size);
    uint8_t in8(uint16_t port) { return uint8_t(in(port, 1)); }
    // The device that answers a port now (nullptr: none), for a device mapped over it.
    PortDevice* device_at(uint16_t port) { return find(port); }
    void set_access_ns(uint64_t ns) { access_ns_ = ns; }
    uint64_t access_ns() const { return access_ns_; }
    void out8(uint16_t port, uint8_t value) { out(port, value, 1); }

private:
    // The device of every port, looked up directly: delay loops read port 80h
    // millions of times a run.
    PortDevice* find(uint16_t port) { return devices_[port]; }
    Clock& clock_;
    uint64_t access_ns_;
    std::vector<PortDevice*> devices_ = std::vector<PortDevice*>(0x10000, nullptr);
};

}  // namespace pcsim

// System control port A (92h): the fast A20 gate and the fast reset.
#pragma once
#include <stdint.h>

#include "sim/board/ports.h"

namespace pcsim {

class Machine;

constexpr uint16_t kPortSystemA = 0x92;

constexpr uint8_t kSystemAFastReset = 0x01;
constexpr uint8_t kSystemAA20 = 0x02;

// System control port A (92h): bit 1 gates A20, bit 0 resets the processor on a
// 0-to-1 transition.
class SystemPortA : public PortDevice {
public:
    explicit SystemPortA(Machine& m);
    uint32_t in(uint16_t port, int size) override;
    void out(uint16_t port, uint32_t value, int size) override;
    uint8_t value = 0;

private:
    Machine& m_;
};

}  // namespace pcsim

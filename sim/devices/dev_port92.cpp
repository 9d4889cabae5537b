// System control port A (92h): the fast A20 gate and the fast reset.
#include "sim/devices/dev_port92.h"

#include "sim/board/devices.h"

#include "sim/board/machine.h"

namespace pcsim {

SystemPortA::SystemPortA(Machine& m) : m_(m) { m.ports().map(kPortSystemA, kPortSystemA, this); }

uint32_t SystemPortA::in(uint16_t, int) { return value; }

void SystemPortA::out(uint16_t, uint32_t v, int) {
    uint8_t old = value;
    value = uint8_t(v);
    update_a20(m_);
    // The reset fires on the rising edge of bit 0 only; writing it back as 1 when
    // it already is 1 does nothing.
    if (!(old & kSystemAFastReset) && (value & kSystemAFastReset))
        end_run(EndKind::Reset, 0, "port 92h fast reset (bit 0 set)");
}

}  // namespace pcsim

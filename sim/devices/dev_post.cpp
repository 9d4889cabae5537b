// POST diagnostic port 80h.
#include "sim/devices/dev_post.h"

#include "sim/board/machine.h"

namespace pcsim {

PostPort::PostPort(Machine& m) : m_(m) { m.ports().map(kPortPost, kPortPost, this); }

uint32_t PostPort::in(uint16_t, int) {
    // Nothing drives the bus on a read; the last value is what the latch of a
    // POST display card returns. Programs read it only to spend an ISA cycle.
    ++reads_;
    return last_;
}

void PostPort::out(uint16_t, uint32_t value, int) {
    last_ = uint8_t(value);
    m_.record().post_codes.push_back(PostWrite{last_, m_.clock().now()});
}

}  // namespace pcsim

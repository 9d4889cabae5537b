// POST diagnostic port 80h.
#pragma once
#include <stdint.h>

#include "sim/board/ports.h"

namespace pcsim {

class Machine;

constexpr uint16_t kPortPost = 0x80;

// POST diagnostic port 80h: every write kept in order (in the run record); reads
// return the last value written and serve programs as a delay element.
class PostPort : public PortDevice {
public:
    explicit PostPort(Machine& m);
    uint32_t in(uint16_t port, int size) override;
    void out(uint16_t port, uint32_t value, int size) override;
    uint64_t reads() const { return reads_; }

private:
    Machine& m_;
    uint8_t last_ = 0;
    uint64_t reads_ = 0;
};

}  // namespace pcsim

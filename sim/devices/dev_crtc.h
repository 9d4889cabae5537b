// The CRT controller's index and data registers.
#pragma once
#include <stdint.h>

#include "sim/board/ports.h"

namespace pcsim {

class Machine;

constexpr uint16_t kPortCrtcMonoIndex = 0x3B4;
constexpr uint16_t kPortCrtcMonoData = 0x3B5;
constexpr uint16_t kPortCrtcColourIndex = 0x3D4;
constexpr uint16_t kPortCrtcColourData = 0x3D5;

// The CRT controller's index/data pairs (3B4h/3B5h mono, 3D4h/3D5h colour). Only
// the pair of the board's adapter answers; a 16-bit write to the index port
// writes the index (low byte) and the register (high byte), as OUT DX,AX does.
class Crtc : public PortDevice {
public:
    explicit Crtc(Machine& m);
    uint32_t in(uint16_t port, int size) override;
    void out(uint16_t port, uint32_t value, int size) override;
    static constexpr int kRegisters = 32;
    uint8_t regs[2][kRegisters] = {};  // [0] mono, [1] colour
    uint8_t index[2] = {};
};

}  // namespace pcsim

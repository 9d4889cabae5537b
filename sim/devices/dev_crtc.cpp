// The CRT controller's index and data registers.
#include "sim/devices/dev_crtc.h"

#include "sim/board/machine.h"

namespace pcsim {

namespace {
// 0 for the mono pair (3B4h/3B5h), 1 for the colour pair (3D4h/3D5h).
int pair_of(uint16_t port) { return (port & 0xF0) == (kPortCrtcColourIndex & 0xF0) ? 1 : 0; }
bool is_index(uint16_t port) { return (port & 1) == (kPortCrtcColourIndex & 1); }
}  // namespace

Crtc::Crtc(Machine& m) {
    // A display adapter decodes only the CRTC pair of its own mode.
    switch (m.board().video) {
        case VideoAdapter::Vga: m.ports().map(kPortCrtcColourIndex, kPortCrtcColourData, this); break;
        case VideoAdapter::Mono: m.ports().map(kPortCrtcMonoIndex, kPortCrtcMonoData, this); break;
        case VideoAdapter::None: break;
    }
}

uint32_t Crtc::in(uint16_t port, int) {
    int p = pair_of(port);
    if (is_index(port)) return index[p];
    return index[p] < kRegisters ? regs[p][index[p]] : 0xFF;
}

void Crtc::out(uint16_t port, uint32_t value, int size) {
    int p = pair_of(port);
    if (is_index(port)) {
        index[p] = uint8_t(value);
        if (size == 1) return;
        value >>= 8;  // OUT DX,AX: the high byte goes to the data port
    }
    if (index[p] < kRegisters) regs[p][index[p]] = uint8_t(value);
}

}  // namespace pcsim

// Creates the devices of a machine and maps them on its port bus.
#include "sim/devices.h"

#include "sim/machine.h"

namespace pcsim {

Devices::Devices(Machine& m)
    : post(m), cmos(m), pit(m), kbc(m, parse_key_script(m.board().keys)), port92(m), pci(m) {
    PortBus& bus = m.ports();
    bus.map(kPortPicMasterMask, kPortPicMasterMask, &pic);
    bus.map(kPortPicSlaveMask, kPortPicSlaveMask, &pic);
    bus.map(kPortPitChannel2, kPortPitCommand, &pit);
    bus.map(kPortSystemB, kPortSystemB, &pit);
    bus.map(kPortKbcData, kPortKbcData, &kbc);
    bus.map(kPortKbcCommand, kPortKbcCommand, &kbc);
    bus.map(kPortCmosIndex, kPortCmosData, &cmos);
    bus.map(kPortPost, kPortPost, &post);
    bus.map(kPortSystemA, kPortSystemA, &port92);
    // A display adapter decodes only the CRTC pair of its own mode.
    switch (m.board().video) {
        case VideoAdapter::Vga: bus.map(kPortCrtcColourIndex, kPortCrtcColourData, &crtc); break;
        case VideoAdapter::Mono: bus.map(kPortCrtcMonoIndex, kPortCrtcMonoData, &crtc); break;
        case VideoAdapter::None: break;
    }
    bus.map(kPortPciAddress, kPortPciLast, &pci);
    bus.map(kPortPowerManagement, kPortPowerManagement, &pci);
}

std::unique_ptr<Devices> make_devices(Machine& machine) { return std::make_unique<Devices>(machine); }

void update_a20(Machine& m) {
    Devices& d = m.devices();
    m.memory().set_a20((d.kbc.output_port() & kKbcOutputA20) || (d.port92.value & kSystemAA20));
}

}  // namespace pcsim

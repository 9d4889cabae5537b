// sim/devices/ holds one file per chip of the board: the interrupt controllers,
// the timer, the keyboard controller and its key script, CMOS, the CRT controller,
// PCI configuration, port 92h, the POST port. A device uses only the port bus, the
// clock, the machine and this device set of sim/board/, which gathers them.
//
// The I/O devices of the virtual PC, created for a machine from its board. Each
// follows the documented behaviour of the PC part it stands for; the run record
// keeps what a test needs to see (POST codes, tones, PCI writes).
//
// Each device lives in its own header and source (dev_*.h, dev_*.cpp) and maps its
// own ports on the machine's bus when it is constructed, so adding a device is its
// two files and one member below.
#pragma once
#include <stdint.h>

#include <memory>

#include "sim/devices/dev_cmos.h"
#include "sim/devices/dev_crtc.h"
#include "sim/devices/dev_kbc.h"
#include "sim/devices/dev_keys.h"
#include "sim/devices/dev_pci.h"
#include "sim/devices/dev_pic.h"
#include "sim/devices/dev_pit.h"
#include "sim/devices/dev_port92.h"
#include "sim/devices/dev_post.h"

namespace pcsim {

class Machine;

struct Devices {
    explicit Devices(Machine& m) : post(m), cmos(m), pic(m), pit(m), kbc(m), port92(m), crtc(m), pci(m) {}
    PostPort post;
    CmosRtc cmos;
    Pic pic;
    Pit pit;
    KeyboardController kbc;
    SystemPortA port92;
    Crtc crtc;
    PciLog pci;
};

std::unique_ptr<Devices> make_devices(Machine& machine);

// A20 is open while either gate holds it open: the keyboard controller's output
// port bit 1 or port 92h bit 1.
void update_a20(Machine& m);

}  // namespace pcsim

// The BIOS services of the virtual PC (video, keyboard, APM, diskette).
#pragma once

namespace pcsim {

class Machine;

class BiosServices {
public:
    explicit BiosServices(Machine& machine);

private:
    Machine& m_;
};

}  // namespace pcsim

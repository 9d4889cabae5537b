// The crisis-diskette maker. Until it is built, it says so and ends with a
// failure status, so that no one takes its run for a diskette made.
#include "target/program.h"
#include "target/seam.h"

namespace {
char message[] = "DISKSEED: the crisis-diskette maker is not built yet\r\n";
}

int program_main(int, char**) {
    Regs r{};
    r.ah = 0x40;  // write to a handle
    r.bx = 1;     // standard output
    r.cx = sizeof message - 1;
    FarPtr p = far_of(message);
    r.ds = p.segment;
    r.dx = p.offset;
    soft_int(0x21, r);
    return 1;
}

// A test program: enters flat mode, writes and reads a byte above 1 MB, leaves
// flat mode and reads the same address again. On a real CPU (and on pcsim) the
// last read is a general-protection fault; emulators that do not enforce real-mode
// segment limits let it through.
#include "machine/dos.h"
#include "machine/machine.h"
#include "run/run_state.h"
#include "target/program.h"
#include "target/seam.h"

namespace {
constexpr uint32_t kProbe = 0x00200005;

void say(const char* text, uint8_t value) {
    static char line[48];
    char* p = line;
    while (*text) *p++ = *text++;
    *p++ = "0123456789ABCDEF"[value >> 4];
    *p++ = "0123456789ABCDEF"[value & 15];
    *p++ = '\n';
    *p = 0;
    stdout_write(line);
}
}  // namespace

int program_main(int, char**) {
    program_data_reset();
    flat_mode_enter();
    flat_poke8(kProbe, 0xA5);
    say("in flat mode read ", flat_peek8(kProbe));
    flat_mode_leave();
    say("after leaving read ", flat_peek8(kProbe));
    return 0;
}

// A test program: shuts A20 through both of its gates (port 92h and the keyboard
// controller's output port), so that whatever the BIOS left open the entry must
// open it itself; enters flat mode, writes bytes at an address with bit 20 set and
// at its alias 1 MB below, reads both back (different values only with A20 open),
// leaves flat mode and reads the first address again. On a real CPU (and on
// pcsim) the last read is a general-protection fault; emulators that do not
// enforce real-mode segment limits let it through.
#include "machine/dos.h"
#include "machine/machine.h"
#include "state/run_state.h"
#include "target/program.h"
#include "target/seam.h"

namespace {
constexpr uint32_t kProbe = 0x00300005;  // bit 20 set
constexpr uint32_t kAlias = kProbe & ~0x00100000u;
constexpr uint8_t kKbcOutputA20Off = 0xDD;  // A20 gate clear, reset line inactive

void a20_shut() {
    port_write(kPortSystemControlA, uint8_t(port_read(kPortSystemControlA) & ~kSystemControlA20));
    if (!kbc_wait_input_empty()) return;
    port_write(kPortKbcCommand, kKbcWriteOutputPort);
    if (!kbc_wait_input_empty()) return;
    port_write(kPortKbcData, kKbcOutputA20Off);
    if (!kbc_wait_input_empty()) return;
    port_write(kPortKbcCommand, kKbcNullPulse);
    kbc_wait_input_empty();
}

char* put_hex(char* p, uint8_t value) {
    *p++ = "0123456789ABCDEF"[value >> 4];
    *p++ = "0123456789ABCDEF"[value & 15];
    return p;
}

void say(const char* text, uint8_t value, int more = -1) {
    static char line[48];
    char* p = line;
    while (*text) *p++ = *text++;
    p = put_hex(p, value);
    if (more >= 0) {
        *p++ = ' ';
        p = put_hex(p, uint8_t(more));
    }
    *p++ = '\n';
    *p = 0;
    stdout_write(line);
}
}  // namespace

int program_main(int, char**) {
    program_data_reset();
    cpu_cli();
    a20_shut();
    cpu_sti();
    flat_mode_enter();
    flat_poke8(kAlias, 0x5A);
    flat_poke8(kProbe, 0xA5);
    say("in flat mode read ", flat_peek8(kProbe), flat_peek8(kAlias));
    flat_mode_leave();
    say("after leaving read ", flat_peek8(kProbe));
    return 0;
}

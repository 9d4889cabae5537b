// A DOS test program for the real-DOS runner: writes each argument on a line of
// its own to standard output and ends with the exit status its first argument
// gives in decimal (0 without arguments). "hang" as the first argument never
// ends, for the runner's time-out; "xms" ends with the XMS installation check's
// answer (80h when a driver is present), for the runner's memory options.
#include "lib/strings.h"
#include "target/program.h"
#include "target/seam.h"
#include "tests/dosprog/dos_stdout.h"

namespace {

using dosprog::kLineEnd;
using dosprog::write_stdout;

constexpr uint8_t kMultiplexInterrupt = 0x2F;
constexpr uint16_t kXmsInstallCheck = 0x4300;


// Decimal digits to a status byte; anything else in the text ends the number.
int parse_status(const char* text) {
    int value = 0;
    for (uint16_t i = 0; i < 3 && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
    return value & 0xFF;
}

}  // namespace

int program_main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        write_stdout(argv[i], str_len(argv[i]));
        write_stdout(kLineEnd, sizeof kLineEnd - 1);
    }
    if (argc < 2) return 0;
    if (str_icompare(argv[1], "hang") == 0)
        for (;;) asm volatile("" ::: "memory");
    if (str_icompare(argv[1], "xms") == 0) {
        Regs r{};
        r.ax = kXmsInstallCheck;
        soft_int(kMultiplexInterrupt, r);
        return r.al;
    }
    return parse_status(argv[1]);
}

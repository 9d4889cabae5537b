// A DOS test program for the boot tests on a second PC: run from AUTOEXEC.BAT, it
// reports the running DOS's version and its own arguments on the first serial line
// ("booted DOS 7.10 status 235") and ends the virtual machine through its debug-exit port with the value 21h
// (QEMU then exits with status 43h). Where there is no such port the program just
// returns to DOS.
#include "target/program.h"
#include "target/seam.h"

namespace {

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint16_t kLineStatus = kCom1 + 5;
constexpr uint8_t kTransmitterEmpty = 0x20;
constexpr uint16_t kDebugExitPort = 0x501;
constexpr uint8_t kDebugExitValue = 0x21;

void serial_out(char c) {
    // Bounded: a missing port reads FFh and looks ready, a stuck one is given up.
    for (uint16_t wait = 0; wait < 0xFFFF && !(io_in8(kLineStatus) & kTransmitterEmpty); ++wait) {
    }
    io_out8(kCom1, uint8_t(c));
}

void serial_text(const char* s) {
    while (*s) serial_out(*s++);
}

void serial_decimal(uint8_t v) {
    char digits[4];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v = uint8_t(v / 10);
    } while (v);
    while (n) serial_out(digits[--n]);
}

}  // namespace

int program_main(int argc, char** argv) {
    Regs r{};
    r.ah = 0x30;  // DOS version: AL major, AH minor
    soft_int(0x21, r);
    uint8_t major = r.al, minor = r.ah;
    serial_text("booted DOS ");
    serial_decimal(major);
    serial_out('.');
    if (minor < 10) serial_out('0');
    serial_decimal(minor);
    for (int i = 1; i < argc; ++i) {
        serial_out(' ');
        serial_text(argv[i]);
    }
    serial_text("\r\n");
    io_out8(kDebugExitPort, kDebugExitValue);
    return 0;
}

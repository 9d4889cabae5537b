// Key waits and the confirmation prompt.
#include "console/keyboard.h"

#include "state/checkpoints.h"
#include "console/screen.h"
#include "console/windows.h"
#include "machine/dos.h"
#include "machine/machine.h"
#include "state/run_state.h"
#include "target/seam.h"

namespace {

constexpr uint8_t kKeyboardInt = 0x16;
constexpr uint8_t kKbdReadKey = 0x00;
constexpr uint16_t kPortSystemB = 0x61;
constexpr uint8_t kKeyboardLatchClear = 0x80;  // port 61h bit 7 pulsed: acknowledge the keyboard
constexpr uint8_t kScanBreak = 0x80;           // set in a key's release code
constexpr uint8_t kScanCode = 0x7F;

// The power-management command of the restart offer: PCI bus 0, device 7,
// function 4, register 48h gets the I/O base 8000h, register 04h enables I/O space,
// and byte 5 of that I/O block takes 28h.
constexpr uint16_t kPortPciAddressLow = 0xCF8;
constexpr uint16_t kPortPciAddressHigh = 0xCFA;
constexpr uint16_t kPortPciData = 0xCFC;
constexpr uint16_t kPciEnable = 0x8000;  // high word of the configuration address
constexpr uint16_t kPmBaseRegister = 0x3C48;
constexpr uint16_t kPmBase = 0x8000;
constexpr uint16_t kCommandRegister = 0x3C04;
constexpr uint16_t kCommandIoSpace = 0x0001;
constexpr uint16_t kPortPowerControl = 0x8005;
constexpr uint8_t kPowerControlValue = 0x28;

constexpr uint8_t kCheckpointRestart = 0x1E;
constexpr uint8_t kCheckpointBeforeReset = 0xFF;

uint16_t bios_key_wait() {
    Regs r{};
    r.ah = kKbdReadKey;
    soft_int(kKeyboardInt, r);
    if (r.al != 0) return r.al;
    return r.ax;  // extended key: the scan code in the high byte
}

// Polls the data port without consulting the status port: a make code (bit 7
// clear) shows a key down, a break code (bit 7 set) its release.
uint16_t direct_key_wait() {
    const uint8_t b = port_read(kPortSystemB);
    port_write(kPortSystemB, uint8_t(b | kKeyboardLatchClear));
    port_write(kPortSystemB, b);
    while (port_read(kPortKbcData) & kScanBreak) {
    }
    while (!(port_read(kPortKbcData) & kScanBreak)) {
    }
    return uint16_t(port_read(kPortKbcData) & kScanCode);
}

void pci_config_write16(uint16_t address_low, uint16_t value) {
    io_out16(kPortPciAddressLow, address_low);
    io_out16(kPortPciAddressHigh, kPciEnable);
    io_out16(kPortPciData, value);
}

void power_management_command() {
    pci_config_write16(kPmBaseRegister, kPmBase);
    pci_config_write16(kCommandRegister, kCommandIoSpace);
    port_write(kPortPowerControl, kPowerControlValue);
}

void draw_directly(Window& w) {
    if (run_flag(windows_on)) window_draw(w);
}

}  // namespace

uint16_t key_wait() {
    if (option(OPT_REMOTE)) return bios_key_wait();
    if (run_flag(dos2_environment) || run_flag(platform_initialized)) return direct_key_wait();
    return bios_key_wait();
}

void confirm_update_prompt() {
    for (;;) {
        draw_directly(confirm_window);
        const uint8_t c = console_read_char();
        if (c == 'Y' || c == 'y') return;
        if (c != 'N' && c != 'n') continue;

        draw_directly(restart_prompt_window);
        key_wait();
        if (run_state().reboot_mode == 0) {
            // On a board without that chipset function the writes go nowhere and
            // the question comes again.
            power_management_command();
            continue;
        }
        checkpoint(run_state().options, kCheckpointRestart);
        checkpoint(run_state().options, kCheckpointBeforeReset);
        screen_clear_plain();
        port_write(kPortKbcCommand, kKbcPulseReset);
        cpu_halt();
    }
}

// The I/O devices of the virtual PC, created for a machine from its board. Each
// follows the documented behaviour of the PC part it stands for; the run record
// keeps what a test needs to see (POST codes, tones, PCI writes).
#pragma once
#include <stdint.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sim/ports.h"

namespace pcsim {

class Machine;

// POST diagnostic port 80h: every write kept in order (in the run record); reads
// return the last value written and serve programs as a delay element.
class PostPort : public PortDevice {
public:
    explicit PostPort(Machine& m) : m_(m) {}
    uint32_t in(uint16_t port, int size) override;
    void out(uint16_t port, uint32_t value, int size) override;
    uint64_t reads() const { return reads_; }

private:
    Machine& m_;
    uint8_t last_ = 0;
    uint64_t reads_ = 0;
};

// CMOS RAM and real-time clock at ports 70h/71h: 128 registers; seconds, minutes,
// hours (BCD) from the simulated clock and the board's start time; update in
// progress (register 0Ah bit 7) during the last 2 ms before each second (always,
// on a board whose RTC is stuck); the NMI mask bit of port 70h tracked.
class CmosRtc : public PortDevice {
public:
    explicit CmosRtc(Machine& m);
    uint32_t in(uint16_t port, int size) override;
    void out(uint16_t port, uint32_t value, int size) override;
    bool nmi_masked() const { return nmi_masked_; }
    uint8_t index() const { return index_; }
    uint8_t reg(uint8_t i) const { return regs_[i & 0x7F]; }
    void set_reg(uint8_t i, uint8_t v) { regs_[i & 0x7F] = v; }
    uint64_t register_reads(uint8_t i) const { return reads_[i & 0x7F]; }
    // Registers written during the run (index, value), in order.
    const std::vector<std::pair<uint8_t, uint8_t>>& writes() const { return writes_; }

private:
    void refresh_time();
    Machine& m_;
    uint8_t regs_[128] = {};
    uint64_t reads_[128] = {};
    std::vector<std::pair<uint8_t, uint8_t>> writes_;
    uint8_t index_ = 0;
    bool nmi_masked_ = false;
};

// The interrupt controllers' mask registers (21h, A1h).
class Pic : public PortDevice {
public:
    uint32_t in(uint16_t port, int size) override;
    void out(uint16_t port, uint32_t value, int size) override;
    uint8_t master_mask = 0xB8, slave_mask = 0x8F;  // a typical DOS set-up
};

// Timer channel 2 (ports 42h, 43h) and the speaker gate of port 61h; a tone is
// recorded (frequency from the divisor, duration) while gate and speaker are on.
class Pit : public PortDevice {
public:
    explicit Pit(Machine& m) : m_(m) {}
    uint32_t in(uint16_t port, int size) override;
    void out(uint16_t port, uint32_t value, int size) override;
    void flush();  // closes a tone that is still sounding (end of run)

private:
    void speaker_changed(uint8_t old61, uint8_t new61);
    Machine& m_;
    uint16_t divisor_ = 0;
    bool low_byte_next_ = true;
    uint8_t port61_ = 0;
    bool sounding_ = false;
    uint64_t tone_start_ = 0;
    uint16_t tone_divisor_ = 0;
};

// A scripted key: its make and break scan codes, its BIOS code (scan << 8 | ASCII)
// and when it is pressed and released.
struct ScriptedKey {
    uint8_t make;
    uint16_t bios_code;
    uint64_t delay_ns;  // wait after the previous key is consumed, before the press
    uint64_t hold_ns;   // between press and release
};

// Parses a key script: keys separated by blanks or commas. A key is a single
// character (Y, n, 1, ...) or a name (Enter, Esc, Space, Tab, Backspace, F1-F10);
// "wait:N" (N ms) delays the next key, "hold:N" holds the next key N ms.
// Throws std::invalid_argument naming a token it does not know.
std::vector<ScriptedKey> parse_key_script(const std::string& script);

// The keyboard controller (ports 60h, 64h): status bit 0 (output buffer full) and
// bit 1 (input buffer full), commands D1h (write output port: bit 1 = A20) and FFh,
// reset commands FEh, CAh and C8h that end the run as a machine reset; the key
// script delivered as make and break codes on port 60h and through the BIOS.
class KeyboardController : public PortDevice {
public:
    KeyboardController(Machine& m, std::vector<ScriptedKey> keys);
    uint32_t in(uint16_t port, int size) override;
    void out(uint16_t port, uint32_t value, int size) override;

    // BIOS view (INT 16h): the next key as scan << 8 | ASCII, consuming both its
    // press and its release; waits on the simulated clock for it. With the script
    // exhausted the wait lasts until the run's time limit.
    uint16_t bios_read_key();
    bool bios_key_available();
    // INT 16h function 05h: a keystroke stored in the BIOS buffer comes first.
    bool bios_store_key(uint16_t code);
    uint8_t output_port() const { return output_port_; }

private:
    Machine& m_;
    std::vector<ScriptedKey> keys_;
    size_t next_ = 0;
    std::deque<uint16_t> bios_buffer_;
    uint8_t output_port_ = 0xDD;  // A20 off, reset line inactive
    uint8_t pending_command_ = 0;
    uint8_t data_ = 0;
    // Delivery state of the current key on port 60h.
    int phase_ = 0;               // 0 before press, 1 make pending, 2 held, 3 break pending
    uint64_t phase_time_ = 0;
    bool started_ = false;
};

// System control port A (92h): bit 1 gates A20, bit 0 resets the processor.
class SystemPortA : public PortDevice {
public:
    explicit SystemPortA(Machine& m) : m_(m) {}
    uint32_t in(uint16_t port, int size) override;
    void out(uint16_t port, uint32_t value, int size) override;
    uint8_t value = 0;

private:
    Machine& m_;
};

// The CRT controller's index/data pairs (3B4h/3B5h mono, 3D4h/3D5h colour).
class Crtc : public PortDevice {
public:
    uint32_t in(uint16_t port, int size) override;
    void out(uint16_t port, uint32_t value, int size) override;
    uint8_t regs[2][32] = {};  // [0] mono, [1] colour
    uint8_t index[2] = {};
};

// PCI configuration ports CF8h-CFFh and the power-management port 8005h: writes
// logged in the run record; configuration reads find no device (FFFFFFFFh).
class PciLog : public PortDevice {
public:
    explicit PciLog(Machine& m) : m_(m) {}
    uint32_t in(uint16_t port, int size) override;
    void out(uint16_t port, uint32_t value, int size) override;

private:
    Machine& m_;
    uint32_t address_ = 0;
};

struct Devices {
    explicit Devices(Machine& m);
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

}  // namespace pcsim

// The I/O devices of the virtual PC, created for a machine from its board. Each
// follows the documented behaviour of the PC part it stands for; the run record
// keeps what a test needs to see (POST codes, tones, PCI writes).
//
// One file per device: dev_post.cpp, dev_cmos.cpp, dev_pic.cpp, dev_pit.cpp,
// dev_keys.cpp (the key script), dev_kbc.cpp, dev_port92.cpp, dev_crtc.cpp,
// dev_pci.cpp; devices.cpp maps them on the port bus.
#pragma once
#include <stdint.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/ports.h"

namespace pcsim {

class Machine;

// ---- ports ------------------------------------------------------------------
constexpr uint16_t kPortPicMasterMask = 0x21;
constexpr uint16_t kPortPicSlaveMask = 0xA1;
constexpr uint16_t kPortPitChannel2 = 0x42;
constexpr uint16_t kPortPitCommand = 0x43;
constexpr uint16_t kPortKbcData = 0x60;
constexpr uint16_t kPortSystemB = 0x61;  // speaker gate, refresh toggle, OUT2
constexpr uint16_t kPortKbcCommand = 0x64;  // status on read
constexpr uint16_t kPortCmosIndex = 0x70;
constexpr uint16_t kPortCmosData = 0x71;
constexpr uint16_t kPortPost = 0x80;
constexpr uint16_t kPortSystemA = 0x92;
constexpr uint16_t kPortCrtcMonoIndex = 0x3B4;
constexpr uint16_t kPortCrtcMonoData = 0x3B5;
constexpr uint16_t kPortCrtcColourIndex = 0x3D4;
constexpr uint16_t kPortCrtcColourData = 0x3D5;
constexpr uint16_t kPortPciAddress = 0xCF8;
constexpr uint16_t kPortPciData = 0xCFC;
constexpr uint16_t kPortPciLast = 0xCFF;
constexpr uint16_t kPortPowerManagement = 0x8005;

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

// CMOS registers (index into the 128 bytes of the MC146818-style RTC).
constexpr uint8_t kCmosSeconds = 0x00;
constexpr uint8_t kCmosSecondsAlarm = 0x01;
constexpr uint8_t kCmosMinutes = 0x02;
constexpr uint8_t kCmosMinutesAlarm = 0x03;
constexpr uint8_t kCmosHours = 0x04;
constexpr uint8_t kCmosHoursAlarm = 0x05;
constexpr uint8_t kCmosWeekday = 0x06;  // 1 = Sunday
constexpr uint8_t kCmosDay = 0x07;
constexpr uint8_t kCmosMonth = 0x08;
constexpr uint8_t kCmosYear = 0x09;
constexpr uint8_t kCmosStatusA = 0x0A;
constexpr uint8_t kCmosStatusB = 0x0B;
constexpr uint8_t kCmosStatusC = 0x0C;
constexpr uint8_t kCmosStatusD = 0x0D;
constexpr uint8_t kCmosCentury = 0x32;
constexpr uint8_t kCmosRegisterCount = 128;

constexpr uint8_t kCmosIndexNmiMask = 0x80;  // bit 7 of the byte written to port 70h
constexpr uint8_t kRtcStatusAUip = 0x80;     // update in progress
constexpr uint8_t kRtcStatusADivider = 0x26; // 32.768 kHz time base, 1024 Hz rate
constexpr uint8_t kRtcStatusB24Hour = 0x02;  // 24-hour mode; bit 2 clear = BCD
constexpr uint8_t kRtcStatusDValid = 0x80;   // battery good (valid RAM and time)
// The chip raises UIP this long before each once-a-second update of the clock.
constexpr uint64_t kRtcUipWindowNs = 2'000'000;

// CMOS RAM and real-time clock at ports 70h/71h: 128 registers; seconds, minutes,
// hours, weekday, day, month, year and century (BCD) from the simulated clock
// and the board's start time; update in progress (register 0Ah bit 7) during the
// last 2 ms before each second (always, on a board whose RTC is stuck); the NMI
// mask bit of port 70h tracked.
//
// Port 70h is write-only on most chipsets: a read returns FFh unless the board
// says its index register reads back (rtc.index_readable), in which case it
// returns the last byte written, NMI bit included.
//
// Writing a clock register sets the clock: the other fields keep counting from
// the new time. Writes with the SET bit of register B are not modelled (the
// clock keeps running).
class CmosRtc : public PortDevice {
public:
    explicit CmosRtc(Machine& m);
    uint32_t in(uint16_t port, int size) override;
    void out(uint16_t port, uint32_t value, int size) override;
    bool nmi_masked() const { return nmi_masked_; }
    uint8_t index() const { return index_; }
    uint8_t reg(uint8_t i) const { return regs_[i & 0x7F]; }
    void set_reg(uint8_t i, uint8_t v) { regs_[i & 0x7F] = v; }
    // The registers as the board started with them (for "registers changed").
    uint8_t initial_reg(uint8_t i) const { return initial_[i & 0x7F]; }
    uint64_t register_reads(uint8_t i) const { return reads_[i & 0x7F]; }
    // Registers written during the run (index, value), in order.
    const std::vector<std::pair<uint8_t, uint8_t>>& writes() const { return writes_; }
    // Seconds since 1970-01-01 00:00:00 that the clock shows now.
    int64_t clock_seconds() const;
    bool update_in_progress() const;

private:
    void refresh_time();
    void set_time_field(uint8_t index, uint8_t value);
    Machine& m_;
    uint8_t regs_[kCmosRegisterCount] = {};
    uint8_t initial_[kCmosRegisterCount] = {};
    uint64_t reads_[kCmosRegisterCount] = {};
    std::vector<std::pair<uint8_t, uint8_t>> writes_;
    int64_t start_seconds_ = 0;  // clock value at simulated time 0
    uint8_t index_ = 0;
    uint8_t last_index_byte_ = 0;
    bool nmi_masked_ = false;
};

// The interrupt controllers' mask registers (21h, A1h). Only the mask (OCW1) is
// modelled: interrupts are never delivered.
class Pic : public PortDevice {
public:
    uint32_t in(uint16_t port, int size) override;
    void out(uint16_t port, uint32_t value, int size) override;
    uint8_t master_mask = 0xB8, slave_mask = 0x8F;  // a typical DOS set-up
};

constexpr uint32_t kPitInputHz = 1193182;
constexpr uint8_t kPortBTimerGate = 0x01;    // port 61h bit 0: channel 2 gate
constexpr uint8_t kPortBSpeakerData = 0x02;  // port 61h bit 1: speaker enable
constexpr uint8_t kPortBRefresh = 0x10;      // port 61h bit 4: toggles every 15 us
constexpr uint8_t kPortBOut2 = 0x20;         // port 61h bit 5: channel 2 output
constexpr uint64_t kRefreshToggleNs = 15 * 1000;
constexpr uint16_t kPostBeepDivisor = 0x0533;  // about 896 Hz, the BIOS beep

// Timer channel 2 (ports 42h, 43h) and the speaker gate of port 61h; a tone is
// recorded (frequency from the divisor, duration) while gate and speaker are on.
// Channel 2 counts in modes 0, 2 and 3 (others count like mode 2); commands for
// channels 0 and 1 are accepted and ignored.
class Pit : public PortDevice {
public:
    explicit Pit(Machine& m) : m_(m) {}
    uint32_t in(uint16_t port, int size) override;
    void out(uint16_t port, uint32_t value, int size) override;
    void flush();  // closes a tone that is still sounding (end of run)
    uint8_t port61() const { return port61_; }
    uint32_t divisor() const { return divisor_ ? divisor_ : 0x10000; }

private:
    void speaker_changed(uint8_t old61, uint8_t new61);
    void divisor_loaded();
    bool out2() const;
    uint16_t current_count() const;
    void close_tone();
    void open_tone();
    Machine& m_;
    uint16_t divisor_ = kPostBeepDivisor;
    bool low_byte_next_ = true;
    uint8_t access_ = 3;        // 1 low byte, 2 high byte, 3 low then high
    uint8_t mode_ = 3;
    bool counting_ = true;      // a count has been loaded since the last command
    uint64_t count_start_ = 0;  // when counting began (gate rising or count load)
    bool latched_ = false;
    uint16_t latch_ = 0;
    bool latch_low_next_ = true;
    uint8_t port61_ = 0;
    bool sounding_ = false;
    uint64_t tone_start_ = 0;
    uint32_t tone_divisor_ = 0;
};

// A scripted key: its make and break scan codes, its BIOS code (scan << 8 | ASCII)
// and when it is pressed and released.
struct ScriptedKey {
    uint8_t make;
    uint16_t bios_code;
    uint64_t delay_ns;  // wait after the previous key is consumed, before the press
    uint64_t hold_ns;   // between press and release
    uint8_t break_code() const { return uint8_t(make | 0x80); }
};

constexpr uint64_t kDefaultKeyDelayNs = 50'000'000;
constexpr uint64_t kDefaultKeyHoldNs = 100'000'000;

// Parses a key script: keys separated by blanks or commas. A key is a single
// character (Y, n, 1, ...) or a name (Enter, Esc, Space, Tab, Backspace, F1-F10);
// "wait:N" (N ms) delays the next key, "hold:N" holds the next key N ms. Names
// are case-insensitive. Without them a key is pressed 50 ms after the previous
// one was consumed and held 100 ms. Port 60h sees only the key's own make and
// break codes (no shift codes for capitals).
// Throws std::invalid_argument naming a token it does not know.
std::vector<ScriptedKey> parse_key_script(const std::string& script);

// Keyboard controller status bits (port 64h) and commands.
constexpr uint8_t kKbcStatusOutputFull = 0x01;
constexpr uint8_t kKbcStatusInputFull = 0x02;
constexpr uint8_t kKbcStatusSystemFlag = 0x04;
constexpr uint8_t kKbcStatusCommand = 0x08;   // last write went to 64h
constexpr uint8_t kKbcStatusUnlocked = 0x10;  // keyboard not inhibited
constexpr uint8_t kKbcCmdReadCommandByte = 0x20;
constexpr uint8_t kKbcCmdWriteCommandByte = 0x60;
constexpr uint8_t kKbcCmdSelfTest = 0xAA;
constexpr uint8_t kKbcCmdInterfaceTest = 0xAB;
constexpr uint8_t kKbcCmdDisableKeyboard = 0xAD;
constexpr uint8_t kKbcCmdEnableKeyboard = 0xAE;
constexpr uint8_t kKbcCmdReadInputPort = 0xC0;
constexpr uint8_t kKbcCmdResetAlt1 = 0xC8;  // resets on some controllers
constexpr uint8_t kKbcCmdResetAlt2 = 0xCA;  // resets on some controllers
constexpr uint8_t kKbcCmdReadOutputPort = 0xD0;
constexpr uint8_t kKbcCmdWriteOutputPort = 0xD1;
constexpr uint8_t kKbcCmdWriteKeyboardBuffer = 0xD2;
constexpr uint8_t kKbcCmdPulseFirst = 0xF0;  // F0h-FFh pulse output bits 0-3 low
constexpr uint8_t kKbcCmdResetPulse = 0xFE;
constexpr uint8_t kKbcCmdNullPulse = 0xFF;
constexpr uint8_t kKbcOutputReset = 0x01;  // output port bit 0: 0 resets the CPU
constexpr uint8_t kKbcOutputA20 = 0x02;    // output port bit 1: A20 gate
constexpr uint8_t kKbcSelfTestPassed = 0x55;
constexpr uint8_t kKbcCommandByteDisable = 0x10;  // command byte bit 4
constexpr uint8_t kKeyboardAck = 0xFA;
constexpr uint8_t kKeyboardBatPassed = 0xAA;
constexpr uint8_t kKeyboardCmdReset = 0xFF;
constexpr uint8_t kKeyboardCmdEcho = 0xEE;
// How long the controller takes to accept a byte written to 60h or 64h.
constexpr uint64_t kKbcAcceptNs = 5 * 1000;
// What one INT 16h poll that finds no key costs: keeps a polling loop moving
// towards the time limit.
constexpr uint64_t kBiosKeyPollNs = 10 * 1000;
constexpr size_t kBiosKeyBufferKeys = 15;

// The keyboard controller (ports 60h, 64h): status bit 0 (output buffer full) and
// bit 1 (input buffer full), commands D1h (write output port: bit 1 = A20) and FFh,
// reset commands FEh, CAh and C8h that end the run as a machine reset; the key
// script delivered as make and break codes on port 60h and through the BIOS.
//
// Port 60h holds its last byte: a read with the output buffer empty returns it
// again (the byte left by the keyboard's self test, AAh, at first). The script's
// first key is timed from the program's first look at the keyboard (a read of 60h
// or 64h or a BIOS keyboard call); every later key from the moment the previous
// one was consumed. A code due while the output buffer is still full waits for it
// to be read, as the keyboard's own buffer holds it.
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
    // False when the buffer (15 keystrokes) is full.
    bool bios_store_key(uint16_t code);
    uint8_t output_port() const { return output_port_; }
    uint8_t status();
    size_t keys_left() const { return keys_.size() - next_; }

private:
    enum class KeyPhase { Waiting, MakeLoaded, MakeTaken, BreakLoaded };
    void start_script();
    void update();  // moves a due code into an empty output buffer
    uint64_t press_time() const { return anchor_ + keys_[next_].delay_ns; }
    uint64_t release_time() const { return press_time() + keys_[next_].hold_ns; }
    void next_key(uint64_t anchor);
    void command(uint8_t cmd);
    void data(uint8_t value);
    void keyboard_command(uint8_t value);
    void write_output_port(uint8_t value);
    [[noreturn]] void reset(const char* why, uint8_t value);
    Machine& m_;
    std::vector<ScriptedKey> keys_;
    size_t next_ = 0;
    KeyPhase phase_ = KeyPhase::Waiting;
    uint64_t anchor_ = 0;  // the current key's delay counts from here
    bool started_ = false;
    std::deque<uint16_t> bios_buffer_;
    std::deque<uint8_t> replies_;  // controller and keyboard answers, before keys
    bool output_full_ = false;
    bool output_is_key_ = false;
    uint8_t output_ = kKeyboardBatPassed;
    uint8_t output_port_ = 0xDD;  // A20 off, reset line inactive
    uint8_t command_byte_ = 0x45; // translation, system flag, keyboard interrupt
    uint8_t pending_command_ = 0;
    bool last_write_command_ = false;
    uint64_t input_busy_until_ = 0;
};

constexpr uint8_t kSystemAFastReset = 0x01;
constexpr uint8_t kSystemAA20 = 0x02;

// System control port A (92h): bit 1 gates A20, bit 0 resets the processor on a
// 0-to-1 transition.
class SystemPortA : public PortDevice {
public:
    explicit SystemPortA(Machine& m) : m_(m) {}
    uint32_t in(uint16_t port, int size) override;
    void out(uint16_t port, uint32_t value, int size) override;
    uint8_t value = 0;

private:
    Machine& m_;
};

// A20 is open while either gate holds it open: the keyboard controller's output
// port bit 1 or port 92h bit 1.
void update_a20(Machine& m);

// The CRT controller's index/data pairs (3B4h/3B5h mono, 3D4h/3D5h colour). Only
// the pair of the board's adapter answers; a 16-bit write to the index port
// writes the index (low byte) and the register (high byte), as OUT DX,AX does.
class Crtc : public PortDevice {
public:
    uint32_t in(uint16_t port, int size) override;
    void out(uint16_t port, uint32_t value, int size) override;
    static constexpr int kRegisters = 32;
    uint8_t regs[2][kRegisters] = {};  // [0] mono, [1] colour
    uint8_t index[2] = {};
};

// PCI configuration mechanism 1 (CF8h-CFFh) and the power-management port 8005h:
// every write logged in the run record; configuration reads find no device
// (all ones). Only a 32-bit access to CF8h reaches the address register, as on a
// PCI host bridge; narrower accesses there are logged and go nowhere.
class PciLog : public PortDevice {
public:
    explicit PciLog(Machine& m) : m_(m) {}
    uint32_t in(uint16_t port, int size) override;
    void out(uint16_t port, uint32_t value, int size) override;
    uint32_t address() const { return address_; }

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

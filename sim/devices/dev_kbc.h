// The 8042-style keyboard controller at ports 60h and 64h.
#pragma once
#include <stdint.h>

#include <deque>
#include <vector>

#include "sim/devices/dev_keys.h"
#include "sim/board/ports.h"

namespace pcsim {

class Machine;

constexpr uint16_t kPortKbcData = 0x60;
constexpr uint16_t kPortKbcCommand = 0x64;  // status on read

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
// How long a byte written to 60h or 64h stays in the controller's input buffer
// before its firmware takes it (status bit 1 set meanwhile). The 8042 polls its
// input buffer in a firmware loop of a few dozen instructions at 1.25 us each.
constexpr uint64_t kKbcAcceptNs = 20 * 1000;
// What one INT 16h poll that finds no key costs: keeps a polling loop moving
// towards the time limit.
constexpr uint64_t kBiosKeyPollNs = 10 * 1000;
constexpr size_t kBiosKeyBufferKeys = 15;

// The keyboard controller (ports 60h, 64h): status bit 0 (output buffer full) and
// bit 1 (input buffer full), commands D1h (write output port: bit 1 = A20) and FFh,
// reset commands FEh, CAh and C8h that end the run as a machine reset; the key
// script delivered as make and break codes on port 60h and through the BIOS.
//
// A byte written to 60h or 64h sits in the input buffer for kKbcAcceptNs before
// the controller takes it; only then does it act (a command's reply, the output
// port and with it A20, a reset). A byte written while the buffer is still full
// replaces the one there, which is lost unseen, as on the 8042; the run record
// notes it. Replies reach the output buffer only after their command was taken.
//
// Port 60h holds its last byte: a read with the output buffer empty returns it
// again (the byte left by the keyboard's self test, AAh, at first). The script's
// first key is timed from the program's first look at the keyboard (a read of 60h
// or 64h or a BIOS keyboard call); every later key from the moment the previous
// one was consumed. A code due while the output buffer is still full waits for it
// to be read, as the keyboard's own buffer holds it.
class KeyboardController : public PortDevice {
public:
    // The keys come from the board's key script.
    explicit KeyboardController(Machine& m);
    uint32_t in(uint16_t port, int size) override;
    void out(uint16_t port, uint32_t value, int size) override;

    // BIOS view (INT 16h): the next key as scan << 8 | ASCII, consuming both its
    // press and its release; waits on the simulated clock for it. With the script
    // exhausted the wait lasts until the run's time limit.
    uint16_t bios_read_key();
    bool bios_key_available();
    // INT 16h function 01h: the key a read would return, left waiting; false
    // when there is none.
    bool bios_peek_key(uint16_t* code);
    // The BIOS's keyboard interrupt handler (INT 09h) called by a program: takes
    // the byte in the output buffer; a scripted key's make code goes into the
    // BIOS buffer, its break code is swallowed.
    void bios_irq1();
    // INT 16h function 05h: a keystroke stored in the BIOS buffer comes first.
    // False when the buffer (15 keystrokes) is full.
    bool bios_store_key(uint16_t code);
    uint8_t output_port() const { return output_port_; }
    uint8_t status();
    // Lets the controller take a byte whose time has come; called before anything
    // that its effects reach (memory above 1 MB, a halt, every port access).
    void catch_up();
    bool input_pending() const { return input_.full; }
    // When the byte in the input buffer will be taken.
    uint64_t input_due() const { return input_.taken_at; }
    size_t keys_left() const { return keys_.size() - next_; }
    size_t keys_scripted() const { return keys_.size(); }
    // The program has looked at the keyboard (the script's clock runs).
    bool script_started() const { return started_; }
    // When the last key taken so far was released (0: none taken).
    uint64_t last_key_done_ns() const { return last_key_done_ns_; }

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
    uint64_t last_key_done_ns_ = 0;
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
    struct InputBuffer {
        bool full = false;
        bool command = false;  // written to 64h
        uint8_t byte = 0;
        uint64_t taken_at = 0;
    } input_;
};

}  // namespace pcsim

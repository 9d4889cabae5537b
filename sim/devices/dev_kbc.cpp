// The 8042-style keyboard controller: status, commands, the output port (A20 and
// the reset line) and the key script as the keyboard would send it.
#include <algorithm>

#include "sim/devices/dev_kbc.h"

#include "sim/board/bus_text.h"
#include "sim/board/devices.h"
#include "sim/board/machine.h"

namespace pcsim {

namespace {

constexpr uint8_t kKbcSystemFlagBit = 0x04;  // command byte bit 2 shows as status bit 2
constexpr uint8_t kKbcInterfaceOk = 0x00;
constexpr uint8_t kKbcInputPortIdle = 0xA0;  // keyboard not inhibited, no jumper
// The BIOS wait for a key advances the clock in steps of this size.
constexpr uint64_t kBiosKeyWaitStepNs = 1 * kMs;

}  // namespace

KeyboardController::KeyboardController(Machine& m) : m_(m), keys_(parse_key_script(m.board().keys)) {
    m.ports().map(kPortKbcData, kPortKbcData, this);
    m.ports().map(kPortKbcCommand, kPortKbcCommand, this);
}

void KeyboardController::start_script() {
    if (started_) return;
    started_ = true;
    anchor_ = m_.clock().now();
}

void KeyboardController::next_key(uint64_t anchor) {
    ++next_;
    last_key_done_ns_ = anchor;
    phase_ = KeyPhase::Waiting;
    anchor_ = anchor;
}

void KeyboardController::update() {
    if (output_full_) return;
    if (!replies_.empty()) {
        output_ = replies_.front();
        replies_.pop_front();
        output_full_ = true;
        output_is_key_ = false;
        return;
    }
    // A disabled interface holds the keyboard's clock line low: its codes wait.
    if ((command_byte_ & kKbcCommandByteDisable) || !started_ || next_ >= keys_.size()) return;
    uint64_t now = m_.clock().now();
    if (phase_ == KeyPhase::Waiting && now >= press_time()) {
        output_ = keys_[next_].make;
        phase_ = KeyPhase::MakeLoaded;
    } else if (phase_ == KeyPhase::MakeTaken && now >= release_time()) {
        output_ = keys_[next_].break_code();
        phase_ = KeyPhase::BreakLoaded;
    } else {
        return;
    }
    output_full_ = true;
    output_is_key_ = true;
}

void KeyboardController::catch_up() {
    if (!input_.full || m_.clock().now() < input_.taken_at) return;
    input_.full = false;
    if (input_.command)
        command(input_.byte);
    else
        data(input_.byte);
}

uint8_t KeyboardController::status() {
    catch_up();
    uint8_t s = kKbcStatusUnlocked;
    if (output_full_) s |= kKbcStatusOutputFull;
    if (input_.full) s |= kKbcStatusInputFull;
    if (command_byte_ & kKbcSystemFlagBit) s |= kKbcStatusSystemFlag;
    if (last_write_command_) s |= kKbcStatusCommand;
    return s;
}

uint32_t KeyboardController::in(uint16_t port, int) {
    catch_up();
    start_script();
    update();
    if (port == kPortKbcCommand) return status();
    if (output_full_) {
        output_full_ = false;
        if (output_is_key_) {
            if (phase_ == KeyPhase::MakeLoaded)
                phase_ = KeyPhase::MakeTaken;
            else if (phase_ == KeyPhase::BreakLoaded)
                next_key(m_.clock().now());
        }
    }
    return output_;  // the buffer keeps its last byte once read
}

void KeyboardController::out(uint16_t port, uint32_t value, int) {
    catch_up();
    const uint8_t v = uint8_t(value);
    const bool to_command = port == kPortKbcCommand;
    if (input_.full)
        m_.record().notes.push_back("keyboard controller: " + hex(v, 2) + "h written to port " + hex(port, 2) +
                                    "h while its input buffer was full; the " + hex(input_.byte, 2) +
                                    "h written before it to port " + (input_.command ? "64" : "60") +
                                    "h was never taken");
    input_ = InputBuffer{true, to_command, v, m_.clock().now() + kKbcAcceptNs};
    last_write_command_ = to_command;
}

void KeyboardController::reset(const char* why, uint8_t value) {
    end_run(EndKind::Reset, 0, std::string(why) + " " + hex(value, 2) + "h");
}

void KeyboardController::command(uint8_t cmd) {
    pending_command_ = 0;
    switch (cmd) {
        case kKbcCmdReadCommandByte: replies_.push_back(command_byte_); return;
        case kKbcCmdWriteCommandByte:
        case kKbcCmdWriteOutputPort:
        case kKbcCmdWriteKeyboardBuffer: pending_command_ = cmd; return;
        case kKbcCmdSelfTest: replies_.push_back(kKbcSelfTestPassed); return;
        case kKbcCmdInterfaceTest: replies_.push_back(kKbcInterfaceOk); return;
        case kKbcCmdDisableKeyboard: command_byte_ |= kKbcCommandByteDisable; return;
        case kKbcCmdEnableKeyboard: command_byte_ &= uint8_t(~kKbcCommandByteDisable); return;
        case kKbcCmdReadInputPort: replies_.push_back(kKbcInputPortIdle); return;
        case kKbcCmdReadOutputPort: replies_.push_back(output_port_); return;
        case kKbcCmdResetAlt1:
        case kKbcCmdResetAlt2: reset("keyboard controller command", cmd);
        default: break;
    }
    // F0h-FFh pulse the output port bits whose command bit is 0; bit 0 is the
    // processor's reset line (FEh). FFh pulses nothing.
    if (cmd >= kKbcCmdPulseFirst && !(cmd & kKbcOutputReset)) reset("keyboard controller command", cmd);
}

void KeyboardController::data(uint8_t value) {
    uint8_t cmd = pending_command_;
    pending_command_ = 0;
    switch (cmd) {
        case kKbcCmdWriteOutputPort: write_output_port(value); return;
        case kKbcCmdWriteCommandByte: command_byte_ = value; return;
        case kKbcCmdWriteKeyboardBuffer: replies_.push_back(value); return;
        default: keyboard_command(value); return;
    }
}

// A byte to 60h with no controller command pending goes to the keyboard, which
// acknowledges every command and parameter byte.
void KeyboardController::keyboard_command(uint8_t value) {
    if (value == kKeyboardCmdEcho) {
        replies_.push_back(kKeyboardCmdEcho);
        return;
    }
    replies_.push_back(kKeyboardAck);
    if (value == kKeyboardCmdReset) replies_.push_back(kKeyboardBatPassed);
}

void KeyboardController::write_output_port(uint8_t value) {
    output_port_ = value;
    update_a20(m_);
    if (!(value & kKbcOutputReset)) reset("keyboard controller output port write (reset line low)", value);
}

// ---- BIOS view --------------------------------------------------------------

bool KeyboardController::bios_store_key(uint16_t code) {
    if (bios_buffer_.size() >= kBiosKeyBufferKeys) return false;
    bios_buffer_.push_back(code);
    return true;
}

bool KeyboardController::bios_key_available() {
    catch_up();
    start_script();
    if (!bios_buffer_.empty()) return true;
    uint64_t now = m_.clock().now();
    if (next_ < keys_.size()) {
        // A key whose make code went to a port reader is not the BIOS's; once it
        // is released the BIOS handler swallows the break code.
        if ((phase_ == KeyPhase::MakeTaken || phase_ == KeyPhase::BreakLoaded) && now >= release_time()) {
            if (phase_ == KeyPhase::BreakLoaded && output_is_key_) output_full_ = false;
            next_key(release_time());
        }
        if (next_ < keys_.size() && (phase_ == KeyPhase::MakeLoaded || (phase_ == KeyPhase::Waiting && now >= press_time())))
            return true;
    }
    m_.clock().advance(kBiosKeyPollNs);
    return false;
}

bool KeyboardController::bios_peek_key(uint16_t* code) {
    if (!bios_key_available()) return false;
    *code = !bios_buffer_.empty() ? bios_buffer_.front() : keys_[next_].bios_code;
    return true;
}

void KeyboardController::bios_irq1() {
    catch_up();
    start_script();
    update();
    if (!output_full_) return;
    output_full_ = false;
    if (!output_is_key_) return;
    if (phase_ == KeyPhase::MakeLoaded) {
        if (bios_buffer_.size() < kBiosKeyBufferKeys) bios_buffer_.push_back(keys_[next_].bios_code);
        phase_ = KeyPhase::MakeTaken;
    } else if (phase_ == KeyPhase::BreakLoaded) {
        next_key(m_.clock().now());
    }
}

uint16_t KeyboardController::bios_read_key() {
    catch_up();
    start_script();
    if (!bios_buffer_.empty()) {
        uint16_t code = bios_buffer_.front();
        bios_buffer_.pop_front();
        return code;
    }
    Clock& clock = m_.clock();
    auto wait_until = [&](uint64_t t) {
        while (clock.now() < t) clock.advance(std::min(kBiosKeyWaitStepNs, t - clock.now()));
    };
    // Each pass either returns a key or finishes one that a port reader started.
    while (next_ < keys_.size()) {
        if (phase_ == KeyPhase::MakeTaken || phase_ == KeyPhase::BreakLoaded) {
            uint64_t released = release_time();
            wait_until(released);
            if (phase_ == KeyPhase::BreakLoaded && output_is_key_) output_full_ = false;
            next_key(released);
            continue;
        }
        if (phase_ == KeyPhase::Waiting) wait_until(press_time());
        if (phase_ == KeyPhase::MakeLoaded && output_is_key_) output_full_ = false;
        uint16_t code = keys_[next_].bios_code;
        next_key(release_time());
        return code;
    }
    // No key will ever come: wait out the run's time limit, in bounded steps.
    uint64_t steps = (clock.limit() - std::min(clock.limit(), clock.now())) / kBiosKeyWaitStepNs + 2;
    for (uint64_t i = 0; i < steps; ++i) clock.advance(kBiosKeyWaitStepNs);
    end_run(EndKind::TimeLimit, 0, "time limit reached waiting for a key");
}

}  // namespace pcsim

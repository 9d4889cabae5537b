// The command-register state machine of the 12 V parts.
//
// Pulse-and-verify parts: 00h read (the power-up state), 90h identification
// (A0 = 0 manufacturer, 1 device), 20h 20h starts an erase pulse that lasts until
// the next command write (A0h erase verify, written at the address to verify,
// after which a read returns that byte); 40h then address/data starts a program
// pulse that lasts until the next command write (C0h program verify, after which
// a read returns the byte programmed). A cell programs once its pulses add up to
// the part's program time; the array erases once the erase pulses add up to the
// part's erase time. An erase that starts while cells are not at 00h is logged as
// over-erase, because the datasheet flow zeroes the array first. FFh FFh resets.
// With VPP low the command register is off: the part reads as a ROM.
//
// Embedded parts: 10h (or 50h) then address/data programs, 30h 30h erases the
// chip (with its own preprogramming); while busy, reads show DQ7 (complement of
// the data, 0 while erasing), DQ6 toggling and DQ5 once the time limit has passed.
#include "sim/flash/chip_firstgen.h"

#include <cstdio>

#include "sim/board/clock.h"

namespace pcsim {

namespace {

using namespace firstgen;

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

class FirstGenChip : public FlashChip {
public:
    using FlashChip::FlashChip;

protected:
    uint16_t bus_read(uint32_t c) override {
        settle();
        if (busy_) return status(false);
        if (failed_) return status(true);
        switch (state_) {
            case State::Id: return (c & 1) ? part_.dev : part_.mfg;
            case State::EraseVerify: return cell(verify_addr_);
            case State::ProgramVerify: return cell(prog_addr_);
            default: return cell(c);
        }
    }

    void bus_write(uint32_t c, uint16_t value) override {
        settle();
        uint8_t b = uint8_t(value);
        if (!config_.pins.vpp) {
            log("ignored", c, 1, 0, "write with VPP low: the command register is off");
            return;
        }
        if (busy_) return;  // an embedded operation takes no commands
        end_pulse();
        switch (state_) {
            case State::ProgramSetup: start_program_pulse(c, b); return;
            case State::EmbeddedProgramSetup: embedded_program(c, b); return;
            case State::EraseSetup:
                if (b == kEraseSetup) return start_erase_pulse(c);
                break;  // not confirmed: the byte is taken as a new command
            case State::EmbeddedEraseSetup:
                if (b == kEmbeddedErase) return embedded_erase(c);
                break;
            default: break;
        }
        if (failed_ && b != kReset && b != kRead) return;
        command(c, b);
    }

private:
    enum class State { Read, Id, EraseSetup, ErasePulse, EraseVerify, ProgramSetup, ProgramPulse, ProgramVerify,
                       EmbeddedProgramSetup, EmbeddedEraseSetup };

    bool pulse_commands() const { return part_.family == ChipFamily::FirstGen || (part_.flags & kPulseCommands); }
    bool embedded_commands() const { return part_.family == ChipFamily::Embedded12V; }

    void command(uint32_t c, uint8_t b) {
        failed_ = false;
        switch (b) {
            case kRead: state_ = State::Read; return;
            case kReset: state_ = State::Read; return;
            case kReadId: state_ = State::Id; log("command", c, 0, 0, "read identifier"); return;
            case kReadIdAlt:
                if (embedded_commands()) {
                    state_ = State::Id;
                    return;
                }
                break;
            case kEraseSetup: if (pulse_commands()) { state_ = State::EraseSetup; return; } break;
            case kProgramSetup: if (pulse_commands()) { state_ = State::ProgramSetup; return; } break;
            case kEraseVerify:
                if (pulse_commands()) {
                    verify_addr_ = c;
                    state_ = State::EraseVerify;
                    return;
                }
                break;
            case kProgramVerify: if (pulse_commands()) { state_ = State::ProgramVerify; return; } break;
            case kEmbeddedProgram: case kEmbeddedProgramAlt:
                if (embedded_commands()) { state_ = State::EmbeddedProgramSetup; return; }
                break;
            case kEmbeddedErase: if (embedded_commands()) { state_ = State::EmbeddedEraseSetup; return; } break;
        }
        log("ignored", c, 1, 0, "unknown command " + hex(b) + "h");
        state_ = State::Read;
    }

    void settle() {
        if (busy_ && now() >= busy_until_) {
            busy_ = false;
            if (failed_) log("fault", last_, 0, 0, "time limit exceeded (DQ5)");
            state_ = State::Read;
        }
    }

    uint16_t status(bool dq5) {
        uint8_t s = toggle();
        if (dq5) s |= kDq5;
        if (!erasing_) s |= uint8_t(~polled_ & kDq7);
        return s;
    }

    // The write that ends a pulse: its length counts towards the cells.
    void end_pulse() {
        if (state_ == State::ProgramPulse) {
            uint64_t len = now() - pulse_start_;
            if (!operation_failing()) prog_time_ += len;
            if (prog_time_ >= part_.times.program_ns) {
                if (!program_cell(prog_addr_, prog_data_) && !prog_fault_logged_) {
                    prog_fault_logged_ = true;
                    log("fault", prog_addr_, 1, 0, "cell reads " + hex(cell(prog_addr_)) + "h, not " + hex(prog_data_) + "h");
                }
            }
            log("program", prog_addr_, 1, len, "pulse");
            state_ = State::Read;
        } else if (state_ == State::ErasePulse) {
            uint64_t len = now() - pulse_start_;
            if (!operation_failing()) erase_time_ += len;  // a failing pulse does not count
            log("erase", 0, size(), len, "pulse");
            if (erase_time_ >= part_.times.sector_erase_ns && !erased_) {
                erased_ = true;
                for (const EraseUnit& u : units())
                    if (!erase_unit(u)) log("fault", u.offset, u.size, 0, "array does not erase");
            }
            state_ = State::Read;
        }
    }

    void start_program_pulse(uint32_t c, uint8_t data) {
        begin_operation("program pulse", c);
        if (c != prog_addr_ || data != prog_data_) {
            prog_time_ = 0;
            prog_fault_logged_ = false;
        }
        prog_addr_ = c;
        prog_data_ = data;
        pulse_start_ = now();
        state_ = State::ProgramPulse;
        erased_ = false;
    }

    void start_erase_pulse(uint32_t c) {
        begin_operation("erase pulse", c);
        if (!erased_ && erase_time_ == 0) {
            for (uint32_t i = 0; i < size(); ++i)
                if (contents()[i] != 0x00) {
                    log("fault", i, 0, 0, "erase pulse on cells not programmed to 00h first (over-erase)");
                    break;
                }
        }
        if (erased_) {  // a new erase cycle after the array had erased
            erased_ = false;
            erase_time_ = 0;
        }
        pulse_start_ = now();
        state_ = State::ErasePulse;
    }

    void embedded_program(uint32_t c, uint8_t data) {
        begin_operation("program", c);
        bool ok = program_cell(c, data);
        uint64_t t = duration(ok ? part_.times.program_ns : part_.times.program_limit());
        if (!ok) log("fault", c, 1, t, "cell reads " + hex(cell(c)) + "h, not " + hex(data) + "h");
        log("program", c, 1, t, "");
        go_busy(t, !ok, false, c);
        polled_ = data;
    }

    void embedded_erase(uint32_t c) {
        begin_operation("chip erase", c);
        bool ok = true;
        for (const EraseUnit& u : units())
            if (!erase_unit(u)) ok = false;
        uint64_t t = duration(ok ? part_.times.chip_erase_ns : part_.times.chip_erase_limit());
        log("erase", 0, size(), t, ok ? "chip" : "chip (fails)");
        go_busy(t, !ok, true, 0);
    }

    void go_busy(uint64_t t, bool fails, bool erasing, uint32_t at) {
        busy_ = true;
        failed_ = fails;
        erasing_ = erasing;
        busy_until_ = now() + t;
        last_ = at;
        state_ = State::Read;
    }

    State state_ = State::Read;
    bool busy_ = false, failed_ = false, erasing_ = false, erased_ = false, prog_fault_logged_ = false;
    uint8_t polled_ = 0, prog_data_ = 0;
    uint32_t verify_addr_ = 0, prog_addr_ = 0, last_ = 0;
    uint64_t busy_until_ = 0, pulse_start_ = 0, prog_time_ = 0, erase_time_ = 0;
};

}  // namespace

std::unique_ptr<FlashChip> make_firstgen_chip(const ChipPart& part, const ChipConfig& config, Clock& clock) {
    return std::make_unique<FirstGenChip>(part, config, clock);
}

}  // namespace pcsim

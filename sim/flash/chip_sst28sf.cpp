// The SST28SF040-style state machine.
//
// The part powers up protected: program and erase commands are taken but change
// nothing until seven consecutive reads at 1823h, 1820h, 1822h, 0418h, 041Bh,
// 0419h, 041Ah unprotect it (the same ending in 040Ah protects it again). FFh
// reads the array, 90h the identification (0 manufacturer, 1 device) until another
// command; 10h then address/data programs a byte; 20h then D0h at an address in
// the sector erases that 256-byte sector; 30h 30h erases the chip. While busy,
// reads show DQ7 (complement of the data, 0 while erasing) and DQ6 toggling.
#include "sim/flash/chip_sst28sf.h"

#include <cstdio>

#include "sim/board/clock.h"

namespace pcsim {

namespace {

using namespace sst28sf;

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

class Sst28sfChip : public FlashChip {
public:
    Sst28sfChip(const ChipPart& part, const ChipConfig& config, Clock& clock) : FlashChip(part, config, clock) {
        protected_ = config.sdp != 0;  // protected at power-up unless the board says otherwise
    }

protected:
    uint16_t bus_read(uint32_t c) override {
        settle();
        if (busy_) return uint8_t(toggle() | (~polled_ & kDq7));
        track_read(c);
        if (state_ == State::Id) return (c & 1) ? part_.dev : part_.mfg;
        return cell(c);
    }

    void bus_write(uint32_t c, uint16_t value) override {
        settle();
        uint8_t b = uint8_t(value);
        reads_ = 0;
        if (busy_) return;
        State s = state_;
        state_ = State::Read;
        switch (s) {
            case State::ProgramSetup: return program(c, b);
            case State::EraseSetup:
                if (b == kConfirm) return sector_erase(c);
                log("ignored", c, 1, 0, "sector erase not confirmed by D0h");
                return;
            case State::ChipEraseSetup:
                if (b == kChipErase) return chip_erase();
                log("ignored", c, 1, 0, "chip erase not confirmed by 30h");
                return;
            default: break;
        }
        switch (b) {
            case kReset: state_ = State::Read; return;
            case kReadId: state_ = State::Id; log("command", c, 0, 0, "read identifier"); return;
            case kProgram: state_ = State::ProgramSetup; return;
            case kSectorErase: state_ = State::EraseSetup; return;
            case kChipErase: state_ = State::ChipEraseSetup; return;
        }
        log("ignored", c, 1, 0, "unknown command " + hex(b) + "h");
    }

private:
    enum class State { Read, Id, ProgramSetup, EraseSetup, ChipEraseSetup };

    void track_read(uint32_t c) {
        if (reads_ < 6) {
            reads_ = c == kUnprotectReads[reads_] ? reads_ + 1 : (c == kUnprotectReads[0] ? 1 : 0);
            return;
        }
        if (c == kUnprotectReads[6] || c == kProtectLastRead) {
            protected_ = c == kProtectLastRead;
            log("command", c, 0, 0, protected_ ? "software data protection on" : "software data protection off");
        }
        reads_ = c == kUnprotectReads[0] ? 1 : 0;
    }

    bool refused(uint32_t c, const char* what) {
        if (!protected_) return false;
        log("ignored", c, 1, 0, std::string(what) + " while protected");
        return true;
    }

    void settle() {
        if (busy_ && now() >= busy_until_) busy_ = false;
    }

    void go_busy(uint64_t t, uint8_t polled) {
        busy_ = true;
        busy_until_ = now() + duration(t);
        polled_ = polled;
    }

    void program(uint32_t c, uint8_t b) {
        if (refused(c, "program")) return;
        begin_operation("program", c);
        if (!program_cell(c, b)) log("fault", c, 1, 0, "cell reads " + hex(cell(c)) + "h, not " + hex(b) + "h");
        log("program", c, 1, part_.times.program_ns, "");
        go_busy(part_.times.program_ns, b);
    }

    void sector_erase(uint32_t c) {
        if (refused(c, "sector erase")) return;
        const EraseUnit& u = units()[size_t(unit_of(c))];
        begin_operation("sector erase", u.offset);
        bool ok = erase_unit(u);
        log("erase", u.offset, u.size, part_.times.sector_erase_ns, ok ? "sector" : "sector (fails)");
        go_busy(part_.times.sector_erase_ns, 0xFF);  // DQ7 polls for FFh: 0 while erasing
    }

    void chip_erase() {
        if (refused(0, "chip erase")) return;
        begin_operation("chip erase", 0);
        bool ok = true;
        for (const EraseUnit& u : units())
            if (!erase_unit(u)) ok = false;
        log("erase", 0, size(), part_.times.chip_erase_ns, ok ? "chip" : "chip (fails)");
        go_busy(part_.times.chip_erase_ns, 0xFF);
    }

    State state_ = State::Read;
    bool protected_ = true, busy_ = false;
    int reads_ = 0;
    uint8_t polled_ = 0;
    uint64_t busy_until_ = 0;
};

}  // namespace

std::unique_ptr<FlashChip> make_sst28sf_chip(const ChipPart& part, const ChipConfig& config, Clock& clock) {
    return std::make_unique<Sst28sfChip>(part, config, clock);
}

}  // namespace pcsim

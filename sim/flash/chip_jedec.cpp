// The JEDEC AAh/55h state machine.
//
// Write cycles: AAh at the first unlock address, 55h at the second, then the
// command at the first: A0h (the next cycle programs), 90h (autoselect), 80h
// (followed by AAh, 55h and 10h chip erase, SA/30h sector erase, BA/50h block
// erase or 60h identification on parts that know it). A cycle that breaks a
// sequence returns the part to reading (autoselect stays until F0h). F0h at any
// address resets. Only the address bits of the part's mask are compared.
//
// While an operation runs the part answers status only and ignores commands,
// except B0h (suspend) during a sector erase. While an erase is suspended, 30h
// resumes it, and parts that document it program bytes outside the sectors being
// erased (AA/55/A0 and the data); the erase stays suspended meanwhile. An
// operation that cannot reach its data (a 0 programmed to 1, a stuck bit, a
// sector that will not erase) runs to the part's time limit (the datasheet's
// maximum, or 20 times the typical figure where none is documented) and then
// shows DQ5 until F0h.
#include "sim/flash/chip_jedec.h"

#include <cstdio>

#include "sim/board/clock.h"

namespace pcsim {

namespace {

using namespace jedec;

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

class JedecChip : public FlashChip {
public:
    using FlashChip::FlashChip;

protected:
    uint16_t bus_read(uint32_t c) override {
        settle();
        switch (mode_) {
            case Mode::Busy: return status(c, false);
            case Mode::EraseWindow: return status(c, false);
            case Mode::Failed: return status(c, true);
            case Mode::Suspended:
                if (erasing(c)) {
                    // DQ7 1 (erase suspended), DQ6 still, DQ2 toggles in the sectors being erased.
                    dq2_ ^= kDq2;
                    return uint16_t(kDq7 | ((part_.flags & kToggleDq2) ? dq2_ : 0));
                }
                return cell(c);
            case Mode::Read: break;
        }
        if (id_mode_) return id_read(c);
        return cell(c);
    }

    void bus_write(uint32_t c, uint16_t value) override {
        settle();
        uint8_t b = uint8_t(value);
        switch (mode_) {
            case Mode::Busy:
                if (b == kSuspend && op_ == Op::SectorErase && (part_.flags & kEraseSuspend)) {
                    remaining_ = busy_until_ - now() - (busy_until_ - now() > kSuspendLatencyNs ? kSuspendLatencyNs : 0);
                    mode_ = Mode::Suspended;
                    log("command", c * cell_bytes(), 0, 0, "erase suspend");
                }
                return;  // everything else is ignored while the embedded algorithm runs
            case Mode::Failed:
                if (b == kReset) {
                    // After a failed program inside an erase suspend, the reset returns to the suspend.
                    mode_ = resume_suspend_ ? Mode::Suspended : Mode::Read;
                    if (resume_suspend_) op_ = Op::SectorErase;
                    resume_suspend_ = false;
                    log("command", c * cell_bytes(), 0, 0, "reset after time limit (DQ5)");
                }
                return;
            case Mode::EraseWindow:
                if (b == kSectorErase) {
                    add_sector(c);
                    window_end_ = now() + kSectorEraseWindowNs;
                } else if (b != kSuspend) {
                    mode_ = Mode::Read;  // any other command during the window cancels the erase
                    sectors_.clear();
                    log("command", c * cell_bytes(), 0, 0, "sector erase cancelled by " + hex(b) + "h in its window");
                }
                return;
            case Mode::Suspended:
                if (seq_ == Seq::ProgramData) {
                    seq_ = Seq::None;
                    if (erasing(c)) {
                        log("ignored", c * cell_bytes(), cell_bytes(), 0, "program into a sector whose erase is suspended");
                        return;
                    }
                    resume_suspend_ = true;
                    program(c, value);
                    if (mode_ != Mode::Busy) resume_suspend_ = false;  // refused: still suspended
                    return;
                }
                if (b == kResume && seq_ == Seq::None) {
                    mode_ = Mode::Busy;
                    busy_until_ = now() + remaining_;
                    log("command", c * cell_bytes(), 0, 0, "erase resume");
                    return;
                }
                if (part_.flags & kProgramInSuspend) suspended_sequence(c, b);
                return;
            case Mode::Read: break;
        }
        if (seq_ == Seq::ProgramData) {
            seq_ = Seq::None;
            program(c, value);
            return;
        }
        if (b == kReset) {
            if (id_mode_) log("command", c * cell_bytes(), 0, 0, "exit identification");
            seq_ = Seq::None;
            id_mode_ = false;
            return;
        }
        switch (seq_) {
            case Seq::None:
                if (b == kUnlock1 && command_address(c, part_.unlock1)) seq_ = Seq::U1;
                return;
            case Seq::U1: step(b == kUnlock2 && command_address(c, part_.unlock2), Seq::U2); return;
            case Seq::U2:
                seq_ = Seq::None;
                if (!command_address(c, part_.unlock1)) return;
                if (b == kProgram && !id_mode_) seq_ = Seq::ProgramData;
                else if (b == kAutoselect && !(part_.flags & kSixByteIdOnly)) enter_id(c);
                else if (b == kEraseSetup && !id_mode_) seq_ = Seq::E80;
                return;
            case Seq::E80: step(b == kUnlock1 && command_address(c, part_.unlock1), Seq::E80U1); return;
            case Seq::E80U1: step(b == kUnlock2 && command_address(c, part_.unlock2), Seq::E80U2); return;
            case Seq::E80U2:
                seq_ = Seq::None;
                if (b == kChipErase && command_address(c, part_.unlock1) && !(part_.flags & kNoChipErase)) chip_erase(c);
                else if (b == kSectorErase && !(part_.flags & kChipEraseOnly)) start_window(c);
                else if (b == kBlockErase && (part_.flags & kBlockErase50)) block_erase(c);
                else if (b == kSixByteId && command_address(c, part_.unlock1) && (part_.flags & (kAlsoSixByteId | kSixByteIdOnly)))
                    enter_id(c);
                return;
            case Seq::ProgramData: return;
        }
    }

private:
    enum class Mode { Read, Busy, EraseWindow, Suspended, Failed };
    enum class Seq { None, U1, U2, ProgramData, E80, E80U1, E80U2 };
    enum class Op { Program, SectorErase, ChipErase };

    void step(bool ok, Seq next) { seq_ = ok ? next : Seq::None; }

    // The unlock cycles and A0h while an erase is suspended: only a program is taken.
    void suspended_sequence(uint32_t c, uint8_t b) {
        switch (seq_) {
            case Seq::None: seq_ = b == kUnlock1 && command_address(c, part_.unlock1) ? Seq::U1 : Seq::None; return;
            case Seq::U1: step(b == kUnlock2 && command_address(c, part_.unlock2), Seq::U2); return;
            case Seq::U2:
                seq_ = b == kProgram && command_address(c, part_.unlock1) ? Seq::ProgramData : Seq::None;
                return;
            default: seq_ = Seq::None; return;
        }
    }

    void enter_id(uint32_t c) {
        if (!id_mode_) log("command", c * cell_bytes(), 0, 0, "enter identification");
        id_mode_ = true;
    }

    // Moves timed states on to where the clock says they are.
    void settle() {
        if (mode_ == Mode::EraseWindow && now() >= window_end_) start_sector_erase();
        if (mode_ == Mode::Busy && now() >= busy_until_) {
            mode_ = failed_ ? Mode::Failed : Mode::Read;
            if (failed_) log("fault", last_offset_, 0, 0, "time limit exceeded (DQ5)");
            if (resume_suspend_ && !failed_) {
                // A program made while an erase was suspended: back to the suspended erase.
                mode_ = Mode::Suspended;
                op_ = Op::SectorErase;
                resume_suspend_ = false;
            } else if (!resume_suspend_) {
                sectors_.clear();
            }
        }
    }

    uint16_t status(uint32_t c, bool dq5) {
        uint8_t s = toggle();
        if (dq5) s |= kDq5;
        if (op_ == Op::Program && mode_ != Mode::EraseWindow) {
            s |= uint8_t(~polled_ & kDq7);
        } else {
            if (mode_ != Mode::EraseWindow) s |= kDq3;  // the window has closed
            if ((part_.flags & kToggleDq2) && erasing(c)) s |= (dq2_ ^= kDq2);
        }
        return s;
    }

    bool erasing(uint32_t c) const {
        int u = unit_of(c * cell_bytes());
        for (int s : sectors_)
            if (s == u) return true;
        return op_ == Op::ChipErase;
    }

    uint16_t id_read(uint32_t c) {
        uint32_t byte_off = width() == 16 ? c * 2 : c;
        if (part_.flags & kIdAt100h) {
            switch (byte_off & 0x1FF) {
                case 0x000: case 0x001: return 0x7F;
                case 0x100: return part_.mfg;
                case 0x101: return part_.dev;
            }
        }
        switch ((byte_off >> (width() == 16 ? 1 : 0)) & 0xFF) {
            case 0: return part_.mfg;
            case 1: return width() == 16 ? part_.dev_word : part_.dev;
            case 2:
                if (part_.flags & kLockStatusAt2) return boot_locked_by_software() ? 0xFF : 0xFE;
                return protected_at(byte_off) ? 0x01 : 0x00;
            case 3:
                if (part_.flags & kIdContinuation3) return 0x7F;
                break;
        }
        return 0x00;
    }

    void program(uint32_t c, uint16_t value) {
        uint32_t off = c * cell_bytes();
        if (protected_at(off)) {
            log("ignored", off, cell_bytes(), 0, "program of a protected sector");
            return;
        }
        begin_operation("program", off);
        bool ok = program_cell(c, value);
        uint64_t t = duration(part_.times.program_ns);
        if (!ok) {
            t = duration(part_.times.program_limit());
            log("fault", off, cell_bytes(), t, "cell reads " + hex(cell(c)) + "h, not " + hex(value) + "h");
        }
        log("program", off, cell_bytes(), t, "");
        busy(Op::Program, t, !ok, off);
        polled_ = uint8_t(value);
    }

    void chip_erase(uint32_t c) {
        bool any = false, ok = true;
        for (const EraseUnit& u : units())
            if (!protected_at(u.offset)) any = true;
        if (!any) {
            log("ignored", 0, size(), kProtectedEraseNs, "chip erase: every sector protected");
            busy(Op::ChipErase, kProtectedEraseNs, false, 0);
            return;
        }
        begin_operation("chip erase", c * cell_bytes());
        for (const EraseUnit& u : units())
            if (!protected_at(u.offset) && !erase_unit(u)) ok = false;
        uint64_t t = duration(ok ? part_.times.chip_erase_ns : part_.times.chip_erase_limit());
        log("erase", 0, size(), t, ok ? "chip" : "chip (fails)");
        busy(Op::ChipErase, t, !ok, 0);
    }

    void start_window(uint32_t c) {
        mode_ = Mode::EraseWindow;
        op_ = Op::SectorErase;
        sectors_.clear();
        add_sector(c);
        window_end_ = now() + kSectorEraseWindowNs;
    }

    void add_sector(uint32_t c) {
        int u = unit_of(c * cell_bytes());
        for (int s : sectors_)
            if (s == u) return;
        sectors_.push_back(u);
    }

    void start_sector_erase() {
        uint64_t start = window_end_;
        bool ok = true;
        int erased = 0;
        for (int s : sectors_) {
            const EraseUnit& u = units()[size_t(s)];
            if (protected_at(u.offset)) {
                log("ignored", u.offset, u.size, 0, "erase of a protected sector");
                continue;
            }
            begin_operation("sector erase", u.offset);
            bool e = erase_unit(u);
            ok = ok && e;
            ++erased;
            log("erase", u.offset, u.size, part_.times.sector_erase_ns, e ? "sector" : "sector (fails)");
        }
        uint64_t t = erased ? duration(ok ? part_.times.sector_erase_ns * uint64_t(erased)
                                          : part_.times.sector_erase_limit() * uint64_t(erased))
                            : kProtectedEraseNs;
        mode_ = Mode::Busy;
        failed_ = !ok;
        busy_until_ = start + t;
        last_offset_ = sectors_.empty() ? 0 : units()[size_t(sectors_[0])].offset;
    }

    void block_erase(uint32_t c) {
        // Block erase: the 4 KB sectors of a block at once; blocks are the size of
        // the top boot block (64 KB; 16 KB on the smallest SST hub).
        const uint32_t kBlock = part_.boot_kb ? part_.boot_kb * 1024u : 0x10000u;
        uint32_t first = (c * cell_bytes()) & ~(kBlock - 1);
        sectors_.clear();
        for (uint32_t off = first; off < first + kBlock && off < size(); off += units()[size_t(unit_of(off))].size)
            sectors_.push_back(unit_of(off));
        op_ = Op::SectorErase;
        bool ok = true, any = false;
        for (int s : sectors_) {
            const EraseUnit& u = units()[size_t(s)];
            if (protected_at(u.offset)) continue;
            if (!any) begin_operation("block erase", first);
            any = true;
            if (!erase_unit(u)) ok = false;
        }
        uint64_t t = any ? duration(ok ? part_.times.sector_erase_ns : part_.times.sector_erase_limit())
                         : kProtectedEraseNs;
        log(any ? "erase" : "ignored", first, kBlock, t, any ? (ok ? "block" : "block (fails)") : "erase of a protected block");
        mode_ = Mode::Busy;
        failed_ = !ok;
        busy_until_ = now() + t;
        last_offset_ = first;
    }

    void busy(Op op, uint64_t t, bool fails, uint32_t off) {
        op_ = op;
        mode_ = Mode::Busy;
        failed_ = fails;
        busy_until_ = now() + t;
        last_offset_ = off;
    }

    Mode mode_ = Mode::Read;
    Seq seq_ = Seq::None;
    Op op_ = Op::Program;
    bool id_mode_ = false;
    bool failed_ = false;
    bool resume_suspend_ = false;  // the running program was started while an erase was suspended
    uint8_t polled_ = 0;
    uint8_t dq2_ = 0;
    uint64_t busy_until_ = 0, window_end_ = 0, remaining_ = 0;
    uint32_t last_offset_ = 0;
    std::vector<int> sectors_;
};

}  // namespace

std::unique_ptr<FlashChip> make_jedec_chip(const ChipPart& part, const ChipConfig& config, Clock& clock) {
    return std::make_unique<JedecChip>(part, config, clock);
}

}  // namespace pcsim

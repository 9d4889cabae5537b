// The status-register state machine.
//
// FFh read array, 90h identification (A0 = 0 manufacturer, 1 device; StrataFlash
// ignores A0), 70h read status, 50h clear status, 40h or 10h then address/data
// program, 20h then D0h at an address in the block erase, B0h suspend and D0h
// resume of an erase. After a program or erase the part reads its status register
// until another command. While the write state machine is busy only 70h and B0h
// are taken; FFh is not. The error bits (SR.5, SR.4, SR.3, SR.1) are set by the
// state machine and cleared only by 50h. 20h followed by anything but D0h is a
// command sequence error (SR.5 and SR.4). VPP low aborts with SR.3; a locked block
// aborts with SR.4 or SR.5 (and SR.1 on parts that have it). Until SR.3 is
// cleared, every program or erase aborts again. A cell or block that will not
// take its data fails at the part's time limit (the datasheet's maximum, or 20
// times the typical figure where none is documented).
//
// Parts that document them also take: 30h then D0h, the erase of the 4 KB sector
// (SST49LF0x0C); programs outside the erasing block while an erase is suspended
// (the erase resumes only once such a program has finished); and StrataFlash's
// Write to Buffer: E8h at the block (reads then show XSR, bit 7 buffer available),
// the count less one, that many address/data cycles inside the range from the
// first, then D0h programs them as one operation. Anything else in the sequence,
// or a count beyond the buffer, is a command sequence error.
#include "sim/flash/chip_intel.h"

#include <cstdio>

#include "sim/board/clock.h"

namespace pcsim {

namespace {

using namespace intel;

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

constexpr uint64_t kSuspendLatencyNs = 20 * 1000;
constexpr uint64_t kAbortNs = 2 * 1000;  // an aborted operation: the state machine only checks and stops

class IntelChip : public FlashChip {
public:
    IntelChip(const ChipPart& part, const ChipConfig& config, Clock& clock) : FlashChip(part, config, clock) {
        // Sharp: after reset every block counts as locked until Protect Set or Reset.
        if (part.flags & kSharpProtect) {
            // The lock bits given by the board are the part's non-volatile bits.
            sharp_bits_ = lock_bits();
            for (size_t i = 0; i < lock_bits().size(); ++i) lock_bits()[i] = true;
        }
    }

protected:
    uint16_t bus_read(uint32_t c) override {
        settle();
        if ((busy_ && !suspended_) || nested_busy_) return uint16_t(sr_ & ~kSrReady);
        switch (mode_) {
            case Mode::Status: case Mode::Setup: return sr_;
            case Mode::Xsr: return kXsrBufferAvailable;
            case Mode::Id: return id_read(c);
            case Mode::Array: break;
        }
        // The block whose erase is suspended holds no valid data.
        if (suspended_ && in_suspended_erase(c * cell_bytes())) return sr_;
        return cell(c);
    }

    void bus_write(uint32_t c, uint16_t value) override {
        settle();
        uint8_t b = uint8_t(value);
        uint32_t off = c * cell_bytes();
        if ((busy_ && !suspended_) || nested_busy_) {
            if (b == kReadStatus) mode_ = Mode::Status;
            else if (b == kSuspend && op_ == Op::Erase && !nested_busy_) suspend(off);
            return;  // the write state machine takes nothing else while busy
        }
        if (setup_ != Setup::None) {
            Setup s = setup_;
            setup_ = Setup::None;
            mode_ = Mode::Status;
            switch (s) {
                case Setup::Program:
                    if (suspended_) return program_in_suspend(c, value);
                    program(c, value);
                    return;
                case Setup::Erase:
                    if (b == kConfirm) erase(off);
                    else sequence_error(off, "erase setup followed by " + hex(b) + "h");
                    return;
                case Setup::SectorErase:
                    if (b == kConfirm) erase_sector(off);
                    else sequence_error(off, "sector erase setup followed by " + hex(b) + "h");
                    return;
                case Setup::BufferCount: return buffer_count(off, b);
                case Setup::BufferData: return buffer_data(c, value);
                case Setup::ProtectSet:
                case Setup::ProtectReset:
                    if (b != kConfirm || (off & kProtectConfirmMask) != kProtectConfirmAddress)
                        return sequence_error(off, "protect command not confirmed at 0FFh");
                    sharp_protect(s == Setup::ProtectSet, off);
                    return;
                case Setup::LockBlock:
                    if (b != kConfirm) return sequence_error(off, "lock block not confirmed");
                    lock_block(off);
                    return;
                case Setup::EraseUnlocked:
                    if (b != kConfirm) return sequence_error(off, "erase all unlocked not confirmed");
                    erase_unlocked(off);
                    return;
                case Setup::TwoByte1:
                    two_byte_first_ = b;
                    two_byte_lane_ = off & 1;
                    setup_ = Setup::TwoByte2;
                    mode_ = Mode::Setup;
                    return;
                case Setup::TwoByte2: two_byte_write(off, b); return;
                case Setup::None: return;
            }
        }
        switch (b) {
            case kReadArray: mode_ = Mode::Array; break;
            case kReadId: mode_ = Mode::Id; log("command", off, 0, 0, "read identifier"); break;
            case kReadStatus: mode_ = Mode::Status; break;
            case kClearStatus: sr_ = kSrReady | (sr_ & (kSrEraseSuspended | kSrProgramSuspended)); break;
            case kProgram: case kProgramAlt: case kEraseSetup:
                if (suspended_ && !(b != kEraseSetup && (part_.flags & kProgramInSuspend))) {
                    log("ignored", off, 1, 0, hex(b) + "h while an erase is suspended");
                    break;
                }
                setup_ = b == kEraseSetup ? Setup::Erase : Setup::Program;
                mode_ = Mode::Setup;
                break;
            case kSectorErase:
                if (!(part_.flags & kSectorErase30) || suspended_) {
                    log("ignored", off, 1, 0, "unknown command " + hex(b) + "h");
                    break;
                }
                setup_ = Setup::SectorErase;
                mode_ = Mode::Setup;
                break;
            case kWriteToBuffer:
                if (!(part_.flags & kWriteBuffer) || suspended_) {
                    log("ignored", off, 1, 0, "unknown command " + hex(b) + "h");
                    break;
                }
                setup_ = Setup::BufferCount;
                mode_ = Mode::Xsr;
                buffer_block_ = unit_of(off);
                break;
            case kResume:
                if (suspended_) resume(off);
                else log("ignored", off, 1, 0, "resume without a suspended erase");
                break;
            default:
                if ((part_.flags & kSharpProtect) && sharp_setup(b)) break;
                // Anything else is an invalid command: the part stays as it is.
                log("ignored", off, 1, 0, "unknown command " + hex(b) + "h");
                break;
        }
    }

private:
    enum class Mode { Array, Status, Id, Setup, Xsr };
    enum class Setup { None, Program, Erase, ProtectSet, ProtectReset, LockBlock, EraseUnlocked, TwoByte1, TwoByte2,
                       SectorErase, BufferCount, BufferData };
    enum class Op { Program, Erase };

    bool sharp_setup(uint8_t b) {
        Setup s = b == kProtectSet ? Setup::ProtectSet : b == kProtectReset ? Setup::ProtectReset
                : b == kLockBlock ? Setup::LockBlock : b == kEraseUnlocked ? Setup::EraseUnlocked
                : b == kTwoByteWrite ? Setup::TwoByte1 : Setup::None;
        if (s == Setup::None) return false;
        setup_ = s;
        mode_ = Mode::Setup;
        return true;
    }

    void settle() {
        if (nested_busy_ && now() >= nested_until_) nested_busy_ = false, sr_ |= kSrReady;
        if (busy_ && !suspended_ && now() >= busy_until_) {
            busy_ = false;
            sr_ |= kSrReady;
            erasing_ = -1;
            erasing_sector_ = -1;
        }
    }

    uint16_t id_read(uint32_t c) {
        uint32_t a = (part_.flags & kIdA0Ignored) && width() == 8 ? c >> 1 : c;
        uint16_t dev = width() == 16 ? part_.dev_word : part_.dev;
        return (a & 1) ? dev : part_.mfg;
    }

    void sequence_error(uint32_t off, const std::string& why) {
        sr_ |= kSrEraseError | kSrProgramError;
        log("fault", off, 0, 0, "command sequence error: " + why);
    }

    // Checks shared by program and erase; false when the operation aborts.
    bool may_alter(uint32_t off, uint8_t error_bit, const char* what) {
        // A VPP-low status must be cleared (50h) before the state machine runs again.
        if (!config_.pins.vpp || (sr_ & kSrVppLow)) {
            sr_ |= kSrVppLow | error_bit;
            log("fault", off, 0, 0, std::string(what) + " aborted: VPP low");
            start_busy(Op::Program, kAbortNs);
            return false;
        }
        if (protected_at(off)) {
            sr_ |= error_bit;
            if (part_.flags & kStatusLockBit) sr_ |= kSrLocked;
            log("fault", off, 0, 0, std::string(what) + " aborted: block locked");
            start_busy(Op::Program, kAbortNs);
            return false;
        }
        return true;
    }

    void program(uint32_t c, uint16_t value) {
        uint32_t off = c * cell_bytes();
        if (!may_alter(off, kSrProgramError, "program")) return;
        begin_operation("program", off);
        bool ok = program_cell(c, value);
        uint64_t t = duration(part_.times.program_ns);
        if (!ok) {
            sr_ |= kSrProgramError;
            t = duration(part_.times.program_limit());
            log("fault", off, cell_bytes(), t, "cell reads " + hex(cell(c)) + "h, not " + hex(value) + "h");
        }
        log("program", off, cell_bytes(), t, "");
        start_busy(Op::Program, t);
    }

    void erase(uint32_t off) {
        if (!may_alter(off, kSrEraseError, "erase")) return;
        int u = unit_of(off);
        const EraseUnit& unit = units()[size_t(u)];
        begin_operation("block erase", unit.offset);
        bool ok = erase_unit(unit);
        uint64_t t = duration(ok ? part_.times.sector_erase_ns : part_.times.sector_erase_limit());
        if (!ok) {
            sr_ |= kSrEraseError;
            log("fault", unit.offset, unit.size, t, "block does not erase");
        }
        log("erase", unit.offset, unit.size, t, "block");
        start_busy(Op::Erase, t);
        erasing_ = u;
        erasing_sector_ = -1;
    }

    // The 4 KB sector around off, inside its block.
    void erase_sector(uint32_t off) {
        if (!may_alter(off, kSrEraseError, "sector erase")) return;
        const EraseUnit sector{off & ~(kSectorBytes - 1), kSectorBytes};
        begin_operation("sector erase", sector.offset);
        bool ok = erase_unit(sector);
        uint64_t t = duration(ok ? part_.times.sector_erase_ns : part_.times.sector_erase_limit());
        if (!ok) {
            sr_ |= kSrEraseError;
            log("fault", sector.offset, sector.size, t, "sector does not erase");
        }
        log("erase", sector.offset, sector.size, t, "sector");
        start_busy(Op::Erase, t);
        erasing_ = unit_of(off);
        erasing_sector_ = int(sector.offset / kSectorBytes);
    }

    // Whether a cell lies in what a suspended erase was erasing.
    bool in_suspended_erase(uint32_t off) const {
        if (erasing_sector_ >= 0) return off / kSectorBytes == uint32_t(erasing_sector_);
        return unit_of(off) == erasing_;
    }

    // A program while an erase is suspended: outside the erase, it runs and the
    // erase stays suspended; inside, it is taken but refused.
    void program_in_suspend(uint32_t c, uint16_t value) {
        uint32_t off = c * cell_bytes();
        if (in_suspended_erase(off)) {
            log("ignored", off, cell_bytes(), 0, "program into the block whose erase is suspended");
            return;
        }
        if (!may_alter_in_suspend(off)) return;
        begin_operation("program", off);
        bool ok = program_cell(c, value);
        uint64_t t = duration(ok ? part_.times.program_ns : part_.times.program_limit());
        if (!ok) {
            sr_ |= kSrProgramError;
            log("fault", off, cell_bytes(), t, "cell reads " + hex(cell(c)) + "h, not " + hex(value) + "h");
        }
        log("program", off, cell_bytes(), t, "during erase suspend");
        nested_busy_ = true;
        nested_until_ = now() + t;
        sr_ &= uint8_t(~kSrReady);
        mode_ = Mode::Status;
    }

    bool may_alter_in_suspend(uint32_t off) {
        if (!config_.pins.vpp || (sr_ & kSrVppLow)) {
            sr_ |= kSrVppLow | kSrProgramError;
            log("fault", off, 0, 0, "program aborted: VPP low");
            return false;
        }
        if (protected_at(off)) {
            sr_ |= kSrProgramError;
            if (part_.flags & kStatusLockBit) sr_ |= kSrLocked;
            log("fault", off, 0, 0, "program aborted: block locked");
            return false;
        }
        return true;
    }

    void buffer_count(uint32_t off, uint8_t count) {
        uint32_t cells_max = kWriteBufferBytes / cell_bytes();
        if (uint32_t(count) + 1 > cells_max || unit_of(off) != buffer_block_) {
            mode_ = Mode::Status;
            return sequence_error(off, "write to buffer count " + hex(count) + "h");
        }
        buffer_left_ = uint32_t(count) + 1;
        buffer_.clear();
        setup_ = Setup::BufferData;
        mode_ = Mode::Setup;
    }

    void buffer_data(uint32_t c, uint16_t value) {
        mode_ = Mode::Setup;
        if (buffer_left_ == 0) {
            // The confirm cycle.
            if (uint8_t(value) != kConfirm) {
                mode_ = Mode::Status;
                return sequence_error(c * cell_bytes(), "write to buffer not confirmed");
            }
            return buffer_program();
        }
        uint32_t first = buffer_.empty() ? c : buffer_.front().first;
        uint32_t count = uint32_t(buffer_.size()) + buffer_left_;
        if (c < first || c >= first + count) {
            mode_ = Mode::Status;
            return sequence_error(c * cell_bytes(), "write to buffer address outside its range");
        }
        buffer_.push_back({c, value});
        --buffer_left_;
        setup_ = Setup::BufferData;
    }

    void buffer_program() {
        mode_ = Mode::Status;
        uint32_t first = buffer_.front().first * cell_bytes();
        if (!may_alter(first, kSrProgramError, "write to buffer")) return;
        begin_operation("buffer program", first);
        bool ok = true;
        for (const auto& cv : buffer_)
            if (!program_cell(cv.first, cv.second)) ok = false;
        uint64_t each = ok ? part_.times.program_ns : part_.times.program_limit();
        uint64_t t = duration(each * buffer_.size());
        if (!ok) {
            sr_ |= kSrProgramError;
            log("fault", first, uint32_t(buffer_.size()) * cell_bytes(), t, "a cell of the buffer does not program");
        }
        log("program", first, uint32_t(buffer_.size()) * cell_bytes(), t, "write buffer");
        start_busy(Op::Program, t);
    }

    void start_busy(Op op, uint64_t t) {
        op_ = op;
        busy_ = true;
        busy_until_ = now() + t;
        sr_ &= uint8_t(~kSrReady);
        mode_ = Mode::Status;
    }

    void suspend(uint32_t off) {
        remaining_ = busy_until_ - now();
        if (remaining_ > kSuspendLatencyNs) remaining_ -= kSuspendLatencyNs;
        suspended_ = true;
        mode_ = Mode::Status;
        sr_ |= kSrReady | kSrEraseSuspended;
        log("command", off, 0, 0, "erase suspend");
    }

    void resume(uint32_t off) {
        // A program started during the suspend must finish first: the state machine
        // is busy with it and takes no resume before (see bus_write).
        sr_ &= uint8_t(~(kSrEraseSuspended | kSrReady));
        suspended_ = false;
        mode_ = Mode::Status;
        busy_until_ = now() + remaining_;
        log("command", off, 0, 0, "erase resume");
    }

    void sharp_protect(bool set, uint32_t off) {
        // Protect Set makes the lock bits count; Protect Reset opens every block.
        for (size_t i = 0; i < lock_bits().size(); ++i) lock_bits()[i] = set && sharp_bits_[i];
        log("command", off, 0, 0, set ? "protect set" : "protect reset");
        start_busy(Op::Program, kAbortNs);
    }

    void lock_block(uint32_t off) {
        if (!may_alter(off, kSrProgramError, "lock block")) return;
        int u = unit_of(off);
        sharp_bits_[size_t(u)] = true;
        lock_bits()[size_t(u)] = true;
        log("command", units()[size_t(u)].offset, units()[size_t(u)].size, 0, "lock block");
        start_busy(Op::Program, duration(part_.times.program_ns));
    }

    void erase_unlocked(uint32_t off) {
        if (!config_.pins.vpp) {
            sr_ |= kSrVppLow | kSrEraseError;
            start_busy(Op::Program, kAbortNs);
            return;
        }
        begin_operation("erase all unlocked blocks", off);
        bool ok = true;
        int n = 0;
        for (const EraseUnit& u : units()) {
            if (protected_at(u.offset)) continue;
            ++n;
            if (!erase_unit(u)) ok = false;
        }
        if (!ok) sr_ |= kSrEraseError;
        uint64_t t = duration(ok ? part_.times.sector_erase_ns * uint64_t(n) : part_.times.sector_erase_limit() * uint64_t(n));
        log("erase", 0, size(), t, "all unlocked blocks");
        start_busy(Op::Erase, t);
    }

    void two_byte_write(uint32_t off, uint8_t second) {
        // The first data cycle's A0 says which byte of the pair it holds.
        uint32_t base = off & ~1u;
        uint8_t lo = two_byte_lane_ ? second : two_byte_first_, hi = two_byte_lane_ ? two_byte_first_ : second;
        if (!may_alter(base, kSrProgramError, "two-byte write")) return;
        begin_operation("two-byte write", base);
        bool ok = program_cell(base, lo) & program_cell(base + 1, hi);
        if (!ok) sr_ |= kSrProgramError;
        uint64_t t = duration(ok ? part_.times.program_ns : part_.times.program_limit());
        log("program", base, 2, t, "");
        start_busy(Op::Program, t);
    }

    Mode mode_ = Mode::Array;
    Setup setup_ = Setup::None;
    Op op_ = Op::Program;
    uint8_t sr_ = kSrReady;
    bool busy_ = false;
    uint64_t busy_until_ = 0, remaining_ = 0;
    int erasing_ = -1, erasing_sector_ = -1;
    bool suspended_ = false;
    bool nested_busy_ = false;  // a program made during an erase suspend is running
    uint64_t nested_until_ = 0;
    int buffer_block_ = -1;
    uint32_t buffer_left_ = 0;
    std::vector<std::pair<uint32_t, uint16_t>> buffer_;
    std::vector<bool> sharp_bits_;
    uint8_t two_byte_first_ = 0;
    uint32_t two_byte_lane_ = 0;
};

}  // namespace

std::unique_ptr<FlashChip> make_intel_chip(const ChipPart& part, const ChipConfig& config, Clock& clock) {
    return std::make_unique<IntelChip>(part, config, clock);
}

}  // namespace pcsim

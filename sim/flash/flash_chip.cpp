// What every flash chip model shares: array, bus width, protection, faults, log.
#include "sim/flash/flash_chip.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "sim/board/clock.h"
#include "sim/board/run_end.h"

namespace pcsim {

namespace {

constexpr uint32_t kFwhLockOffset = 2;       // at block base + 2
constexpr uint8_t kLockWrite = 0x01, kLockDown = 0x02, kLockRead = 0x04;
constexpr size_t kMaxLogEntries = 20000;     // a runaway loop must not eat the host's memory

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

}  // namespace

FlashChip::FlashChip(const ChipPart& part, const ChipConfig& config, Clock& clock)
    : part_(part), config_(config), clock_(clock), size_(part.size()) {
    label_ = config.label.empty() ? part.name : config.label;
    width_ = config.width ? config.width : (part.flags & kWordOnly) ? 16 : 8;
    if (width_ != 8 && width_ != 16) throw std::invalid_argument("width must be 8 or 16");
    if (width_ == 16 && !(part.flags & (kWordOnly | kByteWord)))
        throw std::invalid_argument(std::string(part.name) + " has an 8-bit data bus only");
    if (width_ == 8 && (part.flags & kWordOnly))
        throw std::invalid_argument(std::string(part.name) + " has a 16-bit data bus only");
    units_ = erase_units(part);
    load_contents();
    lock_bits_.assign(units_.size(), false);
    // One lock register per block: the part's lock granule, else the block of the
    // top boot block's size (64 KB; 16 KB on the smallest SST hub).
    lock_block_ = part.lock_kb ? part.lock_kb * 1024u : part.boot_kb ? part.boot_kb * 1024u : 0x10000u;
    if (part.flags & kFwh) fwh_locks_.assign((size_ + lock_block_ - 1) / lock_block_, kLockWrite);
    if (config.locks_given) {
        for (auto& l : fwh_locks_) l = 0;
        for (uint32_t off : config.locked_blocks) {
            if (off >= size_) throw std::invalid_argument("locked block offset " + hex(off) + "h beyond the chip");
            if (part.flags & kFwh) fwh_locks_[off / lock_block_] = kLockWrite;
            else lock_bits_[unit_of(off)] = true;
        }
    }
    boot_lockout_ = config.boot_lockout;
    for (const StuckBits& s : config.faults.stuck_bits)
        if (s.offset >= size_) throw std::invalid_argument("stuck bits at " + hex(s.offset) + "h beyond the chip");
    for (uint32_t off : config.faults.unerasable)
        if (off >= size_) throw std::invalid_argument("unerasable offset " + hex(off) + "h beyond the chip");
}

void FlashChip::load_contents() {
    if (!config_.contents.empty()) {
        array_ = config_.contents;
    } else if (!config_.contents_file.empty()) {
        std::ifstream in(config_.contents_file, std::ios::binary);
        if (!in) throw std::invalid_argument("cannot read " + config_.contents_file);
        array_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        array_.assign(size_, config_.fill);
        return;
    }
    if (array_.size() != size_)
        throw std::invalid_argument("contents of " + std::to_string(array_.size()) + " bytes for a chip of " +
                                    std::to_string(size_) + " bytes");
}

uint64_t FlashChip::now() const { return clock_.now(); }

uint8_t FlashChip::read(uint32_t offset) {
    offset %= size_;
    if (width_ == 8) return uint8_t(bus_read(offset));
    uint16_t w = bus_read(offset / 2);
    return uint8_t(offset & 1 ? w >> 8 : w);
}

bool FlashChip::supply_inhibits(uint32_t offset) {
    // Parts without a VPP pin inhibit writes while their supply is below the
    // write-inhibit level; the VPP-low fault stands for that on them.
    bool five_volt = part_.family == ChipFamily::Jedec || part_.family == ChipFamily::PageWrite ||
                     part_.family == ChipFamily::Sst28sf;
    if (!five_volt || config_.pins.vpp) return false;
    if (inhibited_writes_++ == 0) log("fault", offset, 1, 0, "writes inhibited: supply below the write-inhibit level");
    return true;
}

void FlashChip::write(uint32_t offset, uint8_t value) {
    offset %= size_;
    if (gate_ && !gate_()) {
        if (blocked_writes_++ == 0) log("blocked", offset, 1, 0, "write cycles held back: BIOS write enable is off");
        return;
    }
    if (supply_inhibits(offset)) return;
    if (width_ == 8) return bus_write(offset, value);
    // One byte lane of a 16-bit part: the other lane floats high.
    bus_write(offset / 2, offset & 1 ? uint16_t(value << 8 | 0xFF) : uint16_t(0xFF00 | value));
}

uint16_t FlashChip::read16(uint32_t offset) {
    offset %= size_;
    if (width_ == 8) return MemoryDevice::read16(offset);
    return bus_read(offset / 2);
}

void FlashChip::write16(uint32_t offset, uint16_t value) {
    offset %= size_;
    if (width_ == 8) return MemoryDevice::write16(offset, value);
    if (gate_ && !gate_()) {
        if (blocked_writes_++ == 0) log("blocked", offset, 2, 0, "write cycles held back: BIOS write enable is off");
        return;
    }
    if (supply_inhibits(offset)) return;
    bus_write(offset / 2, value);
}

uint16_t FlashChip::cell(uint32_t c) const {
    if (width_ == 8) return array_[c];
    return uint16_t(array_[2 * c] | array_[2 * c + 1] << 8);
}

void FlashChip::store_cell(uint32_t c, uint16_t value) {
    uint32_t n = cell_bytes();
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t off = c * n + i;
        uint8_t v = uint8_t(value >> (8 * i));
        for (const StuckBits& s : config_.faults.stuck_bits)
            if (s.offset == off) v = s.level ? uint8_t(v | s.mask) : uint8_t(v & ~s.mask);
        array_[off] = v;
    }
}

bool FlashChip::program_cell(uint32_t c, uint16_t value) {
    if (failing_) return false;
    uint16_t want = uint16_t(cell(c) & value);
    store_cell(c, want);
    return cell(c) == (width_ == 8 ? uint16_t(value & 0xFF) : value);
}

bool FlashChip::erase_unit(const EraseUnit& u) {
    if (failing_) return false;
    for (uint32_t off : config_.faults.unerasable)
        if (off >= u.offset && off - u.offset < u.size) return false;
    bool ok = true;
    for (uint32_t off = u.offset; off < u.offset + u.size; off += cell_bytes()) {
        store_cell(off / cell_bytes(), 0xFFFF);
        if (cell(off / cell_bytes()) != (width_ == 8 ? 0xFF : 0xFFFF)) ok = false;
    }
    return ok;
}

int FlashChip::unit_of(uint32_t offset) const {
    for (size_t i = 0; i < units_.size(); ++i)
        if (offset >= units_[i].offset && offset - units_[i].offset < units_[i].size) return int(i);
    return int(units_.size()) - 1;
}

bool FlashChip::command_address(uint32_t c, uint32_t unlock) const {
    // Unlock addresses are kept as byte addresses; a 16-bit part in word mode
    // sees them one address line lower.
    if (width_ == 16) return (c & (part_.cmd_mask >> 1)) == ((unlock >> 1) & (part_.cmd_mask >> 1));
    return (c & part_.cmd_mask) == (unlock & part_.cmd_mask);
}

void FlashChip::begin_operation(const char* what, uint32_t offset) {
    if (config_.faults.power_loss_after && operations_ >= config_.faults.power_loss_after) {
        log("fault", offset, 0, 0, std::string("power lost before ") + what);
        end_run(EndKind::PowerLoss, 0,
                label_ + ": power lost after " + std::to_string(operations_) + " operations (before " + what + " at " +
                    hex(offset) + "h)");
    }
    ++operations_;
    failing_ = failures_ < config_.faults.fail_first;
    if (failing_) {
        ++failures_;
        log("fault", offset, 0, 0, std::string(what) + " fails (injected failure " + std::to_string(failures_) + " of " +
                                       std::to_string(config_.faults.fail_first) + ")");
    }
}

uint64_t FlashChip::duration(uint64_t typical) const {
    uint64_t slow = config_.faults.slow_ms * kMs;
    return typical > slow ? typical : slow;
}

void FlashChip::log(const std::string& kind, uint32_t offset, uint32_t length, uint64_t busy_ns,
                    const std::string& detail) {
    if (!log_.empty()) {
        ChipLogEntry& last = log_.back();
        if (kind == "program" && last.kind == "program" && last.detail == detail && last.offset + last.length == offset) {
            last.length += length;
            last.busy_ns += busy_ns;
            return;
        }
    }
    if (log_.size() == kMaxLogEntries) {
        log_.push_back(ChipLogEntry{now(), "note", 0, 0, 0, "log full: later entries dropped"});
        return;
    }
    if (log_.size() > kMaxLogEntries) return;
    log_.push_back(ChipLogEntry{now(), kind, offset, length, busy_ns, detail});
}

bool FlashChip::in_boot_block(uint32_t offset) const {
    uint32_t boot = part_.boot_kb * 1024u;
    if (!boot) return false;
    if (part_.flags & kBootTop) return offset >= size_ - boot;
    if (part_.flags & kBootBottom) return offset < boot;
    return false;
}

bool FlashChip::protected_at(uint32_t offset) const {
    offset %= size_;
    if (lock_bits_[unit_of(offset)]) return true;
    bool boot = in_boot_block(offset);
    if (boot && boot_lockout_) return true;
    if (boot && (part_.flags & kBootNeedsVhh) && !config_.pins.rp_vhh) return true;
    if (boot && (part_.flags & kBootByWp) && !config_.pins.wp && !config_.pins.rp_vhh) return true;
    if (part_.flags & (kFwh | kTblWp)) {
        // TBL# guards the top boot block, WP# the rest.
        bool top = offset >= size_ - part_.boot_kb * 1024u;
        if (top ? !config_.pins.tbl : !config_.pins.wp) return true;
    }
    if (part_.flags & kFwh) return (fwh_locks_[offset / lock_block_] & kLockWrite) != 0;
    return false;
}

uint8_t FlashChip::register_read(uint32_t offset) {
    offset %= size_;
    if (offset % lock_block_ == kFwhLockOffset) return fwh_locks_[offset / lock_block_];
    return 0x00;  // unused register locations read 00h
}

void FlashChip::register_write(uint32_t offset, uint8_t value) {
    offset %= size_;
    if (gate_ && !gate_()) {
        if (blocked_writes_++ == 0) log("blocked", offset, 1, 0, "register write held back: BIOS write enable is off");
        return;
    }
    if (offset % lock_block_ != kFwhLockOffset) return;
    uint8_t& reg = fwh_locks_[offset / lock_block_];
    if (reg & kLockDown) {
        log("ignored", offset, 1, 0, "lock register " + hex(offset / lock_block_) + " is locked down");
        return;
    }
    // Lock-down, once set, holds until reset.
    reg = uint8_t(value & (kLockWrite | kLockDown | kLockRead));
    log("command", offset, 1, 0, "lock register " + hex(offset / lock_block_) + " = " + hex(reg) + "h");
}

std::unique_ptr<FlashChip> make_chip(const ChipPart& part, const ChipConfig& config, Clock& clock) {
    switch (part.family) {
        case ChipFamily::FirstGen:
        case ChipFamily::Embedded12V: return make_firstgen_chip(part, config, clock);
        case ChipFamily::Jedec: return make_jedec_chip(part, config, clock);
        case ChipFamily::PageWrite: return make_pagewrite_chip(part, config, clock);
        case ChipFamily::Sst28sf: return make_sst28sf_chip(part, config, clock);
        case ChipFamily::IntelStatus: return make_intel_chip(part, config, clock);
    }
    throw std::invalid_argument("unknown chip family");
}

}  // namespace pcsim

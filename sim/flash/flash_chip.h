// A flash chip in a window of the physical address space: what every family
// shares (the array, 8- or 16-bit bus, the simulated clock, protection, faults,
// the chip's log), with each family's command state machine in a file of its own
// (chip_jedec.cpp, chip_intel.cpp, chip_pagewrite.cpp, chip_firstgen.cpp,
// chip_sst28sf.cpp). A chip is configured from a row of pcsim's part table
// (sim/flash/flash_parts.h) and a board entry (sim/flash/flash_config.h), never from the
// software that drives it.
//
// Shared rules: programming only clears bits (page-write parts erase their page
// themselves); a write the part ignores changes nothing; status, toggle and
// polling windows run on the simulated clock, evaluated when the chip is next
// accessed; a write cycle that the chipset's write enable holds back never
// reaches the chip at all.
#pragma once
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/flash/flash_config.h"
#include "sim/flash/flash_parts.h"
#include "sim/cpu/memory.h"

namespace pcsim {

class Clock;

// One line of a chip's log. Consecutive programs of adjacent cells are merged
// into one "program" line (length grows, busy_ns adds up).
struct ChipLogEntry {
    uint64_t time_ns;     // when it happened (operations: when they started)
    std::string kind;     // "command", "program", "erase", "page", "fault", "ignored", "blocked"
    uint32_t offset;      // chip offset
    uint32_t length;      // bytes concerned
    uint64_t busy_ns;     // time the operation keeps the chip busy
    std::string detail;
};

class FlashChip : public MemoryDevice {
public:
    FlashChip(const ChipPart& part, const ChipConfig& config, Clock& clock);
    ~FlashChip() override = default;

    // MemoryDevice: offsets within the board's window; the chip repeats in it.
    uint8_t read(uint32_t offset) override;
    void write(uint32_t offset, uint8_t value) override;
    uint16_t read16(uint32_t offset) override;
    void write16(uint32_t offset, uint16_t value) override;
    uint8_t peek(uint32_t offset) override { return array_[offset % size_]; }
    uint64_t access_ns() const override { return kFlashAccessNs; }

    const ChipPart& part() const { return part_; }
    const ChipConfig& config() const { return config_; }
    const std::string& label() const { return label_; }
    uint32_t size() const { return size_; }
    int width() const { return width_; }
    std::vector<uint8_t>& contents() { return array_; }
    const std::vector<uint8_t>& contents() const { return array_; }
    const std::vector<ChipLogEntry>& log() const { return log_; }
    ChipFaults& faults() { return config_.faults; }
    ChipPins& pins() { return config_.pins; }
    uint32_t operations() const { return operations_; }
    uint64_t blocked_writes() const { return blocked_writes_; }
    // The BIOS write enable of the chipset; unset: every write reaches the chip.
    void set_write_gate(std::function<bool()> gate) { gate_ = std::move(gate); }

    // Firmware-hub register window (4 MB below the array): a lock register per
    // block (lock_block() bytes) at block + 2.
    bool has_registers() const { return (part_.flags & kFwh) != 0; }
    uint8_t register_read(uint32_t offset);
    void register_write(uint32_t offset, uint8_t value);
    uint8_t lock_register(uint32_t block) const { return block < fwh_locks_.size() ? fwh_locks_[block] : 0; }
    uint32_t lock_block() const { return lock_block_; }

    // Whether programming or erasing the byte at this chip offset is refused by
    // the part's protection (lock bits and registers, boot-block lockout, pins).
    bool protected_at(uint32_t offset) const;

    static constexpr uint64_t kFlashAccessNs = 120;

protected:
    // The family's bus side, by cell (byte in 8-bit mode, word in 16-bit mode).
    virtual uint16_t bus_read(uint32_t cell) = 0;
    virtual void bus_write(uint32_t cell, uint16_t value) = 0;

    uint64_t now() const;
    uint32_t cell_bytes() const { return uint32_t(width_ / 8); }
    uint32_t cells() const { return size_ / cell_bytes(); }
    uint16_t cell(uint32_t c) const;
    // ANDs value into the cell (stuck bits hold); true when the cell now reads value.
    bool program_cell(uint32_t c, uint16_t value);
    // Writes value into the cell whatever it held (page-write parts).
    void store_cell(uint32_t c, uint16_t value);
    // Erases the unit to FFh; false when a fault keeps it from erasing.
    bool erase_unit(const EraseUnit& u);
    const std::vector<EraseUnit>& units() const { return units_; }
    int unit_of(uint32_t offset) const;
    // Whether a command cycle's cell address is the documented address `unlock`
    // under the part's decoded-bit mask.
    bool command_address(uint32_t c, uint32_t unlock) const;
    // Counts a program or erase operation; the power fails at the one after
    // faults.power_loss_after (the run ends).
    void begin_operation(const char* what, uint32_t offset);
    // Whether the operation begun last is one that the fail_first fault makes fail.
    bool operation_failing() const { return failing_; }
    // An operation's duration with the slow fault applied.
    uint64_t duration(uint64_t typical) const;
    void log(const std::string& kind, uint32_t offset, uint32_t length, uint64_t busy_ns, const std::string& detail);
    // The value a status read toggles on DQ6 (flips on each call).
    uint8_t toggle() { toggle_ ^= 0x40; return toggle_; }
    bool boot_locked_by_software() const { return boot_lockout_; }
    void set_boot_lockout(bool on) { boot_lockout_ = on; }
    bool in_boot_block(uint32_t offset) const;
    std::vector<bool>& lock_bits() { return lock_bits_; }

    const ChipPart& part_;
    ChipConfig config_;
    Clock& clock_;

private:
    void load_contents();
    bool supply_inhibits(uint32_t offset);
    std::string label_;
    uint32_t size_;
    uint32_t lock_block_;
    int width_;
    std::vector<uint8_t> array_;
    std::vector<EraseUnit> units_;
    std::vector<bool> lock_bits_;  // per erase unit
    std::vector<uint8_t> fwh_locks_;
    std::vector<ChipLogEntry> log_;
    std::function<bool()> gate_;
    uint32_t operations_ = 0, failures_ = 0;
    bool failing_ = false;
    uint64_t blocked_writes_ = 0, inhibited_writes_ = 0;
    uint8_t toggle_ = 0;
    bool boot_lockout_ = false;
};

// Builds the model of the part's family. Throws std::invalid_argument for a
// configuration the part cannot take (width, contents size).
std::unique_ptr<FlashChip> make_chip(const ChipPart& part, const ChipConfig& config, Clock& clock);

// The family models (one file each).
std::unique_ptr<FlashChip> make_jedec_chip(const ChipPart&, const ChipConfig&, Clock&);
std::unique_ptr<FlashChip> make_intel_chip(const ChipPart&, const ChipConfig&, Clock&);
std::unique_ptr<FlashChip> make_pagewrite_chip(const ChipPart&, const ChipConfig&, Clock&);
std::unique_ptr<FlashChip> make_firstgen_chip(const ChipPart&, const ChipConfig&, Clock&);
std::unique_ptr<FlashChip> make_sst28sf_chip(const ChipPart&, const ChipConfig&, Clock&);

// The firmware hub's register window of a chip: its own memory device.
class ChipRegisterWindow : public MemoryDevice {
public:
    explicit ChipRegisterWindow(FlashChip& chip) : chip_(chip) {}
    uint8_t read(uint32_t offset) override { return chip_.register_read(offset); }
    void write(uint32_t offset, uint8_t value) override { chip_.register_write(offset, value); }
    uint8_t peek(uint32_t offset) override {
        offset %= chip_.size();
        return offset % chip_.lock_block() == 2 ? chip_.lock_register(offset / chip_.lock_block()) : 0;
    }
    uint64_t access_ns() const override { return FlashChip::kFlashAccessNs; }

private:
    FlashChip& chip_;
};

}  // namespace pcsim

// The physical memory map of the virtual PC: the first megabyte (640 KB of
// conventional RAM, video memory at A0000h-BFFFFh with text at B8000h, the running
// BIOS at E0000h-FFFFFh), extended memory above it, and windows below 4 GB served
// by memory devices (flash parts). The A20 gate is honoured: while it is closed,
// address bit 20 is forced to 0, so 100000h reads the byte at 0.
#pragma once
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace pcsim {

class Clock;

// A device that serves a window of the physical address space.
class MemoryDevice {
public:
    virtual ~MemoryDevice() = default;
    virtual uint8_t read(uint32_t offset) = 0;
    virtual void write(uint32_t offset, uint8_t value) = 0;
    // A 16-bit bus cycle at an even offset; a 16-bit device (a word-wide flash
    // part) takes it whole, others see two byte cycles, low byte first (a read can
    // change what the next returns, so the order is fixed).
    virtual uint16_t read16(uint32_t offset) {
        const uint8_t low = read(offset);
        const uint8_t high = read(offset + 1);
        return uint16_t(low | high << 8);
    }
    virtual void write16(uint32_t offset, uint16_t value) {
        write(offset, uint8_t(value));
        write(offset + 1, uint8_t(value >> 8));
    }
    // What the device holds at the offset, without a bus cycle (no state changes):
    // for digests and reports.
    virtual uint8_t peek(uint32_t offset) { return read(offset); }
    // Simulated time of one bus access to the device.
    virtual uint64_t access_ns() const { return 0; }
};

// A plain ROM or RAM device, for tests of the device interface.
class SimpleMemoryDevice : public MemoryDevice {
public:
    SimpleMemoryDevice(std::vector<uint8_t> contents, bool writable, uint64_t access_ns = 0)
        : bytes(std::move(contents)), writable_(writable), access_ns_(access_ns) {}
    uint8_t read(uint32_t offset) override { return offset < bytes.size() ? bytes[offset] : 0xFF; }
    void write(uint32_t offset, uint8_t value) override {
        if (writable_ && offset < bytes.size()) bytes[offset] = value;
    }
    uint64_t access_ns() const override { return access_ns_; }
    std::vector<uint8_t> bytes;

private:
    bool writable_;
    uint64_t access_ns_;
};

constexpr uint32_t kConventionalEnd = 0xA0000;
constexpr uint32_t kVideoBase = 0xA0000;
constexpr uint32_t kTextBase = 0xB8000;
constexpr uint32_t kMonoTextBase = 0xB0000;
constexpr uint32_t kBiosBase = 0xE0000;
constexpr uint32_t kMegabyte = 0x100000;

class Memory {
public:
    Memory(Clock& clock, uint32_t conventional_bytes, uint32_t extended_bytes);

    // The first megabyte, host-addressable (the CPU emulator maps it directly).
    uint8_t* low() { return low_.data(); }
    const uint8_t* low() const { return low_.data(); }

    void load_bios(const std::vector<uint8_t>& image);  // ends at FFFFFh
    void map_device(uint32_t base, uint32_t size, std::shared_ptr<MemoryDevice> device, std::string name);

    // Physical bus accesses (A20 applied, devices dispatched, time charged).
    uint8_t read8(uint32_t address);
    void write8(uint32_t address, uint8_t value);
    uint16_t read16(uint32_t address);
    void write16(uint32_t address, uint16_t value);

    bool a20() const { return a20_; }
    void set_a20(bool on) { a20_ = on; }
    uint32_t extended_bytes() const { return uint32_t(ext_.size()); }
    // Extended memory from 1 MB up, host-addressable, for checks after a run.
    const uint8_t* high() const { return ext_.data(); }
    uint32_t conventional_bytes() const { return conventional_; }

    struct Window {
        uint32_t base;
        uint32_t size;
        std::shared_ptr<MemoryDevice> device;
        std::string name;
    };
    const std::vector<Window>& windows() const { return windows_; }

private:
    Window* find_window(uint32_t address);
    Clock& clock_;
    uint32_t conventional_;
    std::vector<uint8_t> low_;
    std::vector<uint8_t> ext_;
    std::vector<Window> windows_;
    bool a20_ = false;
};

}  // namespace pcsim

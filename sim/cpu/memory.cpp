// The physical memory map.
#include "sim/cpu/memory.h"

#include <stdexcept>

#include "sim/board/clock.h"

namespace pcsim {

Memory::Memory(Clock& clock, uint32_t conventional_bytes, uint32_t extended_bytes)
    : clock_(clock), conventional_(conventional_bytes), low_(kMegabyte, 0), ext_(extended_bytes, 0) {
    // Nothing answers between the end of RAM and the BIOS but the video memory.
    for (uint32_t a = 0xC0000; a < kBiosBase; ++a) low_[a] = 0xFF;
}

void Memory::load_bios(const std::vector<uint8_t>& image) {
    if (image.size() > kMegabyte - kBiosBase) throw std::runtime_error("BIOS image larger than 128 KB");
    uint32_t start = kMegabyte - uint32_t(image.size());
    for (size_t i = 0; i < image.size(); ++i) low_[start + i] = image[i];
}

void Memory::map_device(uint32_t base, uint32_t size, std::shared_ptr<MemoryDevice> device, std::string name) {
    if (uint64_t(base) < kMegabyte + ext_.size()) throw std::runtime_error("device window " + name + " overlaps RAM");
    if (uint64_t(base) + size > 0x100000000ull) throw std::runtime_error("device window " + name + " beyond 4 GB");
    for (const auto& w : windows_)
        if (uint64_t(base) < uint64_t(w.base) + w.size && uint64_t(w.base) < uint64_t(base) + size)
            throw std::runtime_error("device window " + name + " overlaps " + w.name);
    windows_.push_back(Window{base, size, std::move(device), std::move(name)});
}

Memory::Window* Memory::find_window(uint32_t address) {
    for (auto& w : windows_)
        if (address >= w.base && address - w.base < w.size) return &w;
    return nullptr;
}

uint8_t Memory::read8(uint32_t address) {
    if (!a20_) address &= ~uint32_t(kMegabyte);
    if (address < kMegabyte) return address < conventional_ || address >= kConventionalEnd ? low_[address] : 0xFF;
    if (address - kMegabyte < ext_.size()) return ext_[address - kMegabyte];
    if (Window* w = find_window(address)) {
        clock_.advance(w->device->access_ns());
        return w->device->read(address - w->base);
    }
    return 0xFF;
}

void Memory::write8(uint32_t address, uint8_t value) {
    if (!a20_) address &= ~uint32_t(kMegabyte);
    if (address < kMegabyte) {
        // RAM below the configured size and the video memory take writes; the
        // BIOS region is ROM.
        if (address < conventional_ || (address >= kVideoBase && address < 0xC0000)) low_[address] = value;
        return;
    }
    if (address - kMegabyte < ext_.size()) {
        ext_[address - kMegabyte] = value;
        return;
    }
    if (Window* w = find_window(address)) {
        clock_.advance(w->device->access_ns());
        w->device->write(address - w->base, value);
    }
}

uint16_t Memory::read16(uint32_t address) {
    uint32_t a = a20_ ? address : address & ~uint32_t(kMegabyte);
    // An aligned word inside a device window is one 16-bit bus cycle.
    if (Window* w = (a & 1) == 0 && a >= kMegabyte + ext_.size() ? find_window(a) : nullptr) {
        clock_.advance(w->device->access_ns());
        return w->device->read16(a - w->base);
    }
    // Two byte cycles, low byte first: a device read can change what the next one
    // returns (a toggle bit), so the order is fixed, not left to the compiler.
    const uint8_t low = read8(address);
    const uint8_t high = read8(address + 1);
    return uint16_t(low | high << 8);
}

void Memory::write16(uint32_t address, uint16_t value) {
    uint32_t a = a20_ ? address : address & ~uint32_t(kMegabyte);
    if (Window* w = (a & 1) == 0 && a >= kMegabyte + ext_.size() ? find_window(a) : nullptr) {
        clock_.advance(w->device->access_ns());
        w->device->write16(a - w->base, value);
        return;
    }
    write8(address, uint8_t(value));
    write8(address + 1, uint8_t(value >> 8));
}

}  // namespace pcsim

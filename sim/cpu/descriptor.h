// Segment descriptors as the processor reads them from a descriptor table: the
// one decoder that the CPU emulator (following a guest's own mode switch) and the
// host build's processor operations (Machine::load_segment) share.
#pragma once
#include <stdint.h>

namespace pcsim {

class Memory;

constexpr uint8_t kDescPresent = 0x80;
constexpr uint8_t kDescCodeOrData = 0x10;   // S bit: 0 = a system descriptor
constexpr uint8_t kDescExecutable = 0x08;
constexpr uint8_t kDescWritable = 0x02;     // data segments
constexpr uint8_t kDescGranularity = 0x80;  // flags byte: limit counts 4 KB pages
constexpr uint16_t kSelectorTableLdt = 0x04;

struct Descriptor {
    uint32_t base = 0;
    uint32_t limit = 0;  // in bytes, granularity applied
    uint8_t access = 0;

    bool present() const { return access & kDescPresent; }
    bool code_or_data() const { return access & kDescCodeOrData; }
    bool code() const { return code_or_data() && (access & kDescExecutable); }
    bool writable_data() const { return code_or_data() && !(access & kDescExecutable) && (access & kDescWritable); }
};

// The eight bytes of a descriptor in the standard x86 layout.
inline Descriptor decode_descriptor(const uint8_t d[8]) {
    Descriptor out;
    out.limit = uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[6] & 0x0F) << 16;
    if (d[6] & kDescGranularity) out.limit = (out.limit << 12) | 0xFFF;
    out.base = uint32_t(d[2]) | uint32_t(d[3]) << 8 | uint32_t(d[4]) << 16 | uint32_t(d[7]) << 24;
    out.access = d[5];
    return out;
}

// Where a selector's descriptor lies in a global descriptor table of the given
// base and limit; false for the null selector, a local-table selector or one past
// the table's limit (each a general-protection fault when loaded).
inline bool descriptor_address(uint32_t table_base, uint16_t table_limit, uint16_t selector, uint32_t* address) {
    if ((selector & ~7u) == 0 || (selector & kSelectorTableLdt) || (selector | 7u) > table_limit) return false;
    *address = table_base + (selector & ~7u);
    return true;
}

}  // namespace pcsim

// Two small things every part of pcsim needs alike: the value a read returns when
// nothing drives the data lines (all ones, for the access width), and the
// upper-case hexadecimal the run record and fault reports show numbers in.
#pragma once
#include <stdint.h>

#include <cstdio>
#include <string>

namespace pcsim {

// All data lines high for a 1-, 2- or 4-byte access.
constexpr uint32_t all_ones(int size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1u; }
static_assert(all_ones(1) == 0xFF && all_ones(2) == 0xFFFF && all_ones(4) == 0xFFFFFFFFu, "bus widths");

// v in upper-case hexadecimal, zero-padded to at least `digits` digits, without a
// suffix (callers add the "h").
inline std::string hex(uint64_t v, int digits) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace pcsim

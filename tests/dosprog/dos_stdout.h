// Standard output for the DOS test programs that link only lib/ and the seam:
// one INT 21h write to handle 1. The text must lie in the data segment.
#pragma once
#include <stdint.h>

#include "target/seam.h"

namespace dosprog {

constexpr char kLineEnd[] = "\r\n";

inline void write_stdout(const char* text, uint16_t length) {
    constexpr uint8_t kDosInterrupt = 0x21;
    constexpr uint8_t kDosWriteHandle = 0x40;
    constexpr uint16_t kStandardOutput = 1;
    Regs r{};
    r.ah = kDosWriteHandle;
    r.bx = kStandardOutput;
    r.cx = length;
    r.ds = cpu_data_segment();
    r.dx = near_offset(text);
    soft_int(kDosInterrupt, r);
}

}  // namespace dosprog

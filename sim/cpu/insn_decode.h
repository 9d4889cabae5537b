// The memory operands of real-mode instructions, decoded with Capstone and kept
// per address, so that the CPU emulator can check every access against the limit
// of the segment register the instruction actually uses (its default segment or
// its override prefix), as the processor does.
#pragma once
#include <stdint.h>

#include <cstddef>
#include <vector>

#include "sim/cpu/cpu_state.h"

namespace pcsim {

// One memory operand: offset = (base + index * scale + disp), cut to 16 bits
// unless the instruction uses 32-bit addressing. Registers are unicorn's ids; 0
// stands for none.
struct MemOperand {
    SegReg segment;
    int base, index;
    uint8_t scale;
    bool address32;
    int32_t displacement;
    uint8_t size;  // bytes accessed
};

struct DecodedInsn {
    static constexpr int kMaxBytes = 16;
    uint8_t bytes[kMaxBytes];
    uint8_t length = 0;  // 0: not decodable (the CPU raises its own fault)
    uint8_t operands = 0;
    MemOperand operand[2];
};

class InsnDecoder {
public:
    InsnDecoder();
    ~InsnDecoder();
    InsnDecoder(const InsnDecoder&) = delete;
    InsnDecoder& operator=(const InsnDecoder&) = delete;

    // The instruction at linear address `pc` (below 1 MB) whose bytes start at
    // `code`, `available` of them readable. Decoded once and reused while the
    // bytes stay the same (code loaded or patched later is decoded again).
    const DecodedInsn& at(uint32_t pc, const uint8_t* code, size_t available);

private:
    void decode(DecodedInsn& out, const uint8_t* code, size_t available);
    size_t handle_ = 0;
    std::vector<uint32_t> slot_of_;  // per address below 1 MB: slot + 1, 0 = none
    std::vector<DecodedInsn> slots_;
};

}  // namespace pcsim

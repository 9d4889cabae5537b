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

// The stack accesses an instruction makes besides its operands, in slots of
// `slot` bytes at SS:SP with SP wrapping at 16 bits: `writes` slots below SP
// (PUSH, CALL, PUSHA, ENTER) or `reads` slots from SP up (POP, RET, IRET, POPA),
// from BP up for LEAVE. Interrupts and exceptions push their frames when they
// are delivered, not here.
struct StackAccess {
    uint8_t writes = 0, reads = 0;
    uint8_t slot = 2;
    bool from_bp = false;
};

struct DecodedInsn {
    static constexpr int kMaxBytes = 16;
    uint8_t bytes[kMaxBytes];
    uint8_t length = 0;  // 0: not decodable (the CPU raises its own fault)
    uint8_t operands = 0;
    MemOperand operand[2];
    StackAccess stack;
    bool writes_cr = false;  // MOV to a control register, LMSW
    // A string instruction with a REP prefix: it accesses nothing while its count
    // (CX, ECX with a 32-bit address size) is 0.
    bool repeated = false;
    bool count32 = false;
    // The CPU emulator's verdict (may one of the accesses pass a limit?) and the
    // limits it was reached under; recomputed when either changes.
    uint32_t verdict_epoch = 0;
    bool may_fault = true;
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
    DecodedInsn& at(uint32_t pc, const uint8_t* code, size_t available);
    // The last decoding made at `pc`, without comparing its bytes: for code that
    // runs as it was when decoded (translated code, which the CPU emulator
    // translates again when its bytes change). Null when none was made.
    const DecodedInsn* last(uint32_t pc) const {
        const uint32_t slot = slot_of_[pc];
        return slot ? &slots_[slot - 1] : nullptr;
    }

private:
    void decode(DecodedInsn& out, const uint8_t* code, size_t available);
    size_t handle_ = 0;
    std::vector<uint32_t> slot_of_;  // per address below 1 MB: slot + 1, 0 = none
    std::vector<DecodedInsn> slots_;
};

}  // namespace pcsim

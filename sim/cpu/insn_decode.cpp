// Memory operands of real-mode instructions, decoded with Capstone.
#include "sim/cpu/insn_decode.h"

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "sim/cpu/memory.h"

namespace pcsim {

namespace {

int uc_register(x86_reg r) {
    switch (r) {
        case X86_REG_AX: return UC_X86_REG_AX;
        case X86_REG_BX: return UC_X86_REG_BX;
        case X86_REG_CX: return UC_X86_REG_CX;
        case X86_REG_DX: return UC_X86_REG_DX;
        case X86_REG_SI: return UC_X86_REG_SI;
        case X86_REG_DI: return UC_X86_REG_DI;
        case X86_REG_BP: return UC_X86_REG_BP;
        case X86_REG_SP: return UC_X86_REG_SP;
        case X86_REG_EAX: return UC_X86_REG_EAX;
        case X86_REG_EBX: return UC_X86_REG_EBX;
        case X86_REG_ECX: return UC_X86_REG_ECX;
        case X86_REG_EDX: return UC_X86_REG_EDX;
        case X86_REG_ESI: return UC_X86_REG_ESI;
        case X86_REG_EDI: return UC_X86_REG_EDI;
        case X86_REG_EBP: return UC_X86_REG_EBP;
        case X86_REG_ESP: return UC_X86_REG_ESP;
        default: return 0;
    }
}

bool stack_based(x86_reg r) { return r == X86_REG_BP || r == X86_REG_EBP || r == X86_REG_SP || r == X86_REG_ESP; }

SegReg segment_of(x86_reg explicit_segment, x86_reg base) {
    switch (explicit_segment) {
        case X86_REG_ES: return SEG_ES;
        case X86_REG_CS: return SEG_CS;
        case X86_REG_SS: return SEG_SS;
        case X86_REG_DS: return SEG_DS;
        case X86_REG_FS: return SEG_FS;
        case X86_REG_GS: return SEG_GS;
        default: return stack_based(base) ? SEG_SS : SEG_DS;
    }
}

// Instructions whose memory operand is an address, not an access.
bool no_access(unsigned id) {
    switch (id) {
        case X86_INS_LEA: case X86_INS_NOP: case X86_INS_PREFETCH: case X86_INS_PREFETCHW:
        case X86_INS_PREFETCHNTA: case X86_INS_PREFETCHT0: case X86_INS_PREFETCHT1: case X86_INS_PREFETCHT2:
        case X86_INS_INVLPG:
            return true;
        default:
            return false;
    }
}

// A far pointer load reads the offset and then the segment word.
bool far_pointer_load(unsigned id) {
    switch (id) {
        case X86_INS_LDS: case X86_INS_LES: case X86_INS_LFS: case X86_INS_LGS: case X86_INS_LSS:
            return true;
        default:
            return false;
    }
}

csh handle(size_t h) { return static_cast<csh>(h); }

}  // namespace

InsnDecoder::InsnDecoder() : slot_of_(kMegabyte, 0) {
    csh h = 0;
    if (cs_open(CS_ARCH_X86, CS_MODE_16, &h) != CS_ERR_OK) throw std::runtime_error("Capstone: cannot open an x86 decoder");
    cs_option(h, CS_OPT_DETAIL, CS_OPT_ON);
    handle_ = static_cast<size_t>(h);
}

InsnDecoder::~InsnDecoder() {
    csh h = handle(handle_);
    cs_close(&h);
}

const DecodedInsn& InsnDecoder::at(uint32_t pc, const uint8_t* code, size_t available) {
    uint32_t& slot = slot_of_[pc];
    if (slot) {
        DecodedInsn& d = slots_[slot - 1];
        // Compared with its bytes every time: guest code may patch itself.
        if (!(d.length && d.length <= available && std::memcmp(d.bytes, code, d.length) == 0)) decode(d, code, available);
        return d;
    }
    slots_.emplace_back();
    slot = uint32_t(slots_.size());
    decode(slots_.back(), code, available);
    return slots_.back();
}

void InsnDecoder::decode(DecodedInsn& out, const uint8_t* code, size_t available) {
    out = DecodedInsn{};
    const size_t n = std::min<size_t>(available, DecodedInsn::kMaxBytes);
    cs_insn* insn = nullptr;
    if (cs_disasm(handle(handle_), code, n, 0, 1, &insn) != 1) return;
    out.length = uint8_t(insn->size);
    std::memcpy(out.bytes, code, out.length);
    const cs_x86& x = insn->detail->x86;
    if (!no_access(insn->id)) {
        for (int i = 0; i < x.op_count && out.operands < 2; ++i) {
            const cs_x86_op& op = x.operands[i];
            if (op.type != X86_OP_MEM) continue;
            MemOperand& m = out.operand[out.operands++];
            m.segment = segment_of(op.mem.segment, op.mem.base);
            m.base = uc_register(op.mem.base);
            m.index = uc_register(op.mem.index);
            m.scale = uint8_t(op.mem.scale);
            m.address32 = x.addr_size == 4;
            m.displacement = int32_t(op.mem.disp);
            m.size = uint8_t(far_pointer_load(insn->id) ? op.size + 2 : op.size);
            if (m.size == 0) m.size = 1;
        }
    }
    cs_free(insn, 1);
}

}  // namespace pcsim

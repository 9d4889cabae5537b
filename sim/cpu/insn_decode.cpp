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

x86_reg segment_prefix(uint8_t prefix) {
    switch (prefix) {
        case X86_PREFIX_CS: return X86_REG_CS;
        case X86_PREFIX_SS: return X86_REG_SS;
        case X86_PREFIX_DS: return X86_REG_DS;
        case X86_PREFIX_ES: return X86_REG_ES;
        case X86_PREFIX_FS: return X86_REG_FS;
        case X86_PREFIX_GS: return X86_REG_GS;
        default: return X86_REG_INVALID;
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

bool string_instruction(unsigned id) {
    switch (id) {
        case X86_INS_MOVSB: case X86_INS_MOVSW: case X86_INS_MOVSD: case X86_INS_CMPSB: case X86_INS_CMPSW:
        case X86_INS_CMPSD: case X86_INS_SCASB: case X86_INS_SCASW: case X86_INS_SCASD: case X86_INS_LODSB:
        case X86_INS_LODSW: case X86_INS_LODSD: case X86_INS_STOSB: case X86_INS_STOSW: case X86_INS_STOSD:
        case X86_INS_INSB: case X86_INS_INSW: case X86_INS_INSD: case X86_INS_OUTSB: case X86_INS_OUTSW:
        case X86_INS_OUTSD:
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

// The implicit stack accesses of instruction `id` whose operand size is `slot`.
StackAccess stack_access(unsigned id, uint8_t slot, const cs_x86& x) {
    StackAccess a;
    a.slot = slot;
    switch (id) {
        case X86_INS_PUSH: case X86_INS_PUSHF: case X86_INS_PUSHFD: case X86_INS_CALL:
            a.writes = 1;
            break;
        case X86_INS_LCALL:
            a.writes = 2;
            break;
        case X86_INS_PUSHAW: case X86_INS_PUSHAL:
            a.writes = 8;
            break;
        case X86_INS_ENTER: {
            // The frame pointer, and with nesting level n the n - 1 outer frame
            // pointers copied and the new one.
            const uint8_t level = x.op_count > 1 ? uint8_t(x.operands[1].imm & 31) : 0;
            a.writes = uint8_t(1 + level);
            break;
        }
        case X86_INS_POP: case X86_INS_POPF: case X86_INS_POPFD: case X86_INS_RET:
            a.reads = 1;
            break;
        case X86_INS_RETF:
            a.reads = 2;
            break;
        case X86_INS_IRET: case X86_INS_IRETD:
            a.reads = 3;
            break;
        case X86_INS_POPAW: case X86_INS_POPAL:
            a.reads = 8;
            break;
        case X86_INS_LEAVE:
            a.reads = 1;
            a.from_bp = true;
            break;
        default:
            break;
    }
    return a;
}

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

DecodedInsn& InsnDecoder::at(uint32_t pc, const uint8_t* code, size_t available) {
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
    const bool operand32 = x.prefix[2] == X86_PREFIX_OPSIZE;  // in 16-bit code
    out.stack = stack_access(insn->id, operand32 ? 4 : 2, x);
    out.repeated = string_instruction(insn->id) && (x.prefix[0] == X86_PREFIX_REP || x.prefix[0] == X86_PREFIX_REPNE);
    out.count32 = x.addr_size == 4;
    out.writes_cr = insn->id == X86_INS_LMSW ||
                    (insn->id == X86_INS_MOV && x.op_count > 0 && x.operands[0].type == X86_OP_REG &&
                     x.operands[0].reg >= X86_REG_CR0 && x.operands[0].reg <= X86_REG_CR15);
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
    if (insn->id == X86_INS_XLATB) {
        // XLAT reads the byte at [BX + AL] (EBX with a 32-bit address size),
        // through DS unless a prefix names another segment.
        MemOperand& m = out.operand[0];
        out.operands = 1;
        m.segment = segment_of(segment_prefix(x.prefix[1]), X86_REG_INVALID);
        m.address32 = x.addr_size == 4;
        m.base = m.address32 ? UC_X86_REG_EBX : UC_X86_REG_BX;
        m.index = UC_X86_REG_AL;
        m.scale = 1;
        m.displacement = 0;
        m.size = 1;
    }
    cs_free(insn, 1);
}

}  // namespace pcsim

// The CPU emulator on unicorn (x86, 16-bit mode), the build's own (cmake/unicorn.cmake).
//
// Memory: the first megabyte is the Memory's own host array, mapped directly, so
// ordinary code and data run at full speed; conventional and video RAM
// (0-BFFFFh) are writable, the absent range and the BIOS (C0000h-FFFFFh) are
// mapped read/execute only. unicorn lets a write-protected store through
// once its hook has been told (returning false instead stops the run at the
// instruction, which cannot be skipped without decoding it), so the hook keeps
// the old bytes and the next block puts them back: a write into ROM is visible
// only until the end of the block that made it. Everything from 100000h up —
// the A20 wrap area, extended memory, flash windows, holes — goes through MMIO
// callbacks to Memory::read8/write8, which apply A20, charge device time and read
// FFh from holes. Memory::read8 answers FFh between the configured conventional
// size and A0000h; the direct map shows the array there instead (zeros).
//
// Limit checks cost only where they can fire: unicorn asks, as it translates each
// instruction, whether the instruction hook is to run before it (wants_hook), and
// only instructions whose accesses can pass a segment limit under the limits in
// force get it; the rest run as plain translated code. Block hooks charge time and
// come back to the devices and the interrupt controller only when something is
// due (on_block).
//
// Host writes into the first megabyte (program loading, DOS reads, procedures
// copied by the host build) bypass unicorn, so translated code is discarded at
// the start of every run and after every service called from emulated code.
//
// Exceptions (RunEndSignal from services and devices, errors) never unwind
// through unicorn's C frames: every hook catches, remembers the exception, stops
// the emulation and returns; the run loop rethrows after uc_emu_start returns.
// Instructions left in the block after the stop still execute, but their port,
// device and service accesses are ignored.
#include "sim/cpu/emulator.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "sim/board/bus_text.h"
#include "sim/board/clock.h"
#include "sim/cpu/cpu_state.h"
#include "sim/cpu/descriptor.h"
#include "sim/board/devices.h"
#include "sim/dos/dos.h"
#include "sim/cpu/insn_decode.h"
#include "sim/board/machine.h"
#include "sim/cpu/memory.h"
#include "sim/board/ports.h"

namespace pcsim {

namespace {

constexpr uint32_t kRomBase = 0xC0000;  // absent option-ROM space, then the BIOS
constexpr uint32_t kPageSize = 0x1000;

void check(uc_err e, const char* what) {
    if (e != UC_ERR_OK) throw std::runtime_error(std::string("CPU emulator: ") + what + ": " + uc_strerror(e));
}
constexpr uint32_t kStubCount = 256;
constexpr uint64_t kAddressSpaceEnd = 0x100000000ull;

// Time is gathered per block and handed to the clock at every device access and
// at least every microsecond of guest time, so the time limit cuts promptly.
constexpr uint64_t kTimeFlushNs = 1 * kUs;

// Restarts of uc_emu_start within one run (after ICEBP or INT 6, which unicorn
// reports as invalid opcodes). Each costs guest time, so the time limit ends a
// program that loops on them; the bound only guards against a stuck emulator.
constexpr int kMaxRestarts = 1 << 20;

// A nested run (a service calling back into emulated code) more than this deep is
// a runaway recursion in the guest or the services.
constexpr int kMaxDepth = 32;

constexpr uint32_t FLAG_PF = 0x0004, FLAG_AF = 0x0010, FLAG_SF = 0x0080, FLAG_TF = 0x0100,
                   FLAG_OF = 0x0800, FLAG_RESERVED = 0x0002;
// The flags a service returns; IF, TF, DF and the system flags stay as the caller
// pushed them.
constexpr uint32_t kResultFlags = FLAG_CF | FLAG_PF | FLAG_AF | FLAG_ZF | FLAG_SF | FLAG_OF;

constexpr uint8_t kOpHlt = 0xF4, kOpIcebp = 0xF1, kOpInt = 0xCD, kOpTwoByte = 0x0F, kOpMovCr = 0x22;
constexpr uint8_t kVectorDebug = 1, kVectorInvalidOpcode = 6, kVectorTimer = 0x08, kVectorDiskette = 0x13;
// Real-mode limit violations: #SS for the stack segment, #GP for the others.
constexpr uint8_t kVectorStackFault = 12, kVectorGeneralProtection = 13, kVectorDoubleFault = 8;
constexpr int kFaultBytes = 8;  // instruction bytes shown in a fault report

constexpr uint32_t kCr0Pe = 1;

const char* const kSegNames[SEG_COUNT] = {"ES", "CS", "SS", "DS", "FS", "GS"};
const int kUcSeg[SEG_COUNT] = {UC_X86_REG_ES, UC_X86_REG_CS, UC_X86_REG_SS,
                               UC_X86_REG_DS, UC_X86_REG_FS, UC_X86_REG_GS};
// The data segment registers, whose limits stay in force in real mode after a
// protected-mode round trip, and all six, which real-mode accesses may use.
constexpr SegReg kDataSegs[] = {SEG_DS, SEG_ES, SEG_FS, SEG_GS, SEG_SS};
constexpr SegReg kReachSegs[] = {SEG_DS, SEG_ES, SEG_FS, SEG_GS, SEG_SS, SEG_CS};

}  // namespace

struct Emulator::Impl {
    Machine& m;
    uc_engine* uc = nullptr;
    uint8_t* low;

    // Guest time not yet handed to the clock, and how much of it a block may add
    // before on_block has work to do (a time flush, a look at the interrupt
    // controller); 0 while something else needs looking at every block. Every
    // hook that reaches a device or the clock sets it to 0 (flush_time).
    uint64_t pending_ns = 0;
    uint64_t pending_deadline = 0;
    uint64_t blocks = 0;
    // Linear end of the previous block and start of the current one: a MOV to CR0
    // ends its block, so its bytes end the previous block.
    uint64_t prev_end = 0;
    uint64_t block_start = 0;
    bool pe = false;  // CR0.PE as last seen
    // The largest tracked data-segment limit: an access up to it is within reach of
    // any segment base (at most FFFF0h), without reading the selectors.
    uint32_t max_limit = 0xFFFF;

    std::function<void(uint32_t)> block_observer;
    std::exception_ptr pending_exception;
    bool stopping = false;
    int depth = 0;
    std::vector<uc_context*> contexts;  // one per nesting level

    struct RomByte {
        uint32_t address;
        uint8_t value;
    };
    std::vector<RomByte> rom_restore;

    InsnDecoder decoder;
    // Which instructions get the limit check (on_insn) is decided as each one is
    // translated (wants_check), against the segment limits in force then; a new
    // set of limits starts a new epoch and discards the translations.
    uint32_t verdict_epoch = 1;
    uint32_t verdict_limits[SEG_COUNT] = {};
    // Set when a block started under limits its translation did not know: the
    // emulator stops before the block's first instruction and translates it again.
    bool retranslate_stop = false;
    // A limit violation waiting for its access to stop the emulator.
    bool fault_pending = false;
    uint32_t fault_page = 0;
    uint8_t fault_vector = 0;
    uint16_t fault_ip = 0;
    // The last contributory exception and where it was raised.
    uint8_t last_fault_vector = 0xFF;
    uint32_t last_fault_at = 0xFFFFFFFF;

    // The interrupt controller, and when it next needs looking at (per block).
    Pic& pic;
    const uint64_t& pic_attention;
    const KeyboardController& kbc;
    // A hardware interrupt waiting for the emulator to stop: the block whose hook
    // asked, and the first instruction whose hook ran after it.
    static constexpr uint32_t kNoInsn = 0xFFFFFFFF;
    bool irq_stop = false;
    uint32_t irq_block = 0, irq_insn = kNoInsn;

    explicit Impl(Machine& machine)
        : m(machine),
          low(machine.memory().low()),
          pic(machine.devices().pic),
          pic_attention(machine.devices().pic.attention_ns()),
          kbc(machine.devices().kbc) {}

    ~Impl() {
        for (uc_context* c : contexts) uc_context_free(c);
        if (uc) uc_close(uc);
    }

    // ---- registers --------------------------------------------------------
    uint32_t reg32(int id) {
        uint64_t v = 0;  // unicorn stores 16 or 32 bits of it, by register
        uc_reg_read(uc, id, &v);
        return uint32_t(v);
    }
    uint16_t reg16(int id) { return uint16_t(reg32(id)); }
    // A general register (the ones the decoder names) read straight from the
    // emulator's register file: the instruction hook reads them on every call.
    const uint64_t* regs = nullptr;
    uint32_t gpr(int id) const {
        switch (id) {
            case UC_X86_REG_AL: return uint8_t(regs[0]);
            case UC_X86_REG_AX: return uint16_t(regs[0]);
            case UC_X86_REG_CX: return uint16_t(regs[1]);
            case UC_X86_REG_DX: return uint16_t(regs[2]);
            case UC_X86_REG_BX: return uint16_t(regs[3]);
            case UC_X86_REG_SP: return uint16_t(regs[4]);
            case UC_X86_REG_BP: return uint16_t(regs[5]);
            case UC_X86_REG_SI: return uint16_t(regs[6]);
            case UC_X86_REG_DI: return uint16_t(regs[7]);
            case UC_X86_REG_EAX: return uint32_t(regs[0]);
            case UC_X86_REG_ECX: return uint32_t(regs[1]);
            case UC_X86_REG_EDX: return uint32_t(regs[2]);
            case UC_X86_REG_EBX: return uint32_t(regs[3]);
            case UC_X86_REG_ESP: return uint32_t(regs[4]);
            case UC_X86_REG_EBP: return uint32_t(regs[5]);
            case UC_X86_REG_ESI: return uint32_t(regs[6]);
            case UC_X86_REG_EDI: return uint32_t(regs[7]);
            default: return 0;
        }
    }
    void set_reg(int id, uint64_t value) {
        // Segment registers and the 16-bit registers take 16 bits, the rest 32.
        uc_err e = uc_reg_write(uc, id, &value);
        if (e != UC_ERR_OK) throw std::runtime_error(std::string("CPU emulator: register write: ") + uc_strerror(e));
    }

    uint32_t linear(uint16_t segment, uint32_t offset) const { return segment * 16u + offset; }
    uint32_t pc() { return linear(reg16(UC_X86_REG_CS), reg16(UC_X86_REG_IP)); }

    Regs read_regs() {
        Regs r{};
        r.eax = reg32(UC_X86_REG_EAX);
        r.ebx = reg32(UC_X86_REG_EBX);
        r.ecx = reg32(UC_X86_REG_ECX);
        r.edx = reg32(UC_X86_REG_EDX);
        r.esi = reg32(UC_X86_REG_ESI);
        r.edi = reg32(UC_X86_REG_EDI);
        r.ebp = reg32(UC_X86_REG_EBP);
        r.ds = reg16(UC_X86_REG_DS);
        r.es = reg16(UC_X86_REG_ES);
        r.eflags = reg32(UC_X86_REG_EFLAGS);
        return r;
    }

    void write_regs(const Regs& r) {
        set_reg(UC_X86_REG_EAX, r.eax);
        set_reg(UC_X86_REG_EBX, r.ebx);
        set_reg(UC_X86_REG_ECX, r.ecx);
        set_reg(UC_X86_REG_EDX, r.edx);
        set_reg(UC_X86_REG_ESI, r.esi);
        set_reg(UC_X86_REG_EDI, r.edi);
        set_reg(UC_X86_REG_EBP, r.ebp);
        set_reg(UC_X86_REG_DS, r.ds);
        set_reg(UC_X86_REG_ES, r.es);
    }

    // ---- the guest stack (through the bus: A20 and ROM rules apply) -------------
    void push16(uint16_t value) {
        uint16_t ss = reg16(UC_X86_REG_SS);
        uint16_t sp = uint16_t(reg16(UC_X86_REG_SP) - 2);
        m.memory().write16(linear(ss, sp), value);
        set_reg(UC_X86_REG_ESP, sp);
    }
    uint32_t stack_address(uint16_t offset) {
        return linear(reg16(UC_X86_REG_SS), uint16_t(reg16(UC_X86_REG_SP) + offset));
    }

    std::string code_bytes(uint32_t address) {
        std::string s;
        for (int i = 0; i < kFaultBytes; ++i) {
            if (i) s += ' ';
            s += hex(m.memory().read8(address + i), 2);
        }
        return s;
    }
    std::string where() {
        uint16_t cs = reg16(UC_X86_REG_CS), ip = reg16(UC_X86_REG_IP);
        return "at " + hex(cs, 4) + ":" + hex(ip, 4) + "h (bytes " + code_bytes(linear(cs, ip)) + ")";
    }

    // ---- time -------------------------------------------------------------
    void flush_time() {
        if (pending_ns == 0) return;
        uint64_t ns = pending_ns;
        pending_ns = 0;
        pending_deadline = 0;
        m.clock().advance(ns);
    }

    // ---- hooks: every one catches, stops and returns ----------------------
    void stop_with(std::exception_ptr e) {
        if (!pending_exception) pending_exception = e;
        stopping = true;
        uc_emu_stop(uc);
    }

    template <typename F>
    void guarded(F&& body) {
        try {
            body();
        } catch (...) {
            stop_with(std::current_exception());
        }
    }

    // At the start of every translation block: its time, and when due, the work
    // of block boundaries (on_block_work).
    void on_block(uint64_t address, uint32_t size) {
        pending_ns += kBlockNs + size * kCodeByteNs;
        ++blocks;
        const uint64_t end = prev_end;
        prev_end = address + size;
        block_start = address;
        if (pending_ns < pending_deadline) return;
        on_block_work(address, size, end);
    }

    void on_block_work(uint64_t address, uint32_t size, uint64_t prev_end) {
        pending_deadline = 0;
        if (block_observer) block_observer(uint32_t(address));
        const bool after_mov_cr = prev_end >= 3 && prev_end <= kMegabyte && low[prev_end - 3] == kOpTwoByte &&
                                  low[prev_end - 2] == kOpMovCr;
        if (after_mov_cr)
            guarded([&] {
                // Leaving protected mode may bring other limits into force than
                // this block was translated under: it is translated again.
                if (sync_cr0() && !stopping) {
                    retranslate_stop = true;
                    uc_emu_stop(uc);
                }
            });
        if (retranslate_stop) {
            // Runs again, and is counted then.
            pending_ns -= kBlockNs + size * kCodeByteNs;
            --blocks;
            return;
        }
        if (!rom_restore.empty()) restore_rom();
        if (kbc.input_pending() && !stopping) guarded([&] {
            flush_time();
            m.settle_devices();
        });
        if (pending_ns >= kTimeFlushNs && !stopping) guarded([&] { flush_time(); });
        if (m.clock().now() + pending_ns >= pic_attention && !stopping && !irq_stop) guarded([&] { check_irq(address); });
        rearm();
    }

    // How much time the next blocks may add before on_block_work is due again.
    void rearm() {
        pending_deadline = 0;
        if (block_observer || !rom_restore.empty() || kbc.input_pending() || stopping || irq_stop) return;
        const uint64_t due = m.clock().now() + pending_ns;
        if (due >= pic_attention) return;
        pending_deadline = std::min<uint64_t>(kTimeFlushNs, pending_ns + (pic_attention - due));
    }

    // ---- hardware interrupts ---------------------------------------------------
    // Only the outermost run takes them: deeper runs are guest code called back
    // by a service still in progress (a DOS call running INT 24h, the BIOS's
    // INT 08h running a program's INT 1Ch), which a PC's BIOS and DOS run with
    // the timer's level in service or interrupts shut; taking one there would
    // re-enter a service midway.
    bool irq_allowed() {
        return depth == 1 && !pe && (reg32(UC_X86_REG_EFLAGS) & FLAG_IF) != 0 && pic.pending_vector() >= 0;
    }

    // At the start of a block, before any of its instructions: an interrupt the
    // processor takes now goes through the vector table as a hardware interrupt
    // does (FLAGS, CS, IP pushed, IF and TF cleared). unicorn leaves the block
    // when a hook writes EIP and goes on at the handler.
    void check_irq(uint64_t block_address) {
        flush_time();
        pic.catch_up(m.clock().now());
        if (pic.pending_vector() < 0 || !irq_allowed()) return;
        irq_stop = true;
        irq_block = uint32_t(block_address);
        irq_insn = kNoInsn;
        uc_emu_stop(uc);
    }

    // Where the processor stopped for it. unicorn takes a stop request made in a
    // block hook before the block's first instruction, and one made before an
    // instruction hook that runs next before that instruction; EIP is set here
    // from the block's start, or from the instruction whose hook ran (unicorn's
    // own EIP was stale there in earlier releases).
    void resync_ip() {
        const uint32_t base = reg16(UC_X86_REG_CS) * 16u;
        const uint32_t at = irq_insn != kNoInsn ? irq_insn : irq_block;
        set_reg(UC_X86_REG_EIP, uint16_t(at - base));
    }

    // Between two instructions, with EIP as unicorn left it after a HLT.
    bool take_irq() {
        pic.catch_up(m.clock().now());
        if (!irq_allowed()) return false;
        deliver(pic.acknowledge(), reg16(UC_X86_REG_IP));
        return true;
    }

    // HLT with IF set: the processor sleeps until an interrupt it can take
    // arrives; simulated time passes to the timer's next tick.
    bool wait_for_irq() {
        if (depth != 1 || pe || !(reg32(UC_X86_REG_EFLAGS) & FLAG_IF)) return false;
        pic.catch_up(m.clock().now());
        if (pic.pending_vector() < 0) {
            if (!pic.timer_can_interrupt()) return false;
            m.clock().advance(pic.next_tick_ns() - m.clock().now());
        }
        return take_irq();
    }

    // Before every instruction in the first megabyte: each memory operand's offset
    // against the limit of the segment register the instruction uses. Beyond it
    // a real-mode processor raises exception 13 (12 for SS) with CS:IP at the
    // instruction, which is delivered here through the vector table before the
    // instruction runs.
    //
    // Only instructions whose accesses can pass a limit get this hook
    // (wants_check); the rest run at full speed.
    void on_insn(uint64_t address) {
        if (irq_stop && irq_insn == kNoInsn) irq_insn = uint32_t(address);
        if (stopping) return;
        const uint32_t pc = uint32_t(address);
        // Decoded when it was translated (wants_hook), from the same bytes.
        const DecodedInsn* last = decoder.last(pc);
        const DecodedInsn& d = last ? *last : decoder.at(pc, low + pc, kMegabyte - pc);
        // A mode switch: the next block looks at CR0 (on_block_work).
        if (d.writes_cr) pending_deadline = 0;
        if (pe) return;
        if (check_operands(pc, d)) return;
        if (d.stack.writes || d.stack.reads) check_stack(pc, d.stack);
    }

    // Asked by the CPU emulator as it translates the instruction at `address`:
    // whether it needs on_insn, under the limits in force now. The stubs always
    // have their hook (on_stub).
    bool wants_hook(uint64_t address) {
        if (address >= kStubBase && address < kStubBase + kStubCount) return true;
        if (address >= kMegabyte) return false;
        const uint32_t pc = uint32_t(address);
        DecodedInsn& d = decoder.at(pc, low + pc, kMegabyte - pc);
        if (d.verdict_epoch != verdict_epoch) {
            d.verdict_epoch = verdict_epoch;
            d.may_fault = may_fault(d);
        }
        return d.may_fault || d.writes_cr;
    }

    // Whether an access of the instruction can pass its segment's limit. A 16-bit
    // offset reaches FFFFh at most, so it passes a 64 KB limit only with the bytes
    // after it (a word or a dword), and an offset that is a constant passes or
    // not whatever the registers hold. A 32-bit offset can pass anything but a
    // 4 GB limit. The stack's slots wrap at 16 bits like any other offset.
    bool may_fault(const DecodedInsn& d) const {
        if (d.length == 0) return false;  // not decodable: the CPU raises its own fault
        const CpuState& cpu = m.cpu();
        for (int i = 0; i < d.operands; ++i) {
            const MemOperand& op = d.operand[i];
            const uint64_t limit = cpu.seg[op.segment].limit;
            if (limit == 0xFFFFFFFFu) continue;
            if (op.address32) return true;
            const uint64_t reach = (op.base || op.index) ? 0xFFFFu : uint16_t(op.displacement);
            if (reach + op.size - 1 > limit) return true;
        }
        const StackAccess& a = d.stack;
        return (a.writes || a.reads) && 0xFFFFu + a.slot - 1 > uint64_t(cpu.seg[SEG_SS].limit);
    }

    // Each explicit memory operand against its segment's limit; true when one
    // passes it (the fault is on its way).
    bool check_operands(uint32_t pc, const DecodedInsn& d) {
        // unicorn calls the hook before each iteration of a repeated string
        // instruction, and once more with the count at 0, when it accesses nothing.
        if (d.repeated && (d.count32 ? gpr(UC_X86_REG_ECX) : gpr(UC_X86_REG_CX)) == 0) return false;
        for (int i = 0; i < d.operands; ++i) {
            const MemOperand& op = d.operand[i];
            const uint32_t limit = m.cpu().seg[op.segment].limit;
            // Nothing passes a 4 GB limit, and a 16-bit offset passes 64 KB only
            // with the bytes after it: those need no registers read.
            if (limit == 0xFFFFFFFFu) continue;
            if (!op.address32 && uint64_t(limit) >= 0xFFFFu + op.size - 1) continue;
            uint32_t offset = uint32_t(op.displacement);
            if (op.base) offset += gpr(op.base);
            if (op.index) offset += gpr(op.index) * op.scale;
            if (!op.address32) offset &= 0xFFFF;
            if (uint64_t(offset) + op.size - 1 <= limit) continue;
            guarded([&] { limit_fault(pc, op, offset, limit); });
            return true;
        }
        return false;
    }

    // The implicit stack accesses: each slot at its SP-relative offset, wrapped
    // at 16 bits, against the stack segment's limit (a word at FFFFh passes a
    // 64 KB limit: PUSH with SP = 1, POP with SP = FFFFh).
    void check_stack(uint32_t pc, const StackAccess& a) {
        const uint32_t limit = m.cpu().seg[SEG_SS].limit;
        if (uint64_t(limit) >= 0xFFFFu + a.slot - 1) return;
        const uint16_t from = uint16_t(gpr(a.from_bp ? UC_X86_REG_BP : UC_X86_REG_SP));
        const int slots = a.writes ? a.writes : a.reads;
        for (int k = 0; k < slots; ++k) {
            const uint16_t offset = a.writes ? uint16_t(from - (k + 1) * a.slot) : uint16_t(from + k * a.slot);
            if (uint32_t(offset) + a.slot - 1 <= limit) continue;
            const MemOperand op{SEG_SS, 0, 0, 1, false, 0, a.slot};
            guarded([&] { limit_fault(pc, op, offset, limit); });
            return;
        }
    }

    // The three words an interrupt or exception pushes in real mode (FLAGS, CS,
    // IP at SP - 2, - 4, - 6, wrapping at 16 bits) against the stack's limit. One
    // that passes it raises a stack fault, whose frame at the same SP does not fit
    // either, nor that of the double fault that follows: the processor shuts
    // down, and the board resets it.
    void check_frame(uint8_t vector, uint16_t ip, const std::string& cause = std::string()) {
        const uint32_t limit = m.cpu().seg[SEG_SS].limit;
        if (limit >= 0x10000u) return;
        const uint16_t sp = reg16(UC_X86_REG_SP);
        for (int k = 1; k <= 3; ++k) {
            const uint16_t offset = uint16_t(sp - 2 * k);
            if (uint32_t(offset) + 1 <= limit) continue;
            const uint16_t cs = reg16(UC_X86_REG_CS);
            end_run(EndKind::Reset, 0,
                    "processor shutdown: " + (cause.empty() ? std::string() : cause + "; ") + "interrupt " +
                        hex(vector, 2) + "h at " + hex(cs, 4) + ":" + hex(ip, 4) + "h cannot push its frame below SS:SP " +
                        hex(reg16(UC_X86_REG_SS), 4) + ":" + hex(sp, 4) + "h (a word at SS:" + hex(offset, 4) +
                        "h, beyond the limit " + hex(limit, 8) +
                        "h), and neither can the stack fault nor the double fault that follow");
        }
    }

    void limit_fault(uint32_t pc, const MemOperand& op, uint32_t offset, uint32_t limit) {
        flush_time();
        const bool stack = op.segment == SEG_SS;
        const uint8_t vector = stack ? kVectorStackFault : kVectorGeneralProtection;
        const uint16_t cs = reg16(UC_X86_REG_CS), ip = uint16_t(pc - cs * 16u);
        const std::string detail = std::string(stack ? "stack fault" : "general-protection fault") + " (exception " +
                                   hex(vector, 2) + "h): " + std::to_string(op.size) + " byte(s) at " +
                                   kSegNames[op.segment] + ":" + hex(offset, 8) + "h, beyond the segment limit " +
                                   hex(limit, 8) + "h, at " + hex(cs, 4) + ":" + hex(ip, 4) + "h (bytes " +
                                   code_bytes(pc) + ")";
        RunRecord& r = m.record();
        ++r.cpu_exception_count;
        if (r.cpu_exceptions.size() < RunRecord::kMaxRecordedExceptions)
            r.cpu_exceptions.push_back(CpuException{vector, cs, ip, detail, m.clock().now()});
        check_frame(vector, ip, detail);
        if (m.vector(vector) == 0) m.fault(detail + "; its vector is empty");
        const uint32_t linear = reg16(kUcSeg[op.segment]) * 16u + offset;
        // Above 1 MB the access goes to the bus callbacks, which cannot stop the
        // instruction: the run ends there instead.
        if (uint64_t(linear) + op.size > kMegabyte) m.fault(detail + " (above 1 MB the run ends here)");
        // A code hook cannot keep its instruction from running; a protection fault
        // can. The page the access starts in is made inaccessible, the access stops
        // the emulator precisely at the instruction, and the exception is delivered
        // from there (execute()).
        fault_page = linear & ~uint32_t(kPageSize - 1);
        fault_vector = vector;
        fault_ip = ip;
        fault_pending = true;
        check(uc_mem_protect(uc, fault_page, kPageSize, UC_PROT_NONE), "protect a page");
    }

    // Puts back the page protection taken away by limit_fault.
    void unprotect_fault_page() {
        fault_pending = false;
        uint32_t perms = fault_page < kRomBase ? UC_PROT_ALL : (UC_PROT_READ | UC_PROT_EXEC);
        check(uc_mem_protect(uc, fault_page, kPageSize, perms), "restore a page");
    }

    bool on_prot(uint64_t) { return !fault_pending; }

    bool on_rom_write(uint64_t address, int size) {
        if (fault_pending) return false;  // the limit fault's page, not a ROM write
        for (int i = 0; i < size; ++i) {
            uint32_t a = uint32_t(address) + i;
            if (a < kMegabyte) rom_restore.push_back(RomByte{a, low[a]});
        }
        pending_deadline = 0;
        return true;  // the store goes through; restore_rom undoes it
    }

    void restore_rom() {
        // Newest first, so the value from before the first write wins.
        for (auto it = rom_restore.rbegin(); it != rom_restore.rend(); ++it) low[it->address] = it->value;
        rom_restore.clear();
    }

    uint32_t on_in(uint32_t port, int size) {
        uint32_t value = all_ones(size);
        if (stopping) return value;
        guarded([&] {
            flush_time();
            value = m.ports().in(uint16_t(port), size);
        });
        return value;
    }

    void on_out(uint32_t port, int size, uint32_t value) {
        if (stopping) return;
        guarded([&] {
            flush_time();
            m.ports().out(uint16_t(port), value, size);
        });
    }

    // An access above the first megabyte. Explicit memory operands were checked
    // against their own segment register before the instruction ran (on_insn);
    // this is the backstop for the implicit ones the decoder does not list (the
    // stack of PUSH and CALL, XLAT's table): any segment register whose base and
    // limit cover the bytes will do.
    void check_reach(uint32_t address, unsigned size, const char* what) {
        if (pe) return;
        uint64_t last = uint64_t(address) + size - 1;
        if (last <= max_limit) return;  // covered whatever the base (at most FFFF0h)
        const CpuState& cpu = m.cpu();
        for (SegReg r : kReachSegs) {
            uint32_t base = reg16(kUcSeg[r]) * 16u;
            if (address >= base && last - base <= cpu.seg[r].limit) return;
        }
        // LMSW can set PE without ending the block; a switch we have not seen yet.
        sync_cr0();
        if (pe) return;
        std::string limits;
        for (SegReg r : kReachSegs)
            limits += std::string(limits.empty() ? "" : ", ") + kSegNames[r] + "=" + hex(reg16(kUcSeg[r]), 4) +
                      "h limit " + hex(cpu.seg[r].limit, 8) + "h";
        uint16_t cs = reg16(UC_X86_REG_CS);
        uint32_t block_ip = uint32_t(block_start) - cs * 16u;
        m.fault("general-protection fault: " + std::string(what) + " of " + std::to_string(size) + " byte(s) at " +
                hex(address, 8) + "h in real mode, beyond the limit of every segment register (" + limits +
                "), by an instruction of the block at " + hex(cs, 4) + ":" + hex(block_ip & 0xFFFF, 4) + "h (bytes " +
                code_bytes(uint32_t(block_start)) + ")");
    }

    uint64_t on_mmio_read(uint64_t offset, unsigned size) {
        uint64_t value = ~0ull;
        if (stopping) return value;
        guarded([&] {
            uint32_t address = uint32_t(kMegabyte + offset);
            check_reach(address, size, "read");
            flush_time();
            m.settle_devices();
            uint64_t v = 0;
            if ((size == 2 || size == 4) && !(address & 1)) {
                // Word cycles reach a 16-bit device (a word-wide flash part) whole.
                for (unsigned i = 0; i < size; i += 2) v |= uint64_t(m.memory().read16(address + i)) << (8 * i);
            } else {
                for (unsigned i = 0; i < size; ++i) v |= uint64_t(m.memory().read8(address + i)) << (8 * i);
            }
            value = v;
        });
        return value;
    }

    void on_mmio_write(uint64_t offset, unsigned size, uint64_t value) {
        if (stopping) return;
        guarded([&] {
            uint32_t address = uint32_t(kMegabyte + offset);
            check_reach(address, size, "write");
            flush_time();
            m.settle_devices();
            if ((size == 2 || size == 4) && !(address & 1)) {
                // Word cycles reach a 16-bit device (a word-wide flash part) whole.
                for (unsigned i = 0; i < size; i += 2) m.memory().write16(address + i, uint16_t(value >> (8 * i)));
            } else {
                for (unsigned i = 0; i < size; ++i) m.memory().write8(address + i, uint8_t(value >> (8 * i)));
            }
        });
    }

    // Software interrupts and CPU exceptions, as a real-mode CPU delivers them.
    // unicorn reports IP after INT n/INT3/INTO and at the instruction for faults
    // such as a divide error, which is what the CPU pushes in each case.
    void on_interrupt(uint32_t vector) {
        if (stopping) return;
        guarded([&] {
            flush_time();
            sync_cr0();
            if (pe) m.fault("interrupt or exception " + hex(vector, 2) + "h in protected mode " + where());
            const uint32_t at = pc();
            // unicorn delivers exceptions through this hook, so its processor never
            // sees the first one completed: a second fault of the same kind is
            // reported as a double fault (8). A handler that returns to the
            // faulting instruction raises the same exception again.
            const bool int8 = m.memory().read8(at - 2) == kOpInt && m.memory().read8(at - 1) == kVectorDoubleFault;
            if (vector == kVectorDoubleFault && !int8 && contributory(last_fault_vector)) vector = last_fault_vector;
            if (contributory(uint8_t(vector))) {
                last_fault_vector = uint8_t(vector);
                last_fault_at = at;
            }
            deliver(uint8_t(vector), reg16(UC_X86_REG_IP));
        });
    }

    // Divide error and the segment and protection faults: a second one while the
    // first is being delivered would make a double fault.
    static bool contributory(uint8_t v) { return v == 0 || (v >= 10 && v <= 13); }

    void deliver(uint8_t vector, uint16_t return_ip) {
        check_frame(vector, return_ip);
        uint32_t target = m.vector(vector);
        if (target == 0) m.fault("INT " + hex(vector, 2) + "h through an empty vector " + where());
        uint32_t flags = reg32(UC_X86_REG_EFLAGS);
        push16(uint16_t(flags));
        push16(reg16(UC_X86_REG_CS));
        push16(return_ip);
        set_reg(UC_X86_REG_EFLAGS, flags & ~(FLAG_IF | FLAG_TF));
        set_reg(UC_X86_REG_CS, target >> 16);
        set_reg(UC_X86_REG_EIP, target & 0xFFFF);
    }

    // The IRET stub of a served vector: the caller's FLAGS, CS and IP are on the
    // stack (pushed by INT, or by PUSHF and a far call from a chaining handler).
    void on_stub(uint64_t address) {
        if (stopping) return;
        uint8_t vector = uint8_t(address - kStubBase);
        if (!m.has_service(vector)) return;  // a plain IRET
        guarded([&] {
            flush_time();
            uint32_t flags_at = stack_address(4);
            uint16_t pushed = m.memory().read16(flags_at);
            Regs r = read_regs();
            r.eflags = (r.eflags & 0xFFFF0000u) | pushed;
            m.set_service_caller(Machine::Caller{m.memory().read16(stack_address(2)), m.memory().read16(stack_address(0))});
            const Regs asked = r;
            const uint64_t started = m.clock().now();
            m.run_service(vector, r);
            if (vector != kVectorTimer) pic.service_took(started, m.clock().now());
            write_regs(r);
            m.memory().write16(flags_at, uint16_t((pushed & ~kResultFlags) | (r.eflags & kResultFlags)));
            // The service may have written code (a program read from disk).
            if (vector == kVectorDiskette)
                discard_diskette_buffer(asked);
            else if (service_may_write_code(vector))
                discard_translations();
            update_max_limit();
        });
    }

    // ---- protection ---------------------------------------------------------
    // Follows CR0 into the machine's processor state. When PE is cleared, the
    // selectors DS, ES, FS, GS and SS hold (those loaded in protected mode) give
    // the limits that stay in force in real mode. A register not reloaded in
    // protected mode still holds a real-mode value; it is taken as a descriptor
    // only if it indexes a present code or data descriptor of the table, which a
    // DOS program's segment values (500h and up) do not in a table of a few entries.
    // True when the limits in force changed.
    bool sync_cr0() {
        uint32_t cr0 = reg32(UC_X86_REG_CR0);
        CpuState& cpu = m.cpu();
        cpu.cr0 = cr0;
        uc_x86_mmr gdtr{};
        uc_reg_read(uc, UC_X86_REG_GDTR, &gdtr);
        cpu.gdt_base = uint32_t(gdtr.base);
        cpu.gdt_limit = uint16_t(gdtr.limit);
        bool now = (cr0 & kCr0Pe) != 0;
        if (now == pe) return false;
        pe = now;
        m.note_mode_switch(pe, (reg32(UC_X86_REG_EFLAGS) & FLAG_IF) != 0);
        if (pe) return false;
        for (SegReg r : kDataSegs) {
            uint32_t a = 0;
            if (!descriptor_address(cpu.gdt_base, cpu.gdt_limit, reg16(kUcSeg[r]), &a)) continue;
            uint8_t d[8];
            for (int i = 0; i < 8; ++i) d[i] = m.memory().read8(a + i);
            Descriptor desc = decode_descriptor(d);
            if (!desc.present() || !desc.code_or_data()) continue;
            cpu.seg[r].limit = desc.limit;
        }
        return update_max_limit();
    }

    // Follows the limits in force; true when they changed, which discards the
    // translations made under the old ones (their verdicts).
    bool update_max_limit() {
        uint32_t most = 0;
        for (SegReg r : kReachSegs)
            if (m.cpu().seg[r].limit > most) most = m.cpu().seg[r].limit;
        max_limit = most;
        bool changed = false;
        for (int r = 0; r < SEG_COUNT; ++r) {
            if (verdict_limits[r] == m.cpu().seg[r].limit) continue;
            verdict_limits[r] = m.cpu().seg[r].limit;
            changed = true;
        }
        if (!changed) return false;
        ++verdict_epoch;
        discard_translations();
        return true;
    }

    void discard_translations() { uc_ctl_remove_cache(uc, 0, kMegabyte); }

    // A diskette read writes its buffer and nothing else: only the translations of
    // that range go (a boot loader reads hundreds of sectors one call at a time,
    // and would otherwise have its own code translated again after every one).
    void discard_diskette_buffer(const Regs& asked) {
        constexpr uint8_t kRead = 0x02;
        constexpr uint32_t kSectorBytes = 512;
        if (asked.ah != kRead) return;
        const uint32_t begin = asked.es * 16u + asked.bx;
        const uint32_t end = std::min<uint32_t>(begin + asked.al * kSectorBytes, kMegabyte);
        if (end > begin) uc_ctl_remove_cache(uc, begin, end);
    }

    // Discarding costs about a millisecond of host time, and programs poll some
    // services in tight loops (a key wait calls INT 16h thousands of times). The
    // timer, video, system, keyboard, clock and multiplex services write only video
    // memory, the BIOS data area or registers, never where code runs; DOS and the
    // diskette services can read code from disk into memory.
    static bool service_may_write_code(uint8_t vector) {
        switch (vector) {
            case 0x08: case 0x10: case 0x15: case 0x16: case 0x1A: case 0x1C: case 0x2F: case 0x67:
                return false;
            default:
                return true;
        }
    }

    // ---- running ------------------------------------------------------------
    // Runs from the current CS:IP until the linear address `until` (the sentinel
    // unless a boot names its stop); throws how the run ended otherwise.
    void execute(uint32_t until = kSentinelLinear) {
        struct Level {
            Impl& e;
            uint64_t prev_end, block_start;
            explicit Level(Impl& i) : e(i), prev_end(i.prev_end), block_start(i.block_start) { ++e.depth; }
            ~Level() {
                --e.depth;
                e.retranslate_stop = false;
                e.prev_end = prev_end;
                e.block_start = block_start;
                // An end that propagates stops the outer level again in its hook.
                e.stopping = false;
                // The start of this run took the outer run's stop request, if
                // any: the outer run asks again at its next block.
                e.irq_stop = false;
            }
        } level(*this);
        prev_end = 0;
        update_max_limit();
        // Invalidating the first megabyte's blocks is safe even while an outer
        // level's block is executing (its host code stays in place) and takes
        // microseconds; a whole flush of the cache (UC_CTL_TB_FLUSH) takes far
        // longer.
        discard_translations();
        if (depth == 1) pe = (reg32(UC_X86_REG_CR0) & kCr0Pe) != 0;
        for (int restart = 0; restart < kMaxRestarts; ++restart) {
            irq_stop = false;
            pending_deadline = 0;
            uc_err err = uc_emu_start(uc, pc(), until, 0, 0);
            if (pending_exception) {
                std::exception_ptr e = pending_exception;
                pending_exception = nullptr;
                std::rethrow_exception(e);
            }
            flush_time();
            sync_cr0();
            uint32_t at = pc();
            if (err == UC_ERR_OK) {
                if (retranslate_stop) {
                    // unicorn stopped before the block's first instruction, with
                    // EIP at it (its block hook runs with EIP brought up to date).
                    retranslate_stop = false;
                    continue;
                }
                if (at == until) return;
                if (irq_stop) {
                    irq_stop = false;
                    resync_ip();
                    take_irq();
                    continue;
                }
                if (m.memory().read8(at - 1) == kOpHlt) {
                    m.settle_before_halt();
                    if (wait_for_irq()) continue;
                    halted();
                }
                // The third such exception is a triple fault to unicorn, which
                // stops (see on_interrupt).
                if (at == last_fault_at)
                    m.fault("INT " + hex(last_fault_vector, 2) + "h raised again and again at " + hex(reg16(UC_X86_REG_CS), 4) +
                            ":" + hex(reg16(UC_X86_REG_IP), 4) +
                            "h: its handler returns to the instruction that raised it, where a PC hangs");
                m.fault("the CPU emulator stopped unexpectedly " + where());
            }
            if (fault_pending && (err == UC_ERR_READ_PROT || err == UC_ERR_WRITE_PROT || err == UC_ERR_FETCH_PROT)) {
                unprotect_fault_page();
                deliver(fault_vector, fault_ip);
                continue;
            }
            if (err == UC_ERR_INSN_INVALID) {
                // ICEBP and INT 6 reach unicorn's invalid-opcode path; a real CPU
                // delivers them as interrupts 1 and 6.
                uint8_t op = m.memory().read8(at);
                uint16_t ip = reg16(UC_X86_REG_IP);
                if (!pe && op == kOpIcebp) {
                    deliver(kVectorDebug, uint16_t(ip + 1));
                    continue;
                }
                if (!pe && op == kOpInt && m.memory().read8(at + 1) == kVectorInvalidOpcode) {
                    deliver(kVectorInvalidOpcode, uint16_t(ip + 2));
                    continue;
                }
                m.fault("invalid opcode " + where());
            }
            if (err == UC_ERR_FETCH_PROT || err == UC_ERR_FETCH_UNMAPPED)
                m.fault("code fetch outside the first megabyte " + where());
            m.fault(std::string("CPU emulator error: ") + uc_strerror(err) + " " + where());
        }
        m.fault("the CPU emulator restarted too often " + where());
    }

    // unicorn stops after the HLT; the report names the instruction itself.
    [[noreturn]] void halted() {
        m.settle_before_halt();
        bool interrupts = (reg32(UC_X86_REG_EFLAGS) & FLAG_IF) != 0;
        m.cpu().interrupts_enabled = interrupts;
        uint16_t cs = reg16(UC_X86_REG_CS), ip = uint16_t(reg16(UC_X86_REG_IP) - 1);
        std::string w = "at " + hex(cs, 4) + ":" + hex(ip, 4) + "h";
        end_run(EndKind::Halt, 0,
                interrupts ? "processor halted with interrupts enabled " + w +
                                 "; no interrupt can wake it (the timer's IRQ 0 masked or in service, or a service in progress)"
                           : "processor halted with interrupts disabled " + w);
    }

    // Saves the interrupted guest's registers when called from inside a run.
    struct Nest {
        Impl& e;
        uc_context* saved = nullptr;
        explicit Nest(Impl& i) : e(i) {
            if (e.depth >= kMaxDepth) e.m.fault("emulated code nested more than " + std::to_string(kMaxDepth) + " deep");
            if (e.depth == 0) return;
            size_t level = size_t(e.depth);
            while (e.contexts.size() < level) {
                uc_context* c = nullptr;
                if (uc_context_alloc(e.uc, &c) != UC_ERR_OK) throw std::runtime_error("CPU emulator: no memory for a context");
                e.contexts.push_back(c);
            }
            saved = e.contexts[level - 1];
            uc_context_save(e.uc, saved);
        }
        ~Nest() {
            if (saved) uc_context_restore(e.uc, saved);
        }
    };

    // The stack for a call out: the host build's, or inside a run the guest's own
    // (below what the interrupted code has pushed).
    void enter_stack() {
        if (depth > 0) return;
        const CpuState& cpu = m.cpu();
        set_reg(UC_X86_REG_SS, cpu.seg[SEG_SS].selector);
        set_reg(UC_X86_REG_ESP, cpu.sp);
    }

    // Zero low halves; the high halves zero too, or random on a dirty board (a
    // real-mode caller leaves them as they happen to be).
    void clear_general_registers() {
        const uint64_t seed = m.board().dirty_seed;
        if (seed && !dirty_random) dirty_random = std::make_unique<std::mt19937_64>(seed ^ 0x5EED);
        for (int id : {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI,
                       UC_X86_REG_EDI, UC_X86_REG_EBP})
            set_reg(id, seed ? uint32_t((*dirty_random)() & 0xFFFF0000u) : 0);
    }
    std::unique_ptr<std::mt19937_64> dirty_random;

    void load_data_segments() {
        const CpuState& cpu = m.cpu();
        set_reg(UC_X86_REG_DS, cpu.seg[SEG_DS].selector);
        set_reg(UC_X86_REG_ES, cpu.seg[SEG_DS].selector);
        set_reg(UC_X86_REG_FS, cpu.seg[SEG_FS].selector);
        set_reg(UC_X86_REG_GS, cpu.seg[SEG_GS].selector);
    }

    void jump(uint16_t segment, uint16_t offset) {
        set_reg(UC_X86_REG_CS, segment);
        set_reg(UC_X86_REG_EIP, offset);
    }

    uint32_t entry_flags() const { return FLAG_RESERVED | (m.cpu().interrupts_enabled ? FLAG_IF : 0); }
};

namespace {

// unicorn's C callbacks, forwarding to the emulator.
Emulator::Impl& self(void* user) { return *static_cast<Emulator::Impl*>(user); }

void hook_block(uc_engine*, uint64_t address, uint32_t size, void* user) { self(user).on_block(address, size); }
// One code hook for both (unicorn calls a lone hook of its kind directly).
void hook_insn(uc_engine*, uint64_t address, uint32_t, void* user) {
    Emulator::Impl& e = self(user);
    if (address - kStubBase < kStubCount) e.on_stub(address);
    e.on_insn(address);
}
bool code_filter(uc_engine*, uint64_t address, void* user) { return self(user).wants_hook(address); }
void hook_interrupt(uc_engine*, uint32_t vector, void* user) { self(user).on_interrupt(vector); }
uint32_t hook_in(uc_engine*, uint32_t port, int size, void* user) { return self(user).on_in(port, size); }
void hook_out(uc_engine*, uint32_t port, int size, uint32_t value, void* user) { self(user).on_out(port, size, value); }
bool hook_prot(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* user) { return self(user).on_prot(address); }
bool hook_rom_write(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
    return self(user).on_rom_write(address, size);
}
uint64_t mmio_read(uc_engine*, uint64_t offset, unsigned size, void* user) { return self(user).on_mmio_read(offset, size); }
void mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    self(user).on_mmio_write(offset, size, value);
}

}  // namespace

Emulator::Emulator(Machine& machine) : impl_(std::make_unique<Impl>(machine)) {
    Impl& e = *impl_;
    check(uc_open(UC_ARCH_X86, UC_MODE_16, &e.uc), "open");
    uc_engine* uc = e.uc;
    check(uc_mem_map_ptr(uc, 0, kRomBase, UC_PROT_ALL, e.low), "map RAM");
    e.regs = uc_x86_general_registers(uc);  // the processor exists once memory is mapped
    check(uc_mem_map_ptr(uc, kRomBase, kMegabyte - kRomBase, UC_PROT_READ | UC_PROT_EXEC, e.low + kRomBase), "map ROM");
    check(uc_mmio_map(uc, kMegabyte, size_t(kAddressSpaceEnd - kMegabyte), mmio_read, &e, mmio_write, &e),
          "map the bus above 1 MB");
    uc_hook h;
    check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(hook_block), &e, 1, 0), "block hook");
    check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(hook_insn), &e, 0, uint64_t(kMegabyte - 1)),
          "instruction hook");
    check(uc_set_code_filter(uc, code_filter, &e), "instruction filter");
    check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(hook_interrupt), &e, 1, 0), "interrupt hook");
    // The port hooks never read CS:IP: a device that ends the run names no address.
    check(uc_set_port_hooks_without_pc(uc, true), "port hooks");
    check(uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(hook_in), &e, 1, 0, UC_X86_INS_IN), "IN hook");
    check(uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(hook_out), &e, 1, 0, UC_X86_INS_OUT), "OUT hook");
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(hook_rom_write), &e, uint64_t(kRomBase),
                      uint64_t(kMegabyte - 1)),
          "ROM write hook");
    // After the ROM hook: unicorn asks the hooks of an access in turn until one
    // takes it.
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_READ_PROT | UC_HOOK_MEM_WRITE_PROT | UC_HOOK_MEM_FETCH_PROT,
                      reinterpret_cast<void*>(hook_prot), &e, 0, uint64_t(kMegabyte - 1)),
          "limit fault hook");
}

Emulator::~Emulator() = default;

uint64_t Emulator::blocks_executed() const { return impl_->blocks; }

void Emulator::set_block_observer(std::function<void(uint32_t)> observer) { impl_->block_observer = std::move(observer); }

uint16_t Emulator::far_call(uint16_t segment, uint16_t offset, const uint16_t* args, int count) {
    Impl& e = *impl_;
    Impl::Nest nest(e);
    e.enter_stack();
    for (int i = count - 1; i >= 0; --i) e.push16(args[i]);
    e.push16(kSentinelSegment);
    e.push16(kSentinelOffset);
    e.clear_general_registers();
    e.load_data_segments();
    e.set_reg(UC_X86_REG_EFLAGS, e.entry_flags());
    e.jump(segment, offset);
    e.execute();
    // CLI or STI in the procedure is the caller's state afterwards, as on a real CPU.
    if (e.depth == 0) e.m.cpu().interrupts_enabled = (e.reg32(UC_X86_REG_EFLAGS) & FLAG_IF) != 0;
    return e.reg16(UC_X86_REG_AX);
}

bool Emulator::run_interrupt(uint8_t vector, Regs& regs, const std::vector<uint16_t>& frame) {
    Impl& e = *impl_;
    uint32_t target = e.m.vector(vector);
    if (target == 0) e.m.fault("INT " + hex(vector, 2) + "h through an empty vector");
    Impl::Nest nest(e);
    e.enter_stack();
    for (uint16_t word : frame) e.push16(word);
    const uint16_t frame_foot = e.reg16(UC_X86_REG_SP);
    e.push16(uint16_t(regs.eflags));
    e.push16(kSentinelSegment);
    e.push16(kSentinelOffset);
    e.write_regs(regs);
    e.set_reg(UC_X86_REG_FS, e.m.cpu().seg[SEG_FS].selector);
    e.set_reg(UC_X86_REG_GS, e.m.cpu().seg[SEG_GS].selector);
    e.set_reg(UC_X86_REG_EFLAGS, (regs.eflags | FLAG_RESERVED) & ~(FLAG_IF | FLAG_TF));
    e.jump(uint16_t(target >> 16), uint16_t(target));
    e.execute();
    regs = e.read_regs();
    return !frame.empty() && e.reg16(UC_X86_REG_SP) == uint16_t(frame_foot + 2 * frame.size());
}

RunEnd Emulator::boot(uint32_t stop_at) {
    constexpr uint8_t kIntDiskette = 0x13, kReadTries = 3;
    constexpr uint16_t kBootSegment = 0x0000, kBootOffset = 0x7C00;
    constexpr uint32_t kBootSector = kBootSegment * 16u + kBootOffset, kSectorBytes = 512;
    Impl& e = *impl_;
    RunEnd end;
    try {
        Regs r{};
        bool read = false;
        for (int i = 0; i < kReadTries && !read; ++i) {
            r = Regs{};
            r.ax = 0x0201;  // read one sector
            r.cx = 0x0001;  // cylinder 0, sector 1
            r.dx = 0x0000;  // head 0, drive A:
            r.es = kBootSegment;
            r.bx = kBootOffset;
            e.m.run_service(kIntDiskette, r);
            read = !(r.eflags & FLAG_CF);
            if (!read) {
                Regs reset{};
                e.m.run_service(kIntDiskette, reset);
            }
        }
        if (!read) e.m.fault("boot: drive A: could not be read (status " + hex(r.ah, 2) + "h)");
        const uint8_t* low = e.m.memory().low();
        if (low[kBootSector + kSectorBytes - 2] != 0x55 || low[kBootSector + kSectorBytes - 1] != 0xAA)
            e.m.fault("boot: the diskette's boot sector does not end in 55h AAh");
        Impl::Nest nest(e);
        e.clear_general_registers();
        e.set_reg(UC_X86_REG_EDX, 0x00);  // DL: the boot drive
        for (int reg : {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS, UC_X86_REG_SS})
            e.set_reg(reg, kBootSegment);
        e.set_reg(UC_X86_REG_ESP, kBootOffset);
        e.set_reg(UC_X86_REG_EFLAGS, FLAG_RESERVED | FLAG_IF);
        e.jump(kBootSegment, kBootOffset);
        e.execute(stop_at);
        const uint16_t cs = e.reg16(UC_X86_REG_CS), ip = e.reg16(UC_X86_REG_IP);
        end = RunEnd{EndKind::Breakpoint, 0, "reached " + hex(stop_at, 5) + "h at " + hex(cs, 4) + ":" + hex(ip, 4) + "h"};
    } catch (const RunEndSignal& s) {
        end = s.end;
    }
    e.m.finish(end);
    return end;
}

Emulator::Registers Emulator::registers() {
    Impl& e = *impl_;
    return Registers{e.read_regs(),           e.reg16(UC_X86_REG_CS), e.reg16(UC_X86_REG_IP), e.reg16(UC_X86_REG_SS),
                     e.reg16(UC_X86_REG_SP), e.reg16(UC_X86_REG_FS), e.reg16(UC_X86_REG_GS)};
}

RunEnd Emulator::run_program(const std::string& dos_path, const std::string& command_tail) {
    Impl& e = *impl_;
    DosServices::LoadedProgram p = e.m.dos().load_program(dos_path, command_tail);
    RunEnd end;
    try {
        Impl::Nest nest(e);
        e.clear_general_registers();
        e.set_reg(UC_X86_REG_DS, p.psp);
        e.set_reg(UC_X86_REG_ES, p.psp);
        e.set_reg(UC_X86_REG_FS, 0);
        e.set_reg(UC_X86_REG_GS, 0);
        e.set_reg(UC_X86_REG_SS, p.ss);
        e.set_reg(UC_X86_REG_ESP, p.sp);
        e.set_reg(UC_X86_REG_EFLAGS, FLAG_RESERVED | FLAG_IF);
        e.jump(p.cs, p.ip);
        e.execute();
        e.m.fault("the program returned to the far-call sentinel");
    } catch (const RunEndSignal& s) {
        end = s.end;
    }
    e.m.finish(end);
    return end;
}

}  // namespace pcsim

// The host side of the seam: every primitive is carried out by the pcsim machine
// that the seam is attached to.
#include <algorithm>
#include <stdexcept>

#include "lib/cmdline.h"
#include "sim/dos/dos.h"
#include "target/host/host_run.h"
#include "target/seam.h"

namespace host {
namespace {

pcsim::Machine* g_machine = nullptr;
uint16_t g_data_segment = 0;
uint16_t g_psp = 0;
uint16_t g_stub_segment = 0;

pcsim::Machine& m() {
    if (!g_machine) throw std::logic_error("the seam is not attached to a pcsim machine");
    return *g_machine;
}

uint8_t* record_base() { return m().memory().low() + g_data_segment * 16u; }

}  // namespace

void attach(pcsim::Machine& machine, const std::string& dos_path, const std::string& command_tail) {
    g_machine = &machine;
    // PSP, then the 64 KB data segment.
    g_psp = machine.dos().create_process(dos_path, command_tail, 0x10 + 0x1000);
    g_data_segment = uint16_t(g_psp + 0x10);
    auto& cpu = machine.cpu();
    for (auto r : {pcsim::SEG_DS, pcsim::SEG_ES, pcsim::SEG_SS, pcsim::SEG_CS}) {
        cpu.seg[r].selector = g_data_segment;
        cpu.seg[r].base = g_data_segment * 16u;
        cpu.seg[r].limit = 0xFFFF;
    }
    cpu.sp = 0xFFF0;
    // The critical-error handler is real code in simulated memory, so DOS can call
    // it, in paragraphs of its own (kCriticalStub, filled in by critical_error_stub).
    Regs r{};
    r.ah = 0x48;
    r.bx = (sizeof kCriticalStub + 15) / 16;
    machine.interrupt(0x21, r);
    if (r.eflags & FLAG_CF) throw std::runtime_error("no DOS memory for the critical-error stub");
    g_stub_segment = r.ax;
    uint8_t* stub = machine.memory().low() + g_stub_segment * 16u;
    stub[0] = 0xCF;  // critical_error_stub fills it in
    uint8_t* record = record_base();
    std::fill(record, record + 0x10000, uint8_t(0));
}

void detach() { g_machine = nullptr; }
bool attached() { return g_machine != nullptr; }
pcsim::Machine& machine() { return m(); }
void* data_record() { return record_base(); }

pcsim::RunEnd run_program(pcsim::Machine& machine, ProgramEntry entry, const std::vector<std::string>& args,
                          const std::string& dos_path) {
    std::string tail;
    for (const auto& a : args) {
        tail += ' ';
        tail += a;
    }
    if (tail.size() > 126) tail.resize(126);  // what fits in the PSP
    pcsim::RunEnd end;
    try {
        attach(machine, dos_path, tail);
        // The same splitting as the DOS start-up code, over the PSP's command tail.
        static char path[256];
        static char storage[256];
        static char* argv[66];
        uint8_t* psp = machine.memory().low() + g_psp * 16u;
        char tail_copy[128];
        uint16_t length = psp[0x80] > 127 ? 127 : psp[0x80];
        for (uint16_t i = 0; i < length; ++i) tail_copy[i] = char(psp[0x81 + i]);
        tail_copy[length] = 0;
        size_t n = dos_path.copy(path, sizeof path - 1);
        path[n] = 0;
        argv[0] = path;
        uint16_t count = split_arguments(tail_copy, length, storage, sizeof storage, argv + 1, 64);
        int status = entry(count + 1, argv);
        program_exit(uint8_t(status));
    } catch (const pcsim::RunEndSignal& s) {
        end = s.end;
    }
    machine.finish(end);
    return end;
}

}  // namespace host

using host::m;

uint8_t io_in8(uint16_t port) { return m().ports().in8(port); }
void io_out8(uint16_t port, uint8_t value) { m().ports().out8(port, value); }
uint16_t io_in16(uint16_t port) { return uint16_t(m().ports().in(port, 2)); }
void io_out16(uint16_t port, uint16_t value) { m().ports().out(port, value, 2); }

// Every memory access first lets the devices catch up: the A20 gate may have
// changed since the last one.
uint8_t mem_read8(uint16_t segment, uint16_t offset) {
    m().settle_devices();
    return m().memory().read8(segment * 16u + offset);
}
void mem_write8(uint16_t segment, uint16_t offset, uint8_t value) {
    m().settle_devices();
    m().memory().write8(segment * 16u + offset, value);
}
uint16_t mem_read16(uint16_t segment, uint16_t offset) {
    m().settle_devices();
    return m().memory().read16(segment * 16u + offset);
}
void mem_write16(uint16_t segment, uint16_t offset, uint16_t value) {
    m().settle_devices();
    m().memory().write16(segment * 16u + offset, value);
}

// As on DOS, the access goes through GS = 0 with a 32-bit offset; the offset must lie
// within GS's limit (4 GB only after the flat-mode switch).
uint8_t flat_peek8(uint32_t address) {
    auto& cpu = m().cpu();
    cpu.seg[pcsim::SEG_GS].selector = 0;
    cpu.seg[pcsim::SEG_GS].base = 0;
    m().check_limit(pcsim::SEG_GS, address, 1, "read");
    m().settle_devices();
    return m().memory().read8(address);
}

void flat_poke8(uint32_t address, uint8_t value) {
    auto& cpu = m().cpu();
    cpu.seg[pcsim::SEG_GS].selector = 0;
    cpu.seg[pcsim::SEG_GS].base = 0;
    m().check_limit(pcsim::SEG_GS, address, 1, "write");
    m().settle_devices();
    m().memory().write8(address, value);
}

uint16_t flat_peek16(uint32_t address) {
    auto& cpu = m().cpu();
    cpu.seg[pcsim::SEG_GS].selector = 0;
    cpu.seg[pcsim::SEG_GS].base = 0;
    m().check_limit(pcsim::SEG_GS, address, 2, "read");
    return m().memory().read16(address);
}

void flat_poke16(uint32_t address, uint16_t value) {
    auto& cpu = m().cpu();
    cpu.seg[pcsim::SEG_GS].selector = 0;
    cpu.seg[pcsim::SEG_GS].base = 0;
    m().check_limit(pcsim::SEG_GS, address, 2, "write");
    m().memory().write16(address, value);
}

void soft_int(uint8_t vector, Regs& regs) {
    m().interrupt(vector, regs);
    regs.eflags &= ~0x400u;  // the DOS trampoline clears the direction flag too
}

uint16_t far_call(FarPtr procedure, const uint16_t* args, uint16_t count) {
    return m().far_call(procedure.segment, procedure.offset, args, count);
}

void cpu_cli() { m().cpu().interrupts_enabled = false; }
void cpu_sti() { m().cpu().interrupts_enabled = true; }

void cpu_halt() {
    m().cpu().interrupts_enabled = false;
    m().settle_before_halt();
    pcsim::end_run(pcsim::EndKind::Halt, 0, "processor halted with interrupts disabled");
}

uint16_t cpu_code_segment() { return m().cpu().seg[pcsim::SEG_CS].selector; }
uint16_t cpu_data_segment() { return m().cpu().seg[pcsim::SEG_DS].selector; }

// The mode switches, step for step as the DOS side's instructions (crt0.S), with
// the processor operations pcsim offers.
namespace {

using pcsim::SegReg;
constexpr uint16_t kSelectorFlatData = 0x08;  // data, 4 GB
constexpr uint16_t kSelectorSmallData = 0x10; // data, 64 KB
constexpr uint16_t kSelectorCode = 0x18;      // code, based at our code segment
constexpr uint32_t kCr0ProtectionEnable = 0x01;
constexpr uint16_t kPortPost = 0x80;

void post(uint8_t code) { m().ports().out8(kPortPost, code); }

struct SavedSegments {
    uint16_t ds, es, gs, ss;
};

SavedSegments save_segments() {
    const auto& cpu = m().cpu();
    return SavedSegments{cpu.seg[pcsim::SEG_DS].selector, cpu.seg[pcsim::SEG_ES].selector,
                         cpu.seg[pcsim::SEG_GS].selector, cpu.seg[pcsim::SEG_SS].selector};
}

// Back in real mode: the selectors get their real-mode values again, the limits
// loaded in protected mode stay in force.
void restore_segments(const SavedSegments& s) {
    m().load_segment(pcsim::SEG_SS, s.ss);
    m().load_segment(pcsim::SEG_GS, s.gs);
    m().load_segment(pcsim::SEG_ES, s.es);
    m().load_segment(pcsim::SEG_DS, s.ds);
}

}  // namespace

void cpu_flat_switch_enter(const DescriptorTableImage* image) {
    pcsim::Machine& mc = m();
    const uint16_t back = mc.cpu().seg[pcsim::SEG_CS].selector;
    mc.load_gdtr(flat_of(image));
    const SavedSegments saved = save_segments();
    const uint32_t cr0 = mc.cr0() | kCr0ProtectionEnable;
    post(uint8_t(cr0));
    mc.write_cr0(cr0);
    mc.far_jump(kSelectorCode);
    post(0xF0);
    mc.load_segment(pcsim::SEG_DS, kSelectorFlatData);
    post(0xF1);
    mc.load_segment(pcsim::SEG_ES, kSelectorFlatData);
    post(0xF2);
    mc.load_segment(pcsim::SEG_GS, kSelectorFlatData);
    post(0xF3);
    mc.load_segment(pcsim::SEG_FS, kSelectorSmallData);
    post(0xF4);
    mc.load_segment(pcsim::SEG_SS, kSelectorSmallData);
    post(0xF5);
    mc.write_cr0(cr0 & ~kCr0ProtectionEnable);
    mc.far_jump(back);
    restore_segments(saved);
}

void cpu_flat_switch_leave(const DescriptorTableImage* image) {
    pcsim::Machine& mc = m();
    const uint16_t back = mc.cpu().seg[pcsim::SEG_CS].selector;
    mc.load_gdtr(flat_of(image));
    const SavedSegments saved = save_segments();
    const uint32_t cr0 = mc.cr0() | kCr0ProtectionEnable;
    mc.write_cr0(cr0);
    mc.far_jump(kSelectorCode);
    for (SegReg r : {pcsim::SEG_DS, pcsim::SEG_ES, pcsim::SEG_FS, pcsim::SEG_GS}) mc.load_segment(r, kSelectorSmallData);
    mc.write_cr0(cr0 & ~kCr0ProtectionEnable);
    mc.far_jump(back);
    restore_segments(saved);
}

void* data_record(void*) { return host::data_record(); }

uint16_t near_offset(const void* p) {
    const uint8_t* b = host::record_base();
    const uint8_t* q = static_cast<const uint8_t*>(p);
    if (q < b || q >= b + kDataRecordLimit)
        throw std::logic_error("a buffer handed to the machine lies outside the program's data record");
    return uint16_t(q - b);
}

void program_exit(uint8_t status) {
    Regs r{};
    r.ax = uint16_t(0x4C00 | status);
    m().interrupt(0x21, r);
    pcsim::end_run(pcsim::EndKind::Exit, status, "program ended");  // DOS did not end it
}

uint16_t psp_segment() { return host::g_psp; }

FarPtr critical_error_stub(bool dos2) {
    uint8_t* stub = m().memory().low() + host::g_stub_segment * 16u;
    for (size_t i = 0; i < sizeof kCriticalStub; ++i) stub[i] = kCriticalStub[i];
    stub[kCriticalStubFlagOperand] = uint8_t(kCriticalStubDos2);
    stub[kCriticalStubFlagOperand + 1] = 0;
    stub[kCriticalStubDos2] = dos2 ? 1 : 0;
    return FarPtr{0, host::g_stub_segment};
}

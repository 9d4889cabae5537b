// The virtual PC: construction from a board, the interrupt vector table and its
// service stubs, and the processor-state operations shared by the host build and
// the CPU emulator.
#include "sim/machine.h"

#include "sim/bios.h"
#include "sim/bus_text.h"
#include "sim/devices.h"
#include "sim/dos.h"
#include "sim/emulator.h"

namespace pcsim {

namespace {

constexpr uint8_t kIret = 0xCF;

}  // namespace

Machine::Machine(Board board)
    : board_(std::move(board)),
      memory_(clock_, board_.conventional_kb * 1024u, board_.extended_kb * 1024u),
      ports_(clock_) {
    clock_.set_limit(board_.time_limit_ms * kMs);
    if (!board_.bios_image.empty()) memory_.load_bios(board_.bios_image);
    for (uint32_t v = 0; v < 256; ++v) memory_.low()[kStubBase + v] = kIret;
    devices_ = make_devices(*this);
    bios_ = std::make_unique<BiosServices>(*this);
    dos_ = std::make_unique<DosServices>(*this);
}

Machine::~Machine() = default;

Emulator& Machine::emulator() {
    if (!emulator_) emulator_ = std::make_unique<Emulator>(*this);
    return *emulator_;
}

uint32_t Machine::vector(uint8_t n) {
    const uint8_t* p = memory_.low() + n * 4u;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Machine::set_vector(uint8_t n, uint16_t segment, uint16_t offset) {
    uint8_t* p = memory_.low() + n * 4u;
    p[0] = uint8_t(offset);
    p[1] = uint8_t(offset >> 8);
    p[2] = uint8_t(segment);
    p[3] = uint8_t(segment >> 8);
}

void Machine::set_service(uint8_t vector, Service service) {
    services_[vector] = std::move(service);
    set_vector(vector, kStubSegment, uint16_t(kStubOffset + vector));
}

bool Machine::stub_vector(uint16_t segment, uint16_t offset, uint8_t* vector) const {
    uint32_t linear = segment * 16u + offset;
    if (linear < kStubBase || linear >= kStubBase + 256) return false;
    uint8_t v = uint8_t(linear - kStubBase);
    if (!services_[v]) return false;
    if (vector) *vector = v;
    return true;
}

void Machine::note_unsupported(uint8_t vector, const Regs& regs) {
    record_.notes.push_back("unsupported service INT " + hex(vector, 2) + "h AX=" + hex(regs.ax, 4) + "h");
}

void Machine::run_service(uint8_t vector, Regs& regs) {
    if (!services_[vector]) {
        note_unsupported(vector, regs);
        regs.eflags |= FLAG_CF;
        return;
    }
    services_[vector](regs);
}

void Machine::interrupt(uint8_t vector, Regs& regs) {
    uint32_t v = this->vector(vector);
    uint16_t segment = uint16_t(v >> 16), offset = uint16_t(v);
    uint8_t served;
    if (stub_vector(segment, offset, &served) && served == vector) {
        run_service(vector, regs);
        return;
    }
    if (v == 0) fault("INT " + hex(vector, 2) + "h through a zero vector");
    emulator().run_interrupt(vector, regs);
}

uint16_t Machine::far_call(uint16_t segment, uint16_t offset, const uint16_t* args, int count) {
    return emulator().far_call(segment, offset, args, count);
}

void Machine::fault(const std::string& description) { end_run(EndKind::Fault, 0, description); }

void Machine::check_limit(SegReg seg, uint32_t offset, int size, const char* what) {
    const SegmentState& s = cpu_.seg[seg];
    if (uint64_t(offset) + uint64_t(size) - 1 > s.limit) {
        static const char* names[] = {"ES", "CS", "SS", "DS", "FS", "GS"};
        fault(std::string("general-protection fault: ") + what + " at " + names[seg] + ":" + hex(offset, 8) +
              "h (linear " + hex(s.base + offset, 8) + "h) beyond the segment limit " + hex(s.limit, 8) + "h");
    }
}

void Machine::flat_switch(uint32_t table_image_address, bool enter) {
    // The descriptor-table register image: 16-bit limit, 32-bit base.
    uint16_t table_limit = memory_.read16(table_image_address);
    uint32_t table_base = memory_.read16(table_image_address + 2) | uint32_t(memory_.read16(table_image_address + 4)) << 16;
    cpu_.gdt_base = table_base;
    cpu_.gdt_limit = table_limit;

    struct Descriptor {
        uint32_t base, limit;
        uint8_t access;
    };
    auto load = [&](uint16_t selector, const char* what) {
        if ((selector & ~7u) + 7u > table_limit || selector < 8)
            fault(std::string("general-protection fault: selector ") + hex(selector, 2) + "h outside the descriptor table (" + what + ")");
        uint32_t a = table_base + (selector & ~7u);
        uint8_t d[8];
        for (int i = 0; i < 8; ++i) d[i] = memory_.read8(a + i);
        Descriptor out;
        out.limit = uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[6] & 0x0F) << 16;
        out.base = uint32_t(d[2]) | uint32_t(d[3]) << 8 | uint32_t(d[4]) << 16 | uint32_t(d[7]) << 24;
        out.access = d[5];
        if (d[6] & 0x80) out.limit = (out.limit << 12) | 0xFFF;  // 4 KB granularity
        if (!(out.access & 0x80)) fault(std::string("segment not present: selector ") + hex(selector, 2) + "h (" + what + ")");
        return out;
    };
    auto load_data = [&](SegReg r, uint16_t selector) {
        Descriptor d = load(selector, "data segment");
        if ((d.access & 0x18) != 0x10 || !(d.access & 0x02))
            fault("general-protection fault: selector " + hex(selector, 2) + "h is not a writable data segment");
        cpu_.seg[r].limit = d.limit;
    };
    auto post = [&](uint8_t code) { ports_.out8(0x80, code); };

    uint32_t saved_ds = cpu_.seg[SEG_DS].selector, saved_es = cpu_.seg[SEG_ES].selector,
             saved_gs = cpu_.seg[SEG_GS].selector;
    if (enter) post(uint8_t(cpu_.cr0 | 1));
    cpu_.cr0 |= 1;
    Descriptor code = load(0x18, "code segment");
    if ((code.access & 0x18) != 0x18)
        fault("general-protection fault: selector 18h is not a code segment");
    if (code.base != cpu_.seg[SEG_CS].base)
        fault("the far jump through selector 18h lands at base " + hex(code.base, 8) + "h, not in the code segment at " +
              hex(cpu_.seg[SEG_CS].base, 8) + "h");
    if (enter) {
        post(0xF0);
        load_data(SEG_DS, 0x08); post(0xF1);
        load_data(SEG_ES, 0x08); post(0xF2);
        load_data(SEG_GS, 0x08); post(0xF3);
        load_data(SEG_FS, 0x10); post(0xF4);
        load_data(SEG_SS, 0x10); post(0xF5);
    } else {
        load_data(SEG_DS, 0x10);
        load_data(SEG_ES, 0x10);
        load_data(SEG_FS, 0x10);
        load_data(SEG_GS, 0x10);
    }
    cpu_.cr0 &= ~1u;
    // Back in real mode the selectors get their real-mode values again; the limits
    // loaded above stay in force.
    cpu_.seg[SEG_DS].selector = uint16_t(saved_ds);
    cpu_.seg[SEG_ES].selector = uint16_t(saved_es);
    cpu_.seg[SEG_GS].selector = uint16_t(saved_gs);
}

void Machine::finish(const RunEnd& end) {
    if (record_.ended) return;
    devices_->pit.flush();  // a tone still sounding ends with the run
    record_.ended = true;
    record_.end = end;
    record_.duration_ns = clock_.now();
}

}  // namespace pcsim

// The virtual PC: construction from a board, the interrupt vector table and its
// service stubs, and the processor-state operations shared by the host build and
// the CPU emulator.
#include "sim/board/machine.h"

#include <cstdio>
#include <random>

#include "sim/firmware/bios.h"
#include "sim/board/bus_text.h"
#include "sim/cpu/descriptor.h"
#include "sim/board/devices.h"
#include "sim/dos/dos.h"
#include "sim/cpu/emulator.h"
#include "sim/flash/flash_board.h"

namespace pcsim {

namespace {

constexpr uint8_t kIret = 0xCF;
constexpr uint32_t kDirtyFrom = 0x500;  // above the vector table and the BIOS data area

}  // namespace

Machine::Machine(Board board)
    : board_(std::move(board)),
      memory_(clock_, board_.conventional_kb * 1024u, board_.extended_kb * 1024u),
      ports_(clock_) {
    clock_.set_limit(board_.time_limit_ms * kMs);
    ports_.set_access_ns(board_.port_access_ns);
    if (!board_.bios_image.empty()) memory_.load_bios(board_.bios_image);
    if (board_.dirty_seed) {
        // Before the BIOS and DOS set up their areas; the vector table and the BIOS
        // data area are what POST leaves them, zeros.
        record_.dirty_seed = board_.dirty_seed;
        std::mt19937_64 random(board_.dirty_seed);
        for (uint32_t a = kDirtyFrom; a < memory_.conventional_bytes(); ++a) memory_.low()[a] = uint8_t(random());
    }
    for (uint32_t v = 0; v < 256; ++v) memory_.low()[kStubBase + v] = kIret;
    devices_ = make_devices(*this);
    check_flash_board(board_);
    flash_ = std::make_unique<FlashBoard>(*this);  // after the devices: its write enable sits over their ports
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

void Machine::interrupt(uint8_t vector, Regs& regs) { interrupt(vector, regs, {}); }

bool Machine::interrupt(uint8_t vector, Regs& regs, const std::vector<uint16_t>& frame) {
    uint32_t v = this->vector(vector);
    uint16_t segment = uint16_t(v >> 16), offset = uint16_t(v);
    uint8_t served;
    if (stub_vector(segment, offset, &served) && served == vector) {
        caller_ = Caller{};
        run_service(vector, regs);
        return false;
    }
    if (v == 0) fault("INT " + hex(vector, 2) + "h through a zero vector");
    return emulator().run_interrupt(vector, regs, frame);
}

uint16_t Machine::far_call(uint16_t segment, uint16_t offset, const uint16_t* args, int count) {
    return emulator().far_call(segment, offset, args, count);
}

bool Machine::devices_pending() { return devices_->kbc.input_pending(); }

void Machine::settle_devices() { devices_->kbc.catch_up(); }

void Machine::settle_before_halt() {
    KeyboardController& kbc = devices_->kbc;
    if (!kbc.input_pending()) return;
    if (kbc.input_due() > clock_.now()) clock_.advance(kbc.input_due() - clock_.now());
    kbc.catch_up();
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

void Machine::load_gdtr(uint32_t image_address) {
    cpu_.gdt_limit = memory_.read16(image_address);
    cpu_.gdt_base = memory_.read16(image_address + 2) | uint32_t(memory_.read16(image_address + 4)) << 16;
}

void Machine::note_mode_switch(bool to_protected, bool interrupts_enabled) {
    const bool nmi_masked = devices_->cmos.nmi_masked();
    record_.mode_switches.push_back(ModeSwitch{to_protected, interrupts_enabled, nmi_masked, clock_.now()});
    if (interrupts_enabled || !nmi_masked)
        fault(std::string("protection ") + (to_protected ? "enabled" : "disabled") + " with " +
              (interrupts_enabled && !nmi_masked ? "interrupts enabled and NMI unmasked"
               : interrupts_enabled             ? "interrupts enabled"
                                                : "NMI unmasked") +
              ": a timer tick or an NMI during the switch would crash a PC");
}

void Machine::write_cr0(uint32_t value) {
    const bool was = cpu_.protected_mode();
    cpu_.cr0 = value;
    if (cpu_.protected_mode() != was) note_mode_switch(cpu_.protected_mode(), cpu_.interrupts_enabled);
}

namespace {
const char* const kSegNames[SEG_COUNT] = {"ES", "CS", "SS", "DS", "FS", "GS"};
}

Descriptor Machine::read_descriptor(uint16_t selector, const char* what) {
    uint32_t at = 0;
    if (!descriptor_address(cpu_.gdt_base, cpu_.gdt_limit, selector, &at))
        fault("general-protection fault: selector " + hex(selector, 4) + "h outside the descriptor table (" + what + ")");
    uint8_t d[8];
    for (int i = 0; i < 8; ++i) d[i] = memory_.read8(at + i);
    Descriptor out = decode_descriptor(d);
    if (!out.present()) fault("segment not present: selector " + hex(selector, 4) + "h (" + what + ")");
    return out;
}

void Machine::far_jump(uint16_t selector) {
    SegmentState& cs = cpu_.seg[SEG_CS];
    if (!cpu_.protected_mode()) {
        if (uint32_t(selector) * 16u != cs.base)
            fault("a far jump to segment " + hex(selector, 4) + "h leaves the code the host build runs in (at " +
                  hex(cs.base, 8) + "h)");
        cs.selector = selector;
        return;
    }
    Descriptor code = read_descriptor(selector, "code segment");
    if (!code.code()) fault("general-protection fault: selector " + hex(selector, 4) + "h is not a code segment");
    if (code.base != cs.base)
        fault("the far jump through selector " + hex(selector, 4) + "h lands at base " + hex(code.base, 8) +
              "h, not in the code segment at " + hex(cs.base, 8) + "h");
    cs.selector = selector;
    cs.limit = code.limit;
}

void Machine::load_segment(SegReg r, uint16_t selector) {
    SegmentState& s = cpu_.seg[r];
    if (!cpu_.protected_mode()) {
        s.selector = selector;
        s.base = uint32_t(selector) * 16u;
        return;
    }
    Descriptor d = read_descriptor(selector, kSegNames[r]);
    if (!d.writable_data())
        fault(std::string("general-protection fault: selector ") + hex(selector, 4) + "h loaded into " + kSegNames[r] +
              " is not a writable data segment");
    s.selector = selector;
    s.base = d.base;
    s.limit = d.limit;
}

void Machine::finish(const RunEnd& end) {
    if (record_.ended) return;
    devices_->pit.flush();  // a tone still sounding ends with the run
    // A run that waited out its time limit after the last scripted key often
    // waited for one more: say that the script had run out.
    const KeyboardController& kbc = devices_->kbc;
    if (end.kind == EndKind::TimeLimit && kbc.script_started() && kbc.keys_left() == 0) {
        char when[48];
        std::snprintf(when, sizeof when, "%llu ms", static_cast<unsigned long long>(kbc.last_key_done_ns() / kMs));
        record_.notes.push_back(kbc.keys_scripted() == 0
                                    ? std::string("the key script is empty: the program looked at the keyboard, "
                                                  "and no key came before the time limit")
                                    : kbc.keys_scripted() == 1
                                          ? std::string("the key script ran out: its one key was taken by ") + when +
                                                ", and no key came after it before the time limit"
                                          : "the key script ran out: its " + std::to_string(kbc.keys_scripted()) +
                                                " keys were all taken by " + when +
                                                ", and no key came after them before the time limit");
    }
    record_.ended = true;
    record_.end = end;
    record_.duration_ns = clock_.now();
}

}  // namespace pcsim

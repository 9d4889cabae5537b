// The DOS services of the virtual PC: the INT 21h dispatcher, console I/O, vectors,
// version, drive and directory, termination, DOS's default INT 22h/23h/24h
// handlers, and the multiplex (INT 2Fh) and EMS/VCPI (INT 67h) presence answers of
// the memory managers the board has.
#include "sim/dos/dos.h"

#include <cstring>

#include "sim/board/bus_text.h"
#include "sim/board/devices.h"
#include "sim/cpu/emulator.h"
#include "sim/dos/dos_internal.h"

namespace pcsim {

namespace {

constexpr uint8_t kIntTerminate = 0x20, kIntDos = 0x21, kIntTerminateAddress = 0x22, kIntBreak = 0x23,
                  kIntCriticalError = 0x24, kIntMultiplex = 0x2F, kIntEms = 0x67;

constexpr uint8_t kFnTerminateOld = 0x00;
constexpr uint8_t kOemMicrosoft = 0xFF;   // BH of function 30h
constexpr uint8_t kLastDrive = 5;         // LASTDRIVE=E, DOS's default
constexpr uint8_t kCtrlC = 0x03;
constexpr uint8_t kExtendedKey = 0x00, kExtendedKeyE0 = 0xE0;
constexpr size_t kMaxPrintString = 0x10000;

// Multiplex (INT 2Fh) functions and answers.
constexpr uint16_t kXmsInstalled = 0x4300;
constexpr uint8_t kXmsPresent = 0x80;
constexpr uint16_t kDpmiInstalled = 0x1687;
constexpr uint16_t kDpmiFlags32Bit = 0x0001;
constexpr uint8_t kDpmiProcessor386 = 3;
constexpr uint16_t kDpmiVersion090 = 0x005A;

// EMS (INT 67h) functions and status codes, and VCPI's installation check.
constexpr uint8_t kEmsStatus = 0x40, kEmsPageFrame = 0x41, kEmsPageCounts = 0x42, kEmsVersion = 0x46;
constexpr uint8_t kEmsOk = 0x00, kEmsFunctionUnknown = 0x84;
constexpr uint16_t kEmsFrameSegment = 0xD000;
constexpr uint16_t kEmsPages = 256;       // 4 MB of 16 KB pages
constexpr uint8_t kEmsVersion40 = 0x40;
constexpr uint16_t kVcpiInstalled = 0xDE00;
constexpr uint16_t kVcpiVersion10 = 0x0100;

// In the DOS area: the drive's block device header, and a RETF that stands for the
// DPMI mode-switch entry (pcsim offers no protected mode to programs).
constexpr uint16_t kDeviceAttrBlock = 0x0000;
constexpr uint16_t kDpmiEntryOffset = 0x0020;
constexpr uint8_t kRetf = 0xCB;

}  // namespace

DosServices::DosServices(Machine& machine) : m_(machine), s_(new State(machine)) {
    // DOS calls INT 24h with the registers of the INT 21h call that failed on the
    // stack above the handler's own return: a handler may return to the program
    // itself.
    s_->critical_call = [this](Regs& r) {
        std::vector<uint16_t> frame;
        if (const Regs* c = s_->critical_caller) {
            // The INT 21h's own return address stays where the call put it; this
            // copy points at the sentinel, so a handler returning through it
            // ends the nested run, and DOS hands its registers to the caller.
            frame = {uint16_t(c->eflags), kSentinelSegment, kSentinelOffset, c->es, c->ds, c->bp,
                     c->di,               c->si,            c->dx,           c->cx, c->bx, c->ax};
        }
        s_->critical_direct_return = m_.interrupt(kIntCriticalError, r, frame);
    };
    s_->init_memory();
    s_->init_files();
    s_->change_dir(m_.board().dos.current_dir);

    uint8_t* header = s_->at(kDosAreaSegment, kDiskDeviceHeaderOffset);
    std::memset(header, 0, 18);
    std::memset(header, 0xFF, 4);           // no next driver
    header[4] = uint8_t(kDeviceAttrBlock);  // bit 15 clear: a block device
    header[5] = uint8_t(kDeviceAttrBlock >> 8);
    header[10] = 1;                         // one unit
    *s_->at(kDosAreaSegment, kDpmiEntryOffset) = kRetf;

    m_.set_service(kIntTerminate, [this](Regs&) { s_->terminate(0, "program ended (INT 20h)"); });
    m_.set_service(kIntDos, [this](Regs& r) { int21(r); });
    // INT 22h is the address DOS returns to when a program ends; nothing raises it.
    m_.set_service(kIntTerminateAddress, [this](Regs& r) {
        m_.note_unsupported(kIntTerminateAddress, r);
        r.eflags |= FLAG_CF;
    });
    // DOS's own Ctrl-C handler ends the program.
    m_.set_service(kIntBreak, [this](Regs&) { s_->terminate(0, "program ended by Ctrl-C (INT 23h)"); });
    // DOS's own critical-error handler asks the user "Abort, Retry, Fail?". pcsim
    // has no user to ask: it records the prompt and answers Fail, so a run shows
    // whether the program's own handler was in place.
    m_.set_service(kIntCriticalError, [this](Regs& r) {
        std::string what = (r.ah & 0x80) ? "device error" : std::string(1, char('A' + r.al)) + ": error " + hex(uint8_t(r.di), 2) + "h";
        m_.record().notes.push_back("critical error (" + what + "): DOS prompted \"Abort, Retry, Fail?\", answered Fail");
        r.al = int24::kFail;
    });
    m_.set_service(kIntMultiplex, [this](Regs& r) { int2f(r); });
    const MemoryManagers& mm = m_.board().memory_managers;
    // Without an EMS or VCPI driver nothing owns INT 67h: its vector stays zero.
    if (mm.ems || mm.vcpi) m_.set_service(kIntEms, [this](Regs& r) { int67(r); });
}

DosServices::~DosServices() {
    for (auto& f : s_->sft)
        if (f.file) std::fclose(f.file);
    delete s_;
}

uint16_t DosServices::current_psp() const { return s_->psp; }

void DosServices::set_critical_error_call(CriticalErrorCall call) { s_->critical_call = std::move(call); }

uint16_t DosServices::State::read_key() {
    if (pending_scan) {
        uint8_t scan = pending_scan;
        pending_scan = 0;
        return scan;
    }
    uint16_t code = m.devices().kbc.bios_read_key();
    uint8_t ascii = uint8_t(code), scan = uint8_t(code >> 8);
    if (ascii == kExtendedKey || ascii == kExtendedKeyE0) {
        // An extended key reads as 0, then its scan code on the next call.
        pending_scan = scan;
        return 0;
    }
    return ascii;
}

void DosServices::console(Regs& r) {
    State& s = *s_;
    switch (r.ah) {
        case dosfn::kCharInputEcho:
        case dosfn::kCharInput:
            for (;;) {
                uint8_t c = uint8_t(s.read_key());
                if (c == kCtrlC) {
                    // DOS raises INT 23h; a handler that returns lets the call go on.
                    m_.interrupt(kIntBreak, r);
                    continue;
                }
                if (r.ah == dosfn::kCharInputEcho && c) s.append_stdout(char(c));
                r.al = c;
                return;
            }
        case dosfn::kDirectInput: r.al = uint8_t(s.read_key()); return;
        case dosfn::kCharOutput:
            s.append_stdout(char(r.dl));
            r.al = r.dl;
            return;
        case dosfn::kDirectConsoleIo:
            if (r.dl != 0xFF) {
                s.append_stdout(char(r.dl));
                r.al = r.dl;
                return;
            }
            // Input without waiting: ZF set when no key is there.
            if (s.pending_scan || m_.devices().kbc.bios_key_available()) {
                r.al = uint8_t(s.read_key());
                r.eflags &= ~FLAG_ZF;
            } else {
                r.al = 0;
                r.eflags |= FLAG_ZF;
            }
            return;
        case dosfn::kPrintString: {
            uint32_t a = r.ds * 16u + r.dx;
            for (size_t i = 0; i < kMaxPrintString; ++i) {
                uint8_t c = m_.memory().read8(a + uint32_t(i));
                if (c == '$') break;
                s.append_stdout(char(c));
            }
            r.al = '$';
            return;
        }
        case dosfn::kInputStatus:
            r.al = (s.pending_scan || m_.devices().kbc.bios_key_available()) ? 0xFF : 0x00;
            return;
        default: m_.note_unsupported(kIntDos, r); r.eflags |= FLAG_CF; return;
    }
}

void DosServices::int21(Regs& r) {
    State& s = *s_;
    switch (r.ah) {
        case kFnTerminateOld: s.terminate(0, "program ended (INT 21h function 00h)");
        case dosfn::kCharInputEcho:
        case dosfn::kCharOutput:
        case dosfn::kDirectConsoleIo:
        case dosfn::kDirectInput:
        case dosfn::kCharInput:
        case dosfn::kPrintString:
        case dosfn::kInputStatus: return console(r);
        case dosfn::kSelectDrive:
            // Only the board's drive exists; selecting another leaves it current.
            r.al = std::max<uint8_t>(kLastDrive, uint8_t(s.drive_number() + 1));
            return;
        case dosfn::kCurrentDrive: r.al = s.drive_number(); return;
        case dosfn::kSetVector: m_.set_vector(r.al, r.ds, r.dx); return;
        case dosfn::kGetVector: {
            uint32_t v = m_.vector(r.al);
            r.es = uint16_t(v >> 16);
            r.bx = uint16_t(v);
            return;
        }
        case dosfn::kVersion:
            r.al = uint8_t(m_.board().dos.major);
            r.ah = uint8_t(m_.board().dos.minor);
            r.bh = kOemMicrosoft;
            r.bl = 0;
            r.cx = 0;
            return;
        case dosfn::kChangeDir: {
            uint16_t e = s.change_dir(read_asciiz(m_, r.ds, r.dx));
            if (e) return set_error(r, e);
            return clear_cf(r);
        }
        case dosfn::kCurrentDir: {
            if (r.dl != 0 && r.dl != s.drive_number() + 1) return set_error(r, doserr::kInvalidDrive);
            std::string dir = s.current_dir_text();
            uint32_t a = r.ds * 16u + r.si;
            for (size_t i = 0; i <= dir.size(); ++i) m_.memory().write8(a + uint32_t(i), i < dir.size() ? uint8_t(dir[i]) : 0);
            r.ax = 0x0100;  // what MS-DOS leaves in AX
            return clear_cf(r);
        }
        case dosfn::kCreate:
        case dosfn::kOpen:
        case dosfn::kClose:
        case dosfn::kRead:
        case dosfn::kWrite:
        case dosfn::kDelete:
        case dosfn::kSeek:
        case dosfn::kIoctl: return s.files(r);
        case dosfn::kAllocate:
        case dosfn::kFree:
        case dosfn::kResize: return s.memory(r);
        case dosfn::kTerminate: s.terminate(r.al, "program ended");
        case dosfn::kGetPsp:
            if (m_.board().dos.major < 3) {  // DOS 3.0 brought function 62h
                m_.note_unsupported(kIntDos, r);
                r.al = 0;  // what DOS 2 answers to a function it does not have
                return;
            }
            r.bx = s.psp;
            return;
        default:
            m_.note_unsupported(kIntDos, r);
            set_error(r, doserr::kInvalidFunction);
            return;
    }
}

void DosServices::int2f(Regs& r) {
    const MemoryManagers& mm = m_.board().memory_managers;
    switch (r.ax) {
        case kXmsInstalled:
            if (mm.xms) r.al = kXmsPresent;  // absent: AL stays as it was
            return;
        case kDpmiInstalled:
            if (!mm.dpmi) return;  // absent: AX stays non-zero
            r.ax = 0;
            r.bx = kDpmiFlags32Bit;
            r.cl = kDpmiProcessor386;
            r.dx = kDpmiVersion090;
            r.si = 0;
            r.es = kDosAreaSegment;
            r.di = kDpmiEntryOffset;
            return;
        default: m_.note_unsupported(kIntMultiplex, r); r.eflags |= FLAG_CF; return;
    }
}

void DosServices::int67(Regs& r) {
    const MemoryManagers& mm = m_.board().memory_managers;
    if (r.ax == kVcpiInstalled) {
        if (mm.vcpi) {
            r.ah = kEmsOk;
            r.bx = kVcpiVersion10;
        } else {
            r.ah = kEmsFunctionUnknown;  // an EMS driver without VCPI
        }
        return;
    }
    if (!mm.ems) {
        r.ah = kEmsFunctionUnknown;
        return;
    }
    switch (r.ah) {
        case kEmsStatus: r.ah = kEmsOk; return;
        case kEmsPageFrame: r.ah = kEmsOk; r.bx = kEmsFrameSegment; return;
        case kEmsPageCounts: r.ah = kEmsOk; r.bx = kEmsPages; r.dx = kEmsPages; return;
        case kEmsVersion: r.ah = kEmsOk; r.al = kEmsVersion40; return;
        default:
            m_.note_unsupported(kIntEms, r);
            r.ah = kEmsFunctionUnknown;
            r.eflags |= FLAG_CF;
            return;
    }
}

}  // namespace pcsim

// DOS handles and file calls: the system file table, each process's handle table
// in its PSP (handles 0-4 are CON, CON, CON, AUX and PRN, as DOS opens them), create,
// open, close, read, write, delete, seek and device information, and the critical
// errors of injected disk faults.
#include <cctype>
#include <cerrno>
#include <system_error>
#include <unistd.h>

#include "sim/firmware/bios.h"
#include "sim/dos/dos_internal.h"

namespace pcsim {

namespace fs = std::filesystem;

namespace {

// System file table entries DOS opens at start-up, and the handles that refer to them.
constexpr uint8_t kSftCon = 0, kSftAux = 1, kSftPrn = 2;
constexpr uint8_t kStandardJft[5] = {kSftCon, kSftCon, kSftCon, kSftAux, kSftPrn};

// Open access codes (AL bits 0-2 of function 3Dh).
constexpr uint8_t kAccessRead = 0, kAccessWrite = 1, kAccessReadWrite = 2;
constexpr uint8_t kAccessMask = 0x07;

// Seek origins (AL of function 42h).
constexpr uint8_t kSeekStart = 0, kSeekCurrent = 1, kSeekEnd = 2;

// IOCTL subfunctions (AL of function 44h) and device information words.
constexpr uint8_t kIoctlGetInfo = 0x00;
constexpr uint16_t kInfoCon = 0x80D3;       // device, console input and output, special, no EOF
constexpr uint16_t kInfoAux = 0x80C0;
constexpr uint16_t kInfoPrn = 0xA0C0;
constexpr uint16_t kInfoNul = 0x8084;
constexpr uint16_t kInfoFileClean = 0x0040;  // bit 6: file not written since open

// Create attributes (CX of 3Ch) a plain file cannot have.
constexpr uint16_t kAttrVolume = 0x08, kAttrDirectory = 0x10;

// Critical-error type bits (AH of INT 24h) and error codes (DI).
constexpr uint8_t kCeWrite = 0x01;
constexpr uint8_t kCeFailAllowed = 0x08, kCeRetryAllowed = 0x10, kCeIgnoreAllowed = 0x20;
constexpr uint8_t kAreaDirectory = 2, kAreaData = 3;
constexpr uint16_t kCeWriteFault = 0x0A, kCeReadFault = 0x0B;

// Largest file a write may make: the capacity pcsim gives the drive. A write past
// it stops short, as DOS's write on a full disk does (CF clear, AX < CX).
constexpr uint64_t kDriveCapacity = 64ull * 1024 * 1024;

constexpr char kCtrlZ = 0x1A;

// DOS's character devices, found by name (any extension) in every directory:
// COM1-COM4 are serial ports as AUX (COM1) is, LPT1-LPT3 printers as PRN (LPT1).
OpenFile::Kind device_named(const std::string& dos_name) {
    size_t slash = dos_name.find_last_of('\\');
    std::string base = dos_name.substr(slash == std::string::npos ? 0 : slash + 1);
    base = base.substr(0, base.find('.'));
    if (base == "CON") return OpenFile::Kind::Con;
    if (base == "AUX") return OpenFile::Kind::Aux;
    if (base == "PRN") return OpenFile::Kind::Prn;
    if (base == "NUL") return OpenFile::Kind::Nul;
    if (base.size() == 4 && base.compare(0, 3, "COM") == 0 && base[3] >= '1' && base[3] <= '4')
        return OpenFile::Kind::Aux;
    if (base.size() == 4 && base.compare(0, 3, "LPT") == 0 && base[3] >= '1' && base[3] <= '3')
        return OpenFile::Kind::Prn;
    return OpenFile::Kind::Free;
}

}  // namespace

std::string read_asciiz(Machine& m, uint16_t segment, uint16_t offset, size_t limit) {
    std::string s;
    for (size_t i = 0; i < limit; ++i) {
        uint8_t c = m.memory().read8(segment * 16u + uint16_t(offset + i));
        if (!c) break;
        s += char(c);
    }
    return s;
}

void DosServices::State::init_files() {
    sft[kSftCon].kind = OpenFile::Kind::Con;
    sft[kSftAux].kind = OpenFile::Kind::Aux;
    sft[kSftPrn].kind = OpenFile::Kind::Prn;
    for (uint8_t i : {kSftCon, kSftAux, kSftPrn}) sft[i].access = kAccessReadWrite;
    own_jft.fill(kJftUnused);
    for (int h = 0; h < 5; ++h) {
        own_jft[h] = kStandardJft[h];
        ++sft[kStandardJft[h]].refs;
    }
}

namespace {

// The handle table of the current process: the one its PSP points at (PSP:34h, size
// at PSP:32h), or DOS's own while there is no process.
struct Jft {
    uint8_t* entries;
    int size;
};

}  // namespace

static Jft current_jft(DosServices::State& s) {
    if (!s.psp) return Jft{s.own_jft.data(), int(s.own_jft.size())};
    uint16_t off = s.word(s.psp, psp::kJftPointer), seg = s.word(s.psp, psp::kJftPointer + 2);
    return Jft{s.at(seg, off), s.word(s.psp, psp::kJftSize)};
}

static OpenFile* handle_file(DosServices::State& s, uint16_t handle) {
    Jft j = current_jft(s);
    if (handle >= j.size || j.entries[handle] == kJftUnused || j.entries[handle] >= s.sft.size()) return nullptr;
    OpenFile& f = s.sft[j.entries[handle]];
    return f.kind == OpenFile::Kind::Free ? nullptr : &f;
}

static void note_written(Machine& m, const std::string& dos_name) {
    auto& list = m.record().files_written;
    for (const auto& n : list)
        if (n == dos_name) return;
    list.push_back(dos_name);
}

static void release(OpenFile& f) {
    if (--f.refs > 0) return;
    if (f.file) std::fclose(f.file);
    f = OpenFile{};
}

void DosServices::State::close_process_files(uint16_t psp_segment) {
    uint16_t saved = psp;
    psp = psp_segment;
    Jft j = current_jft(*this);
    for (int h = 0; h < j.size; ++h) {
        if (j.entries[h] == kJftUnused || j.entries[h] >= sft.size()) continue;
        // DOS closes them; the record keeps which disk files the program left open.
        if (sft[j.entries[h]].kind == OpenFile::Kind::Disk)
            m.record().files_left_open.push_back(sft[j.entries[h]].dos_name);
        release(sft[j.entries[h]]);
        j.entries[h] = kJftUnused;
    }
    psp = saved;
}

bool DosServices::State::disk_fault(Regs& r, bool write, uint8_t area) {
    int from = m.board().faults.disk_fault_from_call;
    ++file_calls;
    if (from <= 0 || file_calls < from) return false;
    // DOS 2 knows no Fail answer and no allowed-answer bits; it retries on 1,
    // ignores on 0 and aborts the program on anything else.
    const bool dos2 = m.board().dos.major < 3;
    for (int retries = 0;; ++retries) {
        Regs e{};
        const uint8_t allowed = dos2 ? 0 : uint8_t(kCeIgnoreAllowed | kCeRetryAllowed | kCeFailAllowed);
        e.ah = uint8_t(allowed | area << 1 | (write ? kCeWrite : 0));
        e.al = drive_number();
        e.di = write ? kCeWriteFault : kCeReadFault;
        e.bp = kDosAreaSegment;
        e.si = kDiskDeviceHeaderOffset;
        e.ds = r.ds;
        e.es = r.es;
        e.eflags = r.eflags;
        critical_caller = &r;
        critical_direct_return = false;
        critical_call(e);
        critical_caller = nullptr;
        if (critical_direct_return) {
            // The call returns with what the handler left: DOS's own error path
            // never runs.
            m.record().notes.push_back("critical error: INT 24h returned to the program itself");
            r = e;
            return true;
        }
        if (dos2 && e.al > int24::kAbort) {
            m.record().notes.push_back("critical error: INT 24h answered AL=" + std::to_string(e.al) +
                                       ", which DOS 2 takes as Abort");
            e.al = int24::kAbort;
        }
        switch (e.al) {
            case int24::kIgnore:
                // DOS goes on as if the transfer had succeeded; the injected fault
                // leaves no damage behind, so pcsim carries the call out.
                return false;
            case int24::kRetry:
                // The injected fault persists; a handler that keeps asking for a
                // retry would hold the run for ever, so the retries are bounded.
                if (retries < DosServices::kMaxCriticalRetries) continue;
                m.record().notes.push_back("critical error: retries exhausted, the call fails");
                set_error(r, doserr::kFailOnInt24);
                return true;
            case int24::kAbort:
                terminate(0, "program aborted after a critical error (INT 24h answered Abort)");
            case int24::kFail:
                set_error(r, doserr::kFailOnInt24);
                return true;
            default:
                m.record().notes.push_back("critical error: INT 24h answered AL=" + std::to_string(e.al) +
                                           ", taken as Fail");
                set_error(r, doserr::kFailOnInt24);
                return true;
        }
    }
}

// Function 3Ch (create or truncate) and 3Dh (open existing).
static void open_file(DosServices::State& s, Regs& r, bool create) {
    uint8_t access = kAccessReadWrite;
    if (!create) {
        access = r.al & kAccessMask;
        if (access > kAccessReadWrite) return set_error(r, doserr::kInvalidAccessCode);
    } else if (r.cx & (kAttrVolume | kAttrDirectory)) {
        return set_error(r, doserr::kAccessDenied);
    }
    // A free handle and a free system file table entry, lowest first, as DOS picks.
    Jft j = current_jft(s);
    int handle = -1;
    for (int h = 0; h < j.size && handle < 0; ++h)
        if (j.entries[h] == kJftUnused) handle = h;
    int slot = -1;
    for (int i = 0; i < int(s.sft.size()) && slot < 0; ++i)
        if (s.sft[i].kind == OpenFile::Kind::Free) slot = i;
    if (handle < 0 || slot < 0) return set_error(r, doserr::kTooManyOpenFiles);

    std::string name = read_asciiz(s.m, r.ds, r.dx);
    ResolvedName n;
    if (s.on_diskette(name)) {
        // Drive A: is the diskette, served for reading only.
        if (create || access != kAccessRead) return set_error(r, doserr::kAccessDenied);
        if (uint16_t err = s.diskette_copy(name, &n)) return set_error(r, err);
    } else {
        n = s.resolve(name);
    }
    OpenFile f;
    OpenFile::Kind device = n.error ? OpenFile::Kind::Free : device_named(n.dos);
    if (device == OpenFile::Kind::Free) {
        if (n.error) return set_error(r, create && n.error == doserr::kFileNotFound ? doserr::kPathNotFound : n.error);
        if (s.disk_fault(r, create, kAreaDirectory)) return;
        // DOS looks the name up in the directory (a diskette's was read above).
        if (!s.on_diskette(name)) s.charge_directory();
        if (n.is_dir) return set_error(r, doserr::kAccessDenied);
        if (!create && !n.exists) return set_error(r, doserr::kFileNotFound);
        const char* mode = create ? "w+b" : access == kAccessRead ? "rb" : "r+b";
        std::FILE* file = std::fopen(n.host.c_str(), mode);
        if (!file) return set_error(r, errno == ENOENT ? doserr::kPathNotFound : doserr::kAccessDenied);
        f.kind = OpenFile::Kind::Disk;
        f.file = file;
        f.access = access;
        f.dos_name = n.dos;
        f.host = n.host;
        f.on_diskette = s.on_diskette(name);
        f.diskette_sectors = std::move(n.diskette_sectors);
        if (create) {
            f.written = true;
            note_written(s.m, n.dos);
        }
    } else {
        f.kind = device;
        f.access = access;
    }
    f.refs = 1;
    s.sft[slot] = f;
    j.entries[handle] = uint8_t(slot);
    r.ax = uint16_t(handle);
    clear_cf(r);
}

// Cooked input from CON: a line typed on the keyboard with its CR LF, echoed
// (Ctrl-Z as ^Z). A line that begins with Ctrl-Z is the end of the file: the
// read returns nothing, as DOS's CON does for COPY CON and a response file.
static std::string con_line(DosServices::State& s) {
    std::string line;
    for (;;) {
        uint8_t c = uint8_t(s.read_key());
        if (c == '\r') break;
        if (c == 0) continue;  // the scan code of an extended key follows
        if (c == '\b') {
            if (!line.empty()) {
                const bool caret = line.back() == kCtrlZ;
                line.pop_back();
                for (int i = 0; i < (caret ? 2 : 1); ++i)
                    for (char e : {'\b', ' ', '\b'}) s.append_stdout(e);
            }
            continue;
        }
        if (line.size() >= 126) continue;  // DOS's line buffer is full: the key is refused
        line += char(c);
        if (c == kCtrlZ) {
            s.append_stdout('^');
            s.append_stdout('Z');
        } else {
            s.append_stdout(char(c));
        }
    }
    s.append_stdout('\r');
    s.append_stdout('\n');
    if (!line.empty() && line[0] == kCtrlZ) return std::string();
    return line + "\r\n";
}

void DosServices::State::append_stdout(char c) {
    m.record().stdout_text += c;
    m.bios().teletype(uint8_t(c));
}

static void read_file(DosServices::State& s, Regs& r) {
    OpenFile* f = handle_file(s, r.bx);
    if (!f) return set_error(r, doserr::kInvalidHandle);
    if (f->access == kAccessWrite) return set_error(r, doserr::kAccessDenied);
    uint32_t base = r.ds * 16u + r.dx;
    std::vector<uint8_t> data;
    switch (f->kind) {
        case OpenFile::Kind::Con:
            if (s.con_pending.empty()) s.con_pending = con_line(s);
            data.assign(s.con_pending.begin(), s.con_pending.begin() + std::min<size_t>(r.cx, s.con_pending.size()));
            s.con_pending.erase(0, data.size());
            break;
        case OpenFile::Kind::Disk: {
            if (s.disk_fault(r, false, kAreaData)) return;
            data.resize(r.cx);
            size_t got = 0;
            if (std::fseek(f->file, long(f->position), SEEK_SET) == 0) got = std::fread(data.data(), 1, data.size(), f->file);
            data.resize(got);
            s.charge_transfer(*f, f->position, uint32_t(got));
            f->position += uint32_t(got);
            break;
        }
        default: break;  // AUX, PRN and NUL have nothing to read: end of file
    }
    for (size_t i = 0; i < data.size(); ++i) s.m.memory().write8(base + uint32_t(i), data[i]);
    r.ax = uint16_t(data.size());
    clear_cf(r);
}

static void write_file(DosServices::State& s, Regs& r) {
    OpenFile* f = handle_file(s, r.bx);
    if (!f) return set_error(r, doserr::kInvalidHandle);
    if (f->access == kAccessRead) return set_error(r, doserr::kAccessDenied);
    uint32_t base = r.ds * 16u + r.dx;
    std::vector<uint8_t> data(r.cx);
    for (size_t i = 0; i < data.size(); ++i) data[i] = s.m.memory().read8(base + uint32_t(i));
    switch (f->kind) {
        case OpenFile::Kind::Con:
            for (uint8_t c : data) s.append_stdout(char(c));
            break;
        case OpenFile::Kind::Disk: {
            if (s.disk_fault(r, true, kAreaData)) return;
            f->written = true;
            note_written(s.m, f->dos_name);
            std::fflush(f->file);
            if (data.empty()) {
                // A write of no bytes sets the file's size to the position.
                if (f->position <= kDriveCapacity && ftruncate(fileno(f->file), off_t(f->position)) != 0)
                    return set_error(r, doserr::kAccessDenied);
                break;
            }
            uint64_t room = f->position >= kDriveCapacity ? 0 : kDriveCapacity - f->position;
            // A board may give the disk less free space: the writes of the run
            // use it up, and the one that meets the end stops short.
            const uint64_t free_bytes = s.m.board().faults.disk_free_bytes;
            if (free_bytes != 0) {
                const uint64_t left = s.bytes_written >= free_bytes ? 0 : free_bytes - s.bytes_written;
                if (left < room) room = left;
            }
            if (data.size() > room) data.resize(size_t(room));
            size_t put = 0;
            if (!data.empty() && std::fseek(f->file, long(f->position), SEEK_SET) == 0)
                put = std::fwrite(data.data(), 1, data.size(), f->file);
            std::fflush(f->file);
            s.charge_transfer(*f, f->position, uint32_t(put));
            f->position += uint32_t(put);
            s.bytes_written += put;
            r.ax = uint16_t(put);
            clear_cf(r);
            return;
        }
        default: break;  // AUX, PRN and NUL take everything
    }
    r.ax = r.cx;
    clear_cf(r);
}

static void close_file(DosServices::State& s, Regs& r) {
    OpenFile* f = handle_file(s, r.bx);
    if (!f) return set_error(r, doserr::kInvalidHandle);
    if (f->kind == OpenFile::Kind::Disk && s.disk_fault(r, f->written, kAreaDirectory)) return;
    // DOS writes the entry's size and the FAT of a file that was written.
    if (f->kind == OpenFile::Kind::Disk && f->written) s.charge_directory();
    Jft j = current_jft(s);
    release(*f);
    j.entries[r.bx] = kJftUnused;
    clear_cf(r);
}

static void delete_file(DosServices::State& s, Regs& r) {
    ResolvedName n = s.resolve(read_asciiz(s.m, r.ds, r.dx));
    if (n.error) return set_error(r, n.error);
    if (s.disk_fault(r, true, kAreaDirectory)) return;
    s.charge_directory();
    if (!n.exists) return set_error(r, doserr::kFileNotFound);
    if (n.is_dir || access(n.host.c_str(), W_OK) != 0) return set_error(r, doserr::kAccessDenied);
    std::error_code ec;
    if (!fs::remove(n.host, ec)) return set_error(r, doserr::kAccessDenied);
    clear_cf(r);
}

static void seek_file(DosServices::State& s, Regs& r) {
    OpenFile* f = handle_file(s, r.bx);
    if (!f) return set_error(r, doserr::kInvalidHandle);
    uint32_t offset = uint32_t(r.cx) << 16 | r.dx;
    uint32_t origin = 0;
    switch (r.al) {
        case kSeekStart: origin = 0; break;
        case kSeekCurrent: origin = f->position; break;
        case kSeekEnd: {
            std::error_code ec;
            origin = f->kind == OpenFile::Kind::Disk ? uint32_t(fs::file_size(f->host, ec)) : 0;
            if (ec) origin = 0;
            break;
        }
        default: return set_error(r, doserr::kInvalidFunction);
    }
    // DOS keeps the pointer as 32 bits and lets it wrap; a read there finds no data.
    f->position = f->kind == OpenFile::Kind::Disk ? origin + offset : 0;
    r.dx = uint16_t(f->position >> 16);
    r.ax = uint16_t(f->position);
    clear_cf(r);
}

static void ioctl(DosServices::State& s, Regs& r) {
    switch (r.al) {
        case kIoctlGetInfo: {
            OpenFile* f = handle_file(s, r.bx);
            if (!f) return set_error(r, doserr::kInvalidHandle);
            uint16_t info = 0;
            switch (f->kind) {
                case OpenFile::Kind::Con: info = kInfoCon; break;
                case OpenFile::Kind::Aux: info = kInfoAux; break;
                case OpenFile::Kind::Prn: info = kInfoPrn; break;
                case OpenFile::Kind::Nul: info = kInfoNul; break;
                case OpenFile::Kind::Disk: info = uint16_t(s.drive_number() | (f->written ? 0 : kInfoFileClean)); break;
                case OpenFile::Kind::Free: break;
            }
            r.dx = info;
            r.ax = info;
            clear_cf(r);
            return;
        }
        default:
            s.m.note_unsupported(0x21, r);
            return set_error(r, doserr::kInvalidFunction);
    }
}

void DosServices::State::files(Regs& r) {
    switch (r.ah) {
        case dosfn::kCreate: return open_file(*this, r, true);
        case dosfn::kOpen: return open_file(*this, r, false);
        case dosfn::kClose: return close_file(*this, r);
        case dosfn::kRead: return read_file(*this, r);
        case dosfn::kWrite: return write_file(*this, r);
        case dosfn::kDelete: return delete_file(*this, r);
        case dosfn::kSeek: return seek_file(*this, r);
        case dosfn::kIoctl: return ioctl(*this, r);
        default:
            m.note_unsupported(0x21, r);
            return set_error(r, doserr::kInvalidFunction);
    }
}

}  // namespace pcsim

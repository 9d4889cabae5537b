// DISKSEED's DOS services over INT 21h.
#include "diskseed/dos_io.h"

#include "diskseed/data.h"

#include "target/seam.h"

namespace diskseed {

namespace {

constexpr uint8_t kDosInterrupt = 0x21;
constexpr uint8_t kDosOpen = 0x3D, kDosClose = 0x3E, kDosRead = 0x3F, kDosWrite = 0x40, kDosSeek = 0x42;
constexpr uint8_t kOpenRead = 0x00;
constexpr uint8_t kSeekStart = 0x00, kSeekEnd = 0x02;
constexpr uint16_t kStandardOutput = 1;

// Text handed to DOS must lie in the data segment: messages are copied into the
// data record's out_buffer, so that string literals in any section can be written.

bool dos_call(Regs& r) {
    soft_int(kDosInterrupt, r);
    return (r.eflags & FLAG_CF) == 0;
}

void flush_out(uint16_t n) {
    if (n == 0) return;
    Regs r{};
    r.ah = kDosWrite;
    r.bx = kStandardOutput;
    r.cx = n;
    FarPtr p = far_of(data().out_buffer);
    r.ds = p.segment;
    r.dx = p.offset;
    dos_call(r);
}

bool seek(uint16_t handle, uint8_t origin, uint32_t* position) {
    Regs r{};
    r.ah = kDosSeek;
    r.al = origin;
    r.bx = handle;
    r.cx = 0;
    r.dx = 0;
    if (!dos_call(r)) return false;
    if (position) *position = uint32_t(r.dx) << 16 | r.ax;
    return true;
}

}  // namespace

void out_text(const char* text) {
    char* out_buffer = data().out_buffer;
    const uint16_t size = sizeof data().out_buffer;
    uint16_t n = 0;
    for (const char* c = text; *c; ++c) {
        if (n + 2 > size) {
            flush_out(n);
            n = 0;
        }
        if (*c == '\n') out_buffer[n++] = '\r';
        out_buffer[n++] = *c;
    }
    flush_out(n);
}

void out_char(char c) {
    char s[2] = {c, 0};
    out_text(s);
}

bool stream_open(InStream& s, const char* path) {
    s.open = false;
    s.failed = false;
    s.fill = s.next = 0;
    Regs r{};
    r.ah = kDosOpen;
    r.al = kOpenRead;
    FarPtr p = far_of(path);
    r.ds = p.segment;
    r.dx = p.offset;
    if (!dos_call(r)) return false;
    s.handle = r.ax;
    s.open = true;
    return true;
}

void stream_close(InStream& s) {
    if (!s.open) return;
    Regs r{};
    r.ah = kDosClose;
    r.bx = s.handle;
    dos_call(r);
    s.open = false;
}

namespace {

// Refills the buffer; false at the end of the file or on a read error.
bool refill(InStream& s) {
    s.fill = s.next = 0;
    if (!s.open) return false;
    Regs r{};
    r.ah = kDosRead;
    r.bx = s.handle;
    r.cx = sizeof s.buffer;
    FarPtr p = far_of(s.buffer);
    r.ds = p.segment;
    r.dx = p.offset;
    if (!dos_call(r)) {
        s.failed = true;
        return false;
    }
    s.fill = r.ax > sizeof s.buffer ? uint16_t(sizeof s.buffer) : r.ax;
    return s.fill > 0;
}

}  // namespace

int stream_getc(InStream& s) {
    if (s.next >= s.fill && !refill(s)) return kEndOfFile;
    return s.buffer[s.next++];
}

uint16_t stream_read(InStream& s, uint8_t* dst, uint16_t n) {
    uint16_t got = 0;
    while (got < n) {
        if (s.next >= s.fill && !refill(s)) break;
        uint16_t take = uint16_t(s.fill - s.next);
        if (take > n - got) take = uint16_t(n - got);
        for (uint16_t i = 0; i < take; ++i) dst[got + i] = s.buffer[s.next + i];
        s.next = uint16_t(s.next + take);
        got = uint16_t(got + take);
    }
    return got;
}

bool stream_length(InStream& s, uint32_t* length) {
    if (!s.open) return false;
    bool ok = seek(s.handle, kSeekEnd, length) && seek(s.handle, kSeekStart, nullptr);
    s.fill = s.next = 0;  // what was buffered belongs to the old position
    return ok;
}

}  // namespace diskseed

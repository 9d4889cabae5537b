// DOS service wrappers.
#include "machine/dos.h"

#include "state/run_state.h"

namespace {

constexpr uint8_t kDosInt = 0x21;
constexpr uint8_t kFnSetVector = 0x25;
constexpr uint8_t kFnVersion = 0x30;
constexpr uint8_t kFnGetVector = 0x35;
constexpr uint8_t kFnCreate = 0x3C;
constexpr uint8_t kFnOpen = 0x3D;
constexpr uint8_t kFnClose = 0x3E;
constexpr uint8_t kFnRead = 0x3F;
constexpr uint8_t kFnWrite = 0x40;
constexpr uint8_t kFnDelete = 0x41;
constexpr uint8_t kFnSeek = 0x42;
constexpr uint8_t kFnAlloc = 0x48;
constexpr uint8_t kFnFree = 0x49;
constexpr uint8_t kSeekFromEnd = 2;
constexpr uint16_t kStdout = 1;
constexpr uint32_t kMaxParagraphs = 0xFFFF;

bool dos_call(Regs& r) {
    soft_int(kDosInt, r);
    return (r.eflags & FLAG_CF) == 0;
}

Regs with_name(uint8_t fn, const char* name) {
    Regs r{};
    r.ah = fn;
    FarPtr p = far_of(name);
    r.ds = p.segment;
    r.dx = p.offset;
    return r;
}

}  // namespace

FarPtr conv_alloc(uint32_t size) {
    // DOS counts paragraphs in 16 bits: 1 MB or more would wrap to a small block.
    if (size >> 4 > kMaxParagraphs) return FarPtr{0, 0};
    Regs r{};
    r.ah = kFnAlloc;
    r.bx = uint16_t(size >> 4);
    if (!dos_call(r)) return FarPtr{0, 0};
    return FarPtr{0, r.ax};
}

uint8_t conv_free(FarPtr block) {
    Regs r{};
    r.ah = kFnFree;
    r.es = block.segment;
    return dos_call(r) ? 1 : 0;
}

uint16_t file_create(const char* name) {
    Regs r = with_name(kFnCreate, name);
    r.cx = 0;
    return dos_call(r) ? r.ax : 0;
}

uint8_t file_delete(const char* name) {
    Regs r = with_name(kFnDelete, name);
    return dos_call(r) ? 1 : 0;
}

uint16_t file_open(const char* name, uint8_t mode) {
    Regs r = with_name(kFnOpen, name);
    r.al = mode;
    return dos_call(r) ? r.ax : 0;
}

uint8_t file_close(uint16_t handle) {
    Regs r{};
    r.ah = kFnClose;
    r.bx = handle;
    return dos_call(r) ? 1 : 0;
}

uint16_t file_read(uint16_t handle, FarPtr buffer, uint16_t count) {
    Regs r{};
    r.ah = kFnRead;
    r.bx = handle;
    r.cx = count;
    r.ds = buffer.segment;
    r.dx = buffer.offset;
    return dos_call(r) ? r.ax : 0;
}

uint16_t file_write(uint16_t handle, FarPtr buffer, uint16_t count) {
    Regs r{};
    r.ah = kFnWrite;
    r.bx = handle;
    r.cx = count;
    r.ds = buffer.segment;
    r.dx = buffer.offset;
    return dos_call(r) ? r.ax : 0;
}

uint32_t file_length(uint16_t handle) {
    Regs r{};
    r.ah = kFnSeek;
    r.al = kSeekFromEnd;
    r.bx = handle;
    if (!dos_call(r)) return 0;
    return uint32_t(r.dx) << 16 | r.ax;
}

FarPtr vector_get(uint8_t vector) {
    Regs r{};
    r.ah = kFnGetVector;
    r.al = vector;
    soft_int(kDosInt, r);
    return FarPtr{r.bx, r.es};
}

FarPtr vector_set(uint8_t vector, FarPtr handler) {
    FarPtr before = vector_get(vector);
    Regs r{};
    r.ah = kFnSetVector;
    r.al = vector;
    r.ds = handler.segment;
    r.dx = handler.offset;
    soft_int(kDosInt, r);
    return before;
}

bool major_version_is_2() {
    Regs r{};
    r.ah = kFnVersion;
    soft_int(kDosInt, r);
    return r.al == 2;
}

void stdout_write(const char* text) {
    char* buf = program_data().text_buffer;
    const uint16_t room = sizeof program_data().text_buffer - 1;  // a CR LF pair never splits
    uint16_t n = 0;
    auto flush = [&] {
        if (n) file_write(kStdout, far_of(buf), n);
        n = 0;
    };
    for (const char* p = text; *p; ++p) {
        if (n + 2 > room) flush();
        if (*p == '\n') buf[n++] = '\r';
        buf[n++] = *p;
    }
    flush();
}

namespace {

constexpr uint8_t kEmsInt = 0x67;
constexpr uint8_t kMultiplexInt = 0x2F;
constexpr uint8_t kEmsGetStatus = 0x40;
constexpr uint16_t kVcpiPresence = 0xDE00;
constexpr uint16_t kXmsInstalled = 0x4300;
constexpr uint8_t kXmsPresent = 0x80;
constexpr uint16_t kDpmiPresence = 0x1687;

bool vector_zero(uint8_t vector) { return far_is_null(vector_get(vector)); }

}  // namespace

bool ems_present() {
    if (vector_zero(kEmsInt)) return false;
    Regs r{};
    r.ah = kEmsGetStatus;
    soft_int(kEmsInt, r);
    return r.ah == 0;
}

bool vcpi_present() {
    if (vector_zero(kEmsInt)) return false;
    Regs r{};
    r.ax = kVcpiPresence;
    soft_int(kEmsInt, r);
    return r.ah == 0;
}

bool xms_present() {
    if (vector_zero(kMultiplexInt)) return false;
    Regs r{};
    r.ax = kXmsInstalled;
    soft_int(kMultiplexInt, r);
    return r.al == kXmsPresent;
}

bool dpmi_present() {
    if (vector_zero(kMultiplexInt)) return false;
    Regs r{};
    r.ax = kDpmiPresence;
    soft_int(kMultiplexInt, r);
    return r.ax == 0;
}

uint8_t console_read_char() {
    Regs r{};
    r.ah = 0x08;  // character input without echo
    soft_int(kDosInt, r);
    return r.al;
}

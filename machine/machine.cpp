// Machine services.
#include "machine/machine.h"

#include "state/run_state.h"
#include "target/seam.h"

uint8_t port_read(uint16_t port) { return io_in8(port); }
void port_write(uint16_t port, uint8_t value) { io_out8(port, value); }

uint8_t cmos_read(uint8_t index) {
    port_write(kPortCmosIndex, index);
    return port_read(kPortCmosData);
}

void cmos_write(uint8_t index, uint8_t value) {
    port_write(kPortCmosIndex, index);
    port_write(kPortCmosData, value);
}

void nmi_disable() { port_write(kPortCmosIndex, uint8_t(port_read(kPortCmosIndex) | kCmosNmiMask)); }
void nmi_enable() { port_write(kPortCmosIndex, uint8_t(port_read(kPortCmosIndex) & ~kCmosNmiMask)); }

namespace {

struct DelayRow {
    DelayCode code;
    uint32_t iterations;  // of eight port-80h reads, nominally 3 us each
};

// The 30 us row holds 16 iterations, not 10: the counts are fixed as they are.
constexpr DelayRow kDelayTable[] = {
    {0x0106, 2},     {0x010C, 4},      {0x011E, 16},      {0x0164, 34},
    {0x0201, 334},   {0x020A, 3334},   {0x0264, 33334},   {0x0401, 333334},
};

}  // namespace

void io_delay(DelayCode code) {
    for (const DelayRow& row : kDelayTable) {
        if (row.code != code) continue;
        for (uint32_t i = 0; i < row.iterations; ++i)
            for (int k = 0; k < 8; ++k) io_in8(kPortPost);
        return;
    }
}

namespace {

// Waits (boundedly) for the end of a clock update; false when the flag never
// cleared.
bool wait_update_done() {
    for (uint32_t i = 0; i < kRtcUpdateWaitReads; ++i)
        if ((cmos_read(kCmosNmiMask | kCmosStatusA) & kCmosUpdateInProgress) == 0) return true;
    return false;
}

// The seconds register selected with 00h, which leaves NMI unmasked.
uint8_t seconds_units() { return uint8_t(cmos_read(kCmosSeconds) & 0x0F); }

}  // namespace

RtcTimeout rtc_timeout_start() {
    // Twice: a mark taken right after an update would otherwise shorten the wait.
    wait_update_done();
    wait_update_done();
    return seconds_units();
}

namespace {

// The seconds' units digit has moved on 4 (3 to 4 seconds after the mark).
bool seconds_passed(RtcTimeout mark) {
    uint8_t now = seconds_units();
    if (now == mark) return false;
    if (now < mark) now = uint8_t(now + 10);
    return now - mark >= 4;
}

}  // namespace

bool rtc_timeout_expired(RtcTimeout mark) {
    if ((cmos_read(kCmosNmiMask | kCmosStatusA) & kCmosUpdateInProgress) == 0) return false;
    // A clock that stopped in its update can no longer time anything: the wait is
    // over rather than endless.
    if (!wait_update_done()) return true;
    return seconds_passed(mark);
}

bool rtc_timeout_passed(RtcTimeout mark) {
    if (!wait_update_done()) return true;
    return seconds_passed(mark);
}

bool kbc_wait_input_empty_within(uint32_t reads) {
    // A down-counter decremented before each read: the read that would take it to
    // zero is not made.
    for (uint32_t counter = reads; counter != 0; --counter)
        if ((port_read(kPortKbcCommand) & kKbcStatusInputFull) == 0) return true;
    return false;
}

bool kbc_wait_input_empty() { return kbc_wait_input_empty_within(kKbcWaitReads); }

void a20_enable_kbc() {
    if (run_state().kbc_a20_gate != 1) return;
    if (!kbc_wait_input_empty()) return;
    port_write(kPortKbcCommand, kKbcWriteOutputPort);
    if (!kbc_wait_input_empty()) return;
    port_write(kPortKbcData, kKbcOutputA20On);
    if (!kbc_wait_input_empty()) return;
    port_write(kPortKbcCommand, kKbcNullPulse);
    kbc_wait_input_empty();
}

namespace {

// The four descriptors: null; 08h data 4 GB (4 KB pages); 10h data 64 KB; 18h code
// 64 KB whose base is the code segment, filled in at every switch.
constexpr uint8_t kDescriptorTemplate[32] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xFF, 0xFF, 0x00, 0x00, 0x00, 0x92, 0x8F, 0x00,
    0xFF, 0xFF, 0x00, 0x00, 0x00, 0x92, 0x00, 0x00,
    0xFF, 0xFF, 0x00, 0x00, 0x00, 0x9A, 0x00, 0x00,
};
constexpr uint16_t kDescriptorTableLimit = 0x001F;
constexpr uint16_t kCodeDescriptor = 24;

// Step 1 of entering: the descriptors, with the code segment as the code
// descriptor's base (bits 0-15 = CS * 16 mod 65536, bits 16-23 = CS >> 12).
void fill_descriptor_table() {
    ProgramData& d = program_data();
    for (int i = 0; i < 32; ++i) d.descriptor_table[i] = kDescriptorTemplate[i];
    uint16_t cs = cpu_code_segment();
    uint16_t base_low = uint16_t(cs << 4);
    d.descriptor_table[kCodeDescriptor + 2] = uint8_t(base_low);
    d.descriptor_table[kCodeDescriptor + 3] = uint8_t(base_low >> 8);
    d.descriptor_table[kCodeDescriptor + 4] = uint8_t(cs >> 12);
}

// The image for the table register, recomputed from the data segment every time.
const DescriptorTableImage* descriptor_table_image() {
    ProgramData& d = program_data();
    d.descriptor_table_image.limit = kDescriptorTableLimit;
    d.descriptor_table_image.base = flat_of(d.descriptor_table);
    return &d.descriptor_table_image;
}

}  // namespace

void flat_mode_enter() {
    fill_descriptor_table();
    cpu_cli();
    nmi_disable();
    cpu_flat_switch_enter(descriptor_table_image());
    a20_enable_kbc();
    cpu_sti();
    nmi_enable();
}

void flat_mode_leave() {
    // The code descriptor keeps the base that entering gave it.
    cpu_cli();
    nmi_disable();
    cpu_flat_switch_leave(descriptor_table_image());
    port_write(kPortSystemControlA, uint8_t(port_read(kPortSystemControlA) & ~kSystemControlA20));
    cpu_sti();
    nmi_enable();
}

namespace {
constexpr uint8_t kApmInt = 0x15;  // the system services: APM and the memory size
constexpr uint16_t kApmConnectRealMode = 0x5301;
constexpr uint16_t kApmSetPowerManagement = 0x5308;
constexpr uint16_t kApmBios = 0x0000;
constexpr uint16_t kApmAllDevices = 0xFFFF;
constexpr uint16_t kApmDisable = 0x0000;
constexpr uint16_t kVectorTableEntry15 = 0x15 * 4;
}  // namespace

void apm_disable() {
    if (mem_read16(0, kVectorTableEntry15) == 0 && mem_read16(0, kVectorTableEntry15 + 2) == 0) return;
    Regs r{};
    r.ax = kApmConnectRealMode;
    r.bx = kApmBios;
    soft_int(kApmInt, r);
    if (r.eflags & FLAG_CF) return;
    r = Regs{};
    r.ax = kApmSetPowerManagement;
    r.bx = kApmAllDevices;
    r.cx = kApmDisable;
    soft_int(kApmInt, r);
}

constexpr uint16_t kMemorySize16M = 0xE801;
constexpr uint8_t kExtendedMemorySize = 0x88;
constexpr uint16_t kCountCeiling88 = 0x3C00;  // 15 MB: many BIOSes report no more
constexpr uint32_t kBlocksTo16M = 0x100;     // 64 KB blocks below 16 MB
constexpr uint16_t kBlocksAbove16M = 0xFF00;  // 64 KB blocks from 16 MB to 4 GB

uint32_t installed_memory_end() {
    Regs r{};
    r.ax = kMemorySize16M;
    soft_int(kApmInt, r);
    // A BIOS that answers in CX and DX alone leaves AX and BX 0: 88h decides then.
    if (!(r.eflags & FLAG_CF)) {
        if (r.bx) return r.bx >= kBlocksAbove16M ? 0 : (uint32_t(r.bx) + kBlocksTo16M) << 16;
        if (r.ax) return 0x100000 + uint32_t(r.ax) * 1024;
    }
    r = Regs{};
    r.ah = kExtendedMemorySize;
    soft_int(kApmInt, r);
    if ((r.eflags & FLAG_CF) || r.ax == 0 || r.ax >= kCountCeiling88) return 0;
    return 0x100000 + uint32_t(r.ax) * 1024;
}

FlatAddress flat_copy(FlatAddress destination, FlatAddress source, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) flat_poke8(destination + i, flat_peek8(source + i));
    return destination + count;
}

uint32_t flat_compare(FlatAddress a, FlatAddress b, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (flat_peek8(a + i) != flat_peek8(b + i)) return count - i;
    return 0;
}

FlatAddress flat_search(FlatAddress region, FlatAddress pattern, uint32_t length) {
    if (length == 0) return 0;
    uint32_t pattern_length = 0;
    while (flat_peek8(pattern + pattern_length) != 0) ++pattern_length;
    if (pattern_length == 0 || pattern_length > length) return 0;
    const uint8_t first = flat_peek8(pattern);
    // A match may end on the region's last byte, and nothing beyond it is read.
    for (uint32_t pos = 0; pos + pattern_length <= length; ++pos) {
        if (flat_peek8(region + pos) != first) continue;
        uint32_t k = 1;
        while (k < pattern_length && flat_peek8(region + pos + k) == flat_peek8(pattern + k)) ++k;
        if (k == pattern_length) return region + pos;
    }
    return 0;
}

// Byte by byte, as flash parts in their window must be read.
uint8_t flat_read8(FlatAddress address) { return flat_peek8(address); }
// Upward, one statement per byte: the order of the reads is fixed, as a part whose
// status changes between reads needs.
uint16_t flat_read16(FlatAddress address) {
    const uint16_t low = flat_peek8(address);
    const uint16_t high = flat_peek8(address + 1);
    return uint16_t(low | high << 8);
}
uint32_t flat_read32(FlatAddress address) {
    const uint32_t low = flat_read16(address);
    const uint32_t high = flat_read16(address + 2);
    return low | high << 16;
}

// Flash cycles go through the same zero-based segment as the reads.
void flat_write8(FlatAddress address, uint8_t value) { flat_poke8(address, value); }
uint16_t flat_word_read(FlatAddress address) { return flat_peek16(address); }
void flat_word_write(FlatAddress address, uint16_t value) { flat_poke16(address, value); }

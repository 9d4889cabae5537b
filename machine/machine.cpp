// Machine services.
#include "machine/machine.h"

#include "run/run_state.h"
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
            for (int k = 0; k < 8; ++k) port_read(kPortPost);
        return;
    }
}

bool kbc_wait_input_empty() {
    uint32_t counter = 0;
    do {
        --counter;  // starts at 0: 4,294,967,295 reads at most
        if ((port_read(kPortKbcCommand) & kKbcStatusInputFull) == 0) return true;
    } while (counter != 0);
    return false;
}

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

// Machine services: I/O ports, CMOS, busy-wait delays, the keyboard controller and
// the A20 gate, and the switch into flat real mode and back.
#pragma once
#include <stdint.h>

using FlatAddress = uint32_t;
using DelayCode = uint16_t;

constexpr uint16_t kPortPicMasterMask = 0x21;
constexpr uint16_t kPortPicSlaveMask = 0xA1;
constexpr uint16_t kPortKbcData = 0x60;
constexpr uint16_t kPortKbcCommand = 0x64;  // status when read
constexpr uint16_t kPortCmosIndex = 0x70;
constexpr uint16_t kPortCmosData = 0x71;
constexpr uint16_t kPortPost = 0x80;
constexpr uint16_t kPortSystemControlA = 0x92;

constexpr uint8_t kCmosNmiMask = 0x80;  // bit 7 of the index byte masks NMI
constexpr uint8_t kKbcStatusInputFull = 0x02;
constexpr uint8_t kKbcWriteOutputPort = 0xD1;
constexpr uint8_t kKbcOutputA20On = 0xDF;  // A20 gate set, reset line inactive
constexpr uint8_t kKbcNullPulse = 0xFF;
constexpr uint8_t kKbcPulseReset = 0xFE;
constexpr uint8_t kSystemControlA20 = 0x02;

uint8_t port_read(uint16_t port);
void port_write(uint16_t port, uint8_t value);

// The index carries the NMI mask in bit 7 (80h + register = NMI masked).
uint8_t cmos_read(uint8_t index);
void cmos_write(uint8_t index, uint8_t value);

// Sets or clears only the NMI mask bit of port 70h.
void nmi_disable();
void nmi_enable();

// Busy-waits by counted reads of port 80h; only the codes of the delay table have
// an effect, any other code returns at once.
void io_delay(DelayCode code);

bool kbc_wait_input_empty();
void a20_enable_kbc();

void flat_mode_enter();
void flat_mode_leave();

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

constexpr uint8_t kCmosNmiMask = 0x80;
constexpr uint8_t kCmosSeconds = 0x00;
constexpr uint8_t kCmosStatusA = 0x0A;
constexpr uint8_t kCmosUpdateInProgress = 0x80;  // status register A bit 7  // bit 7 of the index byte masks NMI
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

// The time-out clock of the flash routines: a mark (the RTC seconds' units digit)
// and a test that turns true 3 to 4 seconds later. A false result costs one write
// and one read while no clock update is under way.
using RtcTimeout = uint8_t;
RtcTimeout rtc_timeout_start();
bool rtc_timeout_expired(RtcTimeout mark);
// The same test for callers that make it seldom (once per command issued, after a
// long wait or a long blank check): the seconds are read whenever no update is
// under way, so a test that falls outside the clock's 2 ms update still sees the
// time-out. Costs three port accesses or more.
bool rtc_timeout_passed(RtcTimeout mark);
// Reads of status register A after which a clock that keeps its update flag set
// counts as stopped: far beyond the update's 2 ms at any port speed.
constexpr uint32_t kRtcUpdateWaitReads = 65536;

bool kbc_wait_input_empty();
// The wait with its bound as an argument: at most `reads` reads of the status.
bool kbc_wait_input_empty_within(uint32_t reads);
// A 32-bit down-counter that starts at 0 and is decremented before each read.
constexpr uint32_t kKbcWaitReads = 0xFFFFFFFFu;
void a20_enable_kbc();

// Switches APM power management off when the BIOS offers the interface.
void apm_disable();

// The end of the memory above 1 MB as the BIOS reports it, or 0 when it cannot
// say. INT 15h AX=E801h counts the memory above 16 MB too; without it, function
// 88h's count is an end only below 15 MB: many BIOSes report 3C00h (15 MB) at
// most, the register holds 64 MB at most, and an XMS driver that has taken the
// memory over reports 0.
uint32_t installed_memory_end();

void flat_mode_enter();
void flat_mode_leave();

// Physical memory by 32-bit address, byte by byte (flat mode on).
FlatAddress flat_copy(FlatAddress destination, FlatAddress source, uint32_t count);
uint32_t flat_compare(FlatAddress a, FlatAddress b, uint32_t count);
FlatAddress flat_search(FlatAddress region, FlatAddress pattern, uint32_t length);
uint8_t flat_read8(FlatAddress address);
uint16_t flat_read16(FlatAddress address);
uint32_t flat_read32(FlatAddress address);
// Flash command and data cycles: one byte write, and one 16-bit bus cycle each way
// for the word-wide parts (flat_read16 above is two byte reads).
void flat_write8(FlatAddress address, uint8_t value);
uint16_t flat_word_read(FlatAddress address);
void flat_word_write(FlatAddress address, uint16_t value);

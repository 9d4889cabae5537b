// sim/firmware/: the PC's firmware. The BIOS services (video, keyboard, system,
// diskette) and the text screen. It uses the machine of sim/board/, the memory map
// of sim/cpu/, the diskette drive of sim/disks/ and the flash windows of sim/flash/
// (for the memory map of INT 15h E820h).
//
// The BIOS services of the virtual PC: video (INT 10h: mode set and query, the
// EGA/VGA probes, the blink bit), keyboard (INT 16h, over the keyboard controller's
// BIOS view), system services (INT 15h: APM; the memory size calls 88h, E801h and
// the E820h map) and the diskette (INT 13h) on the board's image file. Each follows the documented BIOS interface;
// what a board lacks (an EGA/VGA BIOS, APM, a diskette) answers as such a BIOS does.
// Split by subject: sim/firmware/bios.cpp (video, keyboard, system), sim/firmware/bios_disk.cpp.
#pragma once
#include <stdint.h>

#include <memory>
#include <string>

#include "sim/disks/diskette_drive.h"
#include "lib/regs.h"

namespace pcsim {

class Machine;

// BIOS data area (segment 40h) offsets that the services keep up to date.
namespace bda {
constexpr uint16_t kSegment = 0x0040;
constexpr uint16_t kEquipment = 0x10;
constexpr uint16_t kMemoryKb = 0x13;
constexpr uint16_t kKeyboardFlags = 0x17;
constexpr uint16_t kDisketteStatus = 0x41;
constexpr uint16_t kVideoMode = 0x49;
constexpr uint16_t kColumns = 0x4A;
constexpr uint16_t kPageSize = 0x4C;
constexpr uint16_t kPageOffset = 0x4E;
constexpr uint16_t kCursorPositions = 0x50;  // 8 pages, column then row
constexpr uint16_t kCursorShape = 0x60;
constexpr uint16_t kActivePage = 0x62;
constexpr uint16_t kCrtcBase = 0x63;
constexpr uint16_t kModeControl = 0x65;      // bit 5: blink enabled
constexpr uint16_t kRows = 0x84;             // rows - 1 (EGA and later)
constexpr uint16_t kTicks = 0x6C;            // timer ticks since midnight (dword)
constexpr uint16_t kMidnight = 0x70;         // set when the count passed midnight
constexpr uint16_t kPrintScreenStatus = 0x100;  // 50:00h
}  // namespace bda

// Diskette geometry, from the image's size.
struct DisketteGeometry {
    uint16_t cylinders = 0;
    uint8_t heads = 0;
    uint8_t sectors = 0;
    uint32_t bytes() const { return uint32_t(cylinders) * heads * sectors * 512u; }
};
// The geometry of a standard image of this many bytes; all zero if none is.
DisketteGeometry diskette_geometry(uint64_t image_bytes);

class BiosServices {
public:
    explicit BiosServices(Machine& machine);
    ~BiosServices();
    BiosServices(const BiosServices&) = delete;
    BiosServices& operator=(const BiosServices&) = delete;

    uint8_t video_mode() const { return video_mode_; }
    bool blink() const { return blink_; }
    bool apm_connected() const { return apm_connected_; }
    bool apm_enabled() const { return apm_enabled_; }
    int diskette_calls() const { return diskette_calls_; }
    // The drive's mechanics, shared with DOS's block driver for drive A:.
    DisketteDrive& diskette_drive() { return drive_; }
    // INT 10h function 0Eh on page 0: the character at the cursor (CR, LF, BS and
    // BEL act), the cursor moved on, the screen scrolled at its foot. DOS's
    // console output comes through here.
    void teletype(uint8_t ch);

private:
    void int10(Regs& r);
    void int13(Regs& r);
    void int15(Regs& r);
    void int16(Regs& r);
    bool memory_map(Regs& r);  // INT 15h E820h
    // sim/firmware/bios_system.cpp: INT 05h, 08h, 09h, 11h, 12h, 1Ah, 1Ch, and the default
    // handler behind every other vector a PC's BIOS fills.
    void install_system_vectors();
    void int1a(Regs& r);
    void set_ticks_from_clock();
    void count_tick();
    void default_handler(uint8_t vector, const Regs& r);
    uint32_t unserved_calls_[256] = {};
    uint32_t repeats_ = 0;
    uint32_t repeat_at_ = 0;  // vector << 24 ^ caller address of the last default call
    void set_mode(uint8_t mode, bool clear);
    uint8_t* text_cell(uint8_t column, uint8_t row);
    void set_cursor(uint8_t column, uint8_t row);
    void scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);
    uint8_t* bda_byte(uint16_t offset);

    Machine& m_;
    uint8_t video_mode_ = 3;
    bool blink_ = true;
    bool apm_connected_ = false;
    bool apm_enabled_ = true;
    int diskette_calls_ = 0;
    DisketteDrive drive_;
};

}  // namespace pcsim

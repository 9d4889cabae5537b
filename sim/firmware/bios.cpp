// The BIOS services of the virtual PC: video, keyboard and system services. The
// diskette service is in sim/firmware/bios_disk.cpp.
#include "sim/firmware/bios.h"

#include <algorithm>
#include <vector>

#include "sim/board/devices.h"
#include "sim/board/machine.h"
#include "sim/flash/flash_board.h"

namespace pcsim {

namespace {

constexpr uint8_t kIntVideo = 0x10, kIntDiskette = 0x13, kIntSystem = 0x15, kIntKeyboard = 0x16;

// INT 10h functions.
constexpr uint8_t kVidScrollUp = 0x06, kVidWriteCharAttr = 0x09, kVidTeletype = 0x0E;
constexpr uint8_t kVidSetMode = 0x00, kVidCursorShape = 0x01, kVidSetCursor = 0x02, kVidGetCursor = 0x03,
                  kVidPalette = 0x10, kVidGetMode = 0x0F, kVidAlternate = 0x12, kVidCombination = 0x1A;
constexpr uint8_t kPalBlink = 0x03;           // AL of function 10h
constexpr uint8_t kAltEgaInfo = 0x10;         // BL of function 12h
constexpr uint8_t kCombinationGet = 0x00;     // AL of function 1Ah
constexpr uint8_t kCombinationOk = 0x1A;      // AL answer: function supported
constexpr uint8_t kDisplayVgaColour = 0x08;
constexpr uint8_t kEgaColour = 0x00, kEgaMemory256K = 0x03, kEgaSwitches = 0x09;
constexpr uint8_t kModeNoClear = 0x80;
constexpr uint8_t kModeColourText = 0x03, kModeMonoText = 0x07;
constexpr uint8_t kColumns80 = 80, kRows25 = 25;
constexpr uint16_t kBlankCell = 0x0720;       // space, light grey on black
constexpr uint32_t kVgaTextBytes = 0x8000, kCgaTextBytes = 0x4000, kMonoTextBytes = 0x1000;
constexpr uint16_t kPageBytes80x25 = 0x1000;
constexpr uint16_t kCrtcColour = 0x3D4, kCrtcMono = 0x3B4;
constexpr uint8_t kModeControlBlink = 0x20;
constexpr uint16_t kEquipmentVideoMask = 0x0030, kEquipmentColour80 = 0x0020, kEquipmentMono = 0x0030;

// INT 15h functions: APM and the memory size calls (88h; E801h and E820h, AH=E8h).
constexpr uint8_t kSysApm = 0x53, kSysExtendedMemory = 0x88, kSysMemoryMap = 0xE8;
constexpr uint8_t kMemorySize16M = 0x01, kMemoryMap = 0x20;  // AL of function E8h
constexpr uint32_t kSmap = 0x534D4150;                      // "SMAP"
constexpr uint32_t kE820EntryBytes = 20;
constexpr uint32_t kE820Usable = 1, kE820Reserved = 2;
constexpr uint32_t kKbBelow16M = 15 * 1024;                 // E801h's AX: 1 MB to 16 MB, at most 3C00h
constexpr uint32_t kBiosRomStart = 0xE0000, kBiosRomBytes = 0x20000;
constexpr uint8_t kApmCheck = 0x00, kApmConnectReal = 0x01, kApmDisconnect = 0x04, kApmEnable = 0x08;
constexpr uint16_t kApmVersion12 = 0x0102;
constexpr uint16_t kApmSignature = 0x504D;    // "PM"
constexpr uint16_t kApmFlags16Bit = 0x0001;
constexpr uint16_t kApmBiosDevice = 0x0000, kApmAllDevices = 0x0001, kApmAllDevicesAlt = 0xFFFF;
constexpr uint8_t kApmAlreadyConnected = 0x02, kApmNotConnected = 0x03, kApmBadDevice = 0x09,
                  kApmBadParameter = 0x0A, kApmNotPresent = 0x86;
constexpr uint8_t kSysUnsupported = 0x86;

// INT 16h functions.
constexpr uint8_t kKbdRead = 0x00, kKbdStatus = 0x01, kKbdShift = 0x02, kKbdStore = 0x05, kKbdReadExt = 0x10,
                  kKbdStatusExt = 0x11;
constexpr uint8_t kStoreOk = 0x00, kStoreFull = 0x01;

}  // namespace

BiosServices::BiosServices(Machine& machine) : m_(machine) {
    const Board& b = m_.board();
    video_mode_ = b.video == VideoAdapter::Mono ? kModeMonoText : kModeColourText;
    uint16_t equipment = uint16_t(*bda_byte(bda::kEquipment) | *bda_byte(bda::kEquipment + 1) << 8);
    equipment = uint16_t((equipment & ~kEquipmentVideoMask) |
                         (b.video == VideoAdapter::Mono ? kEquipmentMono : kEquipmentColour80));
    if (!b.diskette_image.empty()) equipment |= 0x0001;  // a diskette drive is installed
    *bda_byte(bda::kEquipment) = uint8_t(equipment);
    *bda_byte(bda::kEquipment + 1) = uint8_t(equipment >> 8);
    uint16_t kb = uint16_t(m_.memory().conventional_bytes() / 1024);
    *bda_byte(bda::kMemoryKb) = uint8_t(kb);
    *bda_byte(bda::kMemoryKb + 1) = uint8_t(kb >> 8);
    *bda_byte(bda::kModeControl) = kModeControlBlink;
    // POST's mode set leaves the screen blank: spaces in attribute 07h.
    set_mode(video_mode_, true);

    m_.set_service(kIntVideo, [this](Regs& r) { int10(r); });
    m_.set_service(kIntDiskette, [this](Regs& r) { int13(r); });
    m_.set_service(kIntSystem, [this](Regs& r) { int15(r); });
    m_.set_service(kIntKeyboard, [this](Regs& r) { int16(r); });
    install_system_vectors();
    set_ticks_from_clock();
}

BiosServices::~BiosServices() = default;

uint8_t* BiosServices::bda_byte(uint16_t offset) { return m_.memory().low() + bda::kSegment * 16u + offset; }

void BiosServices::set_mode(uint8_t mode, bool clear) {
    bool mono = mode == kModeMonoText;
    video_mode_ = mode;
    *bda_byte(bda::kVideoMode) = mode;
    *bda_byte(bda::kColumns) = kColumns80;
    *bda_byte(bda::kColumns + 1) = 0;
    *bda_byte(bda::kPageSize) = uint8_t(kPageBytes80x25);
    *bda_byte(bda::kPageSize + 1) = uint8_t(kPageBytes80x25 >> 8);
    *bda_byte(bda::kPageOffset) = 0;
    *bda_byte(bda::kPageOffset + 1) = 0;
    *bda_byte(bda::kActivePage) = 0;
    for (int i = 0; i < 16; ++i) *bda_byte(uint16_t(bda::kCursorPositions + i)) = 0;
    uint16_t crtc = mono ? kCrtcMono : kCrtcColour;
    *bda_byte(bda::kCrtcBase) = uint8_t(crtc);
    *bda_byte(bda::kCrtcBase + 1) = uint8_t(crtc >> 8);
    if (m_.board().video == VideoAdapter::Vga) *bda_byte(bda::kRows) = kRows25 - 1;
    if (!clear) return;
    uint32_t base = mono ? kMonoTextBase : kTextBase;
    uint32_t bytes = mono ? kMonoTextBytes : m_.board().video == VideoAdapter::Vga ? kVgaTextBytes : kCgaTextBytes;
    uint8_t* p = m_.memory().low() + base;
    for (uint32_t i = 0; i < bytes; i += 2) {
        p[i] = uint8_t(kBlankCell);
        p[i + 1] = uint8_t(kBlankCell >> 8);
    }
}

uint8_t* BiosServices::text_cell(uint8_t column, uint8_t row) {
    const uint32_t base = video_mode_ == kModeMonoText ? kMonoTextBase : kTextBase;
    return m_.memory().low() + base + (row * 80u + column) * 2u;
}

// The cursor of page 0 in the BIOS data area and in the CRT controller's
// cursor-location registers, as the BIOS keeps them.
void BiosServices::set_cursor(uint8_t column, uint8_t row) {
    *bda_byte(bda::kCursorPositions) = column;
    *bda_byte(bda::kCursorPositions + 1) = row;
    const uint16_t offset = uint16_t(row * 80u + column);
    Crtc& crtc = m_.devices().crtc;
    const int pair = video_mode_ == kModeMonoText ? 0 : 1;
    crtc.regs[pair][0x0E] = uint8_t(offset >> 8);
    crtc.regs[pair][0x0F] = uint8_t(offset);
}

void BiosServices::scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                             uint8_t right) {
    if (right >= kColumns80) right = kColumns80 - 1;
    if (bottom >= kRows25) bottom = kRows25 - 1;
    if (top > bottom || left > right) return;
    const int height = bottom - top + 1;
    if (lines == 0 || lines > height) lines = uint8_t(height);  // 0 clears the window
    for (int row = top; row <= bottom; ++row)
        for (int col = left; col <= right; ++col) {
            uint8_t* to = text_cell(uint8_t(col), uint8_t(row));
            if (row + lines <= bottom) {
                const uint8_t* from = text_cell(uint8_t(col), uint8_t(row + lines));
                to[0] = from[0];
                to[1] = from[1];
            } else {
                to[0] = ' ';
                to[1] = attribute;
            }
        }
}

void BiosServices::teletype(uint8_t ch) {
    constexpr uint8_t kBell = 0x07, kBackspace = 0x08, kLineFeed = 0x0A, kReturn = 0x0D;
    constexpr uint8_t kScrollAttribute = 0x07;
    uint8_t col = *bda_byte(bda::kCursorPositions), row = *bda_byte(bda::kCursorPositions + 1);
    switch (ch) {
        case kBell: return;
        case kBackspace: if (col > 0) --col; break;
        case kReturn: col = 0; break;
        case kLineFeed: ++row; break;
        default:
            text_cell(col, row)[0] = ch;  // the attribute of the cell stays
            if (++col >= kColumns80) {
                col = 0;
                ++row;
            }
            break;
    }
    if (row >= kRows25) {
        scroll_up(1, kScrollAttribute, 0, 0, kRows25 - 1, kColumns80 - 1);
        row = kRows25 - 1;
    }
    set_cursor(col, row);
}

void BiosServices::int10(Regs& r) {
    const VideoAdapter adapter = m_.board().video;
    // Functions 10h/03h, 12h and 1Ah belong to the EGA/VGA BIOS; a board without
    // one (a monochrome or a CGA-class adapter) returns with the registers as they
    // were, which is how programs tell.
    const bool ega_bios = adapter == VideoAdapter::Vga;
    switch (r.ah) {
        case kVidSetMode: {
            uint8_t mode = r.al & ~kModeNoClear;
            // The text mode the adapter has: 7 on a monochrome adapter, 3 on colour.
            uint8_t native = adapter == VideoAdapter::Mono ? kModeMonoText : kModeColourText;
            if (mode != native) {
                m_.note_unsupported(kIntVideo, r);
                return;
            }
            set_mode(mode, !(r.al & kModeNoClear));
            return;
        }
        case kVidTeletype: teletype(r.al); return;
        case kVidWriteCharAttr:
            // At the cursor, CX times, along the row and on; the cursor stays.
            if (r.bh != 0) break;
            for (uint16_t i = 0; i < r.cx; ++i) {
                const uint32_t cell = *bda_byte(bda::kCursorPositions + 1) * 80u + *bda_byte(bda::kCursorPositions) + i;
                if (cell >= 80u * 25u) break;
                uint8_t* p = text_cell(uint8_t(cell % 80), uint8_t(cell / 80));
                p[0] = r.al;
                p[1] = r.bl;
            }
            return;
        case kVidScrollUp: scroll_up(r.al, r.bh, r.ch, r.cl, r.dh, r.dl); return;
        case kVidCursorShape:
            *bda_byte(bda::kCursorShape) = r.cl;
            *bda_byte(bda::kCursorShape + 1) = r.ch;
            return;
        case kVidSetCursor:
            if (r.bh > 7) return;
            if (r.bh == 0) {
                set_cursor(r.dl, r.dh);
                return;
            }
            *bda_byte(uint16_t(bda::kCursorPositions + r.bh * 2)) = r.dl;
            *bda_byte(uint16_t(bda::kCursorPositions + r.bh * 2 + 1)) = r.dh;
            return;
        case kVidGetCursor:
            if (r.bh > 7) return;
            r.dl = *bda_byte(uint16_t(bda::kCursorPositions + r.bh * 2));
            r.dh = *bda_byte(uint16_t(bda::kCursorPositions + r.bh * 2 + 1));
            r.cl = *bda_byte(bda::kCursorShape);
            r.ch = *bda_byte(bda::kCursorShape + 1);
            return;
        case kVidGetMode:
            r.al = video_mode_;
            r.ah = kColumns80;
            r.bh = 0;
            return;
        case kVidPalette:
            if (r.al != kPalBlink) break;
            if (!ega_bios) return;
            blink_ = r.bl != 0;
            *bda_byte(bda::kModeControl) =
                uint8_t((*bda_byte(bda::kModeControl) & ~kModeControlBlink) | (blink_ ? kModeControlBlink : 0));
            return;
        case kVidAlternate:
            if (r.bl != kAltEgaInfo) break;
            if (!ega_bios) return;
            r.bh = kEgaColour;
            r.bl = kEgaMemory256K;
            r.ch = 0;
            r.cl = kEgaSwitches;
            return;
        case kVidCombination:
            if (r.al != kCombinationGet) break;
            if (!ega_bios) return;
            r.al = kCombinationOk;
            r.bl = kDisplayVgaColour;
            r.bh = 0;
            return;
        default: break;
    }
    m_.note_unsupported(kIntVideo, r);
    r.eflags |= FLAG_CF;
}

void BiosServices::int15(Regs& r) {
    switch (r.ah) {
        case kSysApm: {
            if (!m_.board().apm) {
                r.ah = kApmNotPresent;
                r.eflags |= FLAG_CF;
                return;
            }
            auto fail = [&](uint8_t code) {
                r.ah = code;
                r.eflags |= FLAG_CF;
            };
            switch (r.al) {
                case kApmCheck:
                    if (r.bx != kApmBiosDevice) return fail(kApmBadDevice);
                    r.ax = kApmVersion12;
                    r.bx = kApmSignature;
                    r.cx = kApmFlags16Bit;
                    r.eflags &= ~FLAG_CF;
                    return;
                case kApmConnectReal:
                    if (r.bx != kApmBiosDevice) return fail(kApmBadDevice);
                    if (apm_connected_) return fail(kApmAlreadyConnected);
                    apm_connected_ = true;
                    r.eflags &= ~FLAG_CF;
                    return;
                case kApmDisconnect:
                    if (r.bx != kApmBiosDevice) return fail(kApmBadDevice);
                    if (!apm_connected_) return fail(kApmNotConnected);
                    apm_connected_ = false;
                    r.eflags &= ~FLAG_CF;
                    return;
                case kApmEnable:
                    if (r.bx != kApmAllDevices && r.bx != kApmAllDevicesAlt) return fail(kApmBadDevice);
                    if (r.cx > 1) return fail(kApmBadParameter);
                    if (!apm_connected_) return fail(kApmNotConnected);
                    apm_enabled_ = r.cx == 1;
                    r.eflags &= ~FLAG_CF;
                    return;
                default: break;
            }
            break;
        }
        case kSysExtendedMemory: {
            // The register's ceiling, or the lower one the board's BIOS keeps to.
            const uint32_t kb = m_.memory().extended_bytes() / 1024;
            const uint32_t most = std::min<uint32_t>(0xFFFF, m_.board().max_88h_kb);
            r.ax = uint16_t(kb > most ? most : kb);
            r.eflags &= ~FLAG_CF;
            return;
        }
        case kSysMemoryMap:
            if (r.al == kMemorySize16M && m_.board().e801) {
                // AX and CX: KB from 1 MB up to 16 MB; BX and DX: 64 KB blocks above
                // 16 MB. pcsim's extended memory has no hole.
                const uint32_t kb = m_.memory().extended_bytes() / 1024;
                r.ax = r.cx = uint16_t(std::min(kb, kKbBelow16M));
                r.bx = r.dx = uint16_t(kb > kKbBelow16M ? (kb - kKbBelow16M) / 64 : 0);
                r.eflags &= ~FLAG_CF;
                return;
            }
            if (r.al == kMemoryMap && r.ah == kSysMemoryMap && m_.board().e820 && memory_map(r)) return;
            break;
        default: break;
    }
    m_.note_unsupported(kIntSystem, r);
    r.ah = kSysUnsupported;
    r.eflags |= FLAG_CF;
}

// INT 15h EAX=E820h: entry EBX of the memory map into ES:DI, 20 bytes (base,
// length, type), EBX the next entry or 0 after the last. The map: conventional
// memory, the BIOS ROM at E0000h-FFFFFh, extended memory from 1 MB, and each
// flash chip's window, reserved. False (the call fails) without the "SMAP"
// signature in EDX, with a buffer of under 20 bytes or an entry that is not there.
bool BiosServices::memory_map(Regs& r) {
    struct Entry {
        uint64_t base, length;
        uint32_t type;
    };
    std::vector<Entry> map = {{0, m_.memory().conventional_bytes(), kE820Usable},
                              {kBiosRomStart, kBiosRomBytes, kE820Reserved}};
    if (m_.memory().extended_bytes()) map.push_back({0x100000, m_.memory().extended_bytes(), kE820Usable});
    for (size_t i = 0; i < m_.flash().count(); ++i)
        map.push_back({m_.flash().base(i), m_.flash().window_size(i), kE820Reserved});
    if (r.edx != kSmap || r.ecx < kE820EntryBytes || r.ebx >= map.size()) return false;
    const Entry& e = map[r.ebx];
    uint8_t bytes[kE820EntryBytes];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = uint8_t(e.base >> (8 * i));
        bytes[8 + i] = uint8_t(e.length >> (8 * i));
    }
    for (int i = 0; i < 4; ++i) bytes[16 + i] = uint8_t(e.type >> (8 * i));
    for (uint32_t i = 0; i < kE820EntryBytes; ++i) m_.memory().write8(r.es * 16u + uint16_t(r.di + i), bytes[i]);
    r.ebx = r.ebx + 1 < map.size() ? r.ebx + 1 : 0;
    r.eax = kSmap;
    r.ecx = kE820EntryBytes;
    r.eflags &= ~FLAG_CF;
    return true;
}

void BiosServices::int16(Regs& r) {
    KeyboardController& kbc = m_.devices().kbc;
    switch (r.ah) {
        case kKbdRead:
        case kKbdReadExt: r.ax = kbc.bios_read_key(); return;
        case kKbdStatus:
        case kKbdStatusExt: {
            // ZF clear and the key (scan code, character) in AX when one is
            // waiting; it stays waiting for the next read.
            uint16_t code = 0;
            if (kbc.bios_peek_key(&code)) {
                r.ax = code;
                r.eflags &= ~FLAG_ZF;
            } else {
                r.eflags |= FLAG_ZF;
            }
            return;
        }
        case kKbdShift: r.al = *bda_byte(bda::kKeyboardFlags); return;
        case kKbdStore: r.al = kbc.bios_store_key(r.cx) ? kStoreOk : kStoreFull; return;
        default:
            m_.note_unsupported(kIntKeyboard, r);
            r.eflags |= FLAG_CF;
            return;
    }
}

}  // namespace pcsim

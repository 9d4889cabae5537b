// A DOS test program that measures how long disk work takes, by the clocks a
// program has: the BIOS tick count (INT 1Ah) and the RTC's time of day.
//   DISKTIME FLOPPY     reads every track of the 1.44 MB diskette in A: (INT 13h)
//   DISKTIME FILE NAME  reads the file in 16 KB pieces (INT 21h)
// and prints "ticks T rtc S bytes B": timer ticks and RTC seconds that passed, the
// bytes read. Ends with status 1 when a call fails.
#include "lib/format.h"
#include "lib/strings.h"
#include "target/program.h"
#include "target/seam.h"
#include "tests/dosprog/dos_stdout.h"

namespace {

constexpr uint16_t kCylinders = 80, kHeads = 2, kSectors = 18;
constexpr uint16_t kTrackBytes = kSectors * 512;
constexpr uint32_t kDmaPage = 0x10000;
constexpr uint16_t kPiece = 16384;

uint8_t track_area[2 * kTrackBytes];
uint8_t piece[kPiece];
char line[80];

uint32_t ticks() {
    Regs r{};
    r.ah = 0x00;
    soft_int(0x1A, r);
    return uint32_t(r.cx) << 16 | r.dx;
}

uint8_t cmos(uint8_t reg) {
    io_out8(0x70, reg);
    return io_in8(0x71);
}

uint16_t bcd(uint8_t v) { return uint16_t((v >> 4) * 10 + (v & 0x0F)); }

// Seconds since midnight by the RTC, read once the update-in-progress flag is clear.
uint32_t rtc_seconds() {
    for (uint16_t i = 0; i < 0xFFFF && (cmos(0x0A) & 0x80); ++i) {
    }
    return bcd(cmos(0x04)) * 3600ul + bcd(cmos(0x02)) * 60ul + bcd(cmos(0x00));
}

// A track buffer the DMA controller can fill: inside one 64 KB page.
uint8_t* dma_track() {
    uint32_t start = flat_of(track_area);
    if (start / kDmaPage == (start + kTrackBytes - 1) / kDmaPage) return track_area;
    return track_area + ((start / kDmaPage + 1) * kDmaPage - start);
}

bool read_diskette(uint32_t* bytes) {
    uint8_t* buffer = dma_track();
    for (uint16_t c = 0; c < kCylinders; ++c)
        for (uint16_t h = 0; h < kHeads; ++h) {
            Regs r{};
            r.ah = 0x02;
            r.al = kSectors;
            r.ch = uint8_t(c);
            r.cl = 1;
            r.dh = uint8_t(h);
            r.dl = 0;
            FarPtr p = far_of(buffer);
            r.es = p.segment;
            r.bx = p.offset;
            soft_int(0x13, r);
            if (r.eflags & FLAG_CF) return false;
            *bytes += uint32_t(r.al) * 512;
        }
    return true;
}

bool read_file(const char* name, uint32_t* bytes) {
    Regs r{};
    r.ax = 0x3D00;
    r.ds = cpu_data_segment();
    r.dx = near_offset(name);
    soft_int(0x21, r);
    if (r.eflags & FLAG_CF) return false;
    const uint16_t handle = r.ax;
    for (;;) {
        Regs q{};
        q.ah = 0x3F;
        q.bx = handle;
        q.cx = kPiece;
        q.ds = cpu_data_segment();
        q.dx = near_offset(piece);
        soft_int(0x21, q);
        if (q.eflags & FLAG_CF) return false;
        if (q.ax == 0) break;
        *bytes += q.ax;
    }
    Regs c{};
    c.ah = 0x3E;
    c.bx = handle;
    soft_int(0x21, c);
    return true;
}

}  // namespace

int program_main(int argc, char** argv) {
    if (argc < 2) return 1;
    const uint32_t t0 = ticks(), s0 = rtc_seconds();
    uint32_t bytes = 0;
    bool ok = false;
    if (str_icompare(argv[1], "floppy") == 0) ok = read_diskette(&bytes);
    else if (str_icompare(argv[1], "file") == 0 && argc > 2) ok = read_file(argv[2], &bytes);
    const uint32_t t1 = ticks(), s1 = rtc_seconds();
    uint16_t n = format(line, sizeof line, "ticks %lu rtc %lu bytes %lu", uint32_t(t1 - t0),
                        uint32_t(s1 - s0), bytes);
    dosprog::write_stdout(line, n);
    dosprog::write_stdout(dosprog::kLineEnd, sizeof dosprog::kLineEnd - 1);
    return ok ? 0 : 1;
}

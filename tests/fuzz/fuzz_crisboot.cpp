// Fuzz target: crisboot.bin, the crisis diskette's boot loader, booted on pcsim's
// CPU from a diskette whose parameter block, FAT and root directory are fuzzed.
//
// Input: the 51 bytes of the parameter block (boot sector bytes 11-61; a shorter
// input keeps the rest of the loader's own), then the diskette's bytes from
// sector 1 on (reserved sectors, FATs, root directory, anything further), at most
// kMaxFront bytes. The boot sector is crisboot.bin with that parameter block, as
// DISKSEED writes it. Every other byte of the diskette is a pattern that names its
// sector, so a file loaded from the wrong sectors shows. The diskette is a standard
// format chosen by the parameter block's geometry (1.44 MB unless it names
// another), so a block that lies about the geometry reads other sectors, or none.
//
// Invariants beyond "no crash", checked against this file's own reading of the
// diskette (a FAT12 reader written from the layout rules, not from the loader):
//   - the run ends within kBootLimitNs of simulated time (at most a few million
//     instructions, and the diskette drive's time), either at the hand-over to 0060:0000h or at the first key
//     wait; nothing else (no fault, halt, reset, time limit);
//   - a layout that holds a loadable first file is handed over: the file's
//     clusters, read by following its FAT chain, lie at 0060:0000h byte for byte,
//     BL = DL = the boot drive, SS:BP and DS:BP address a copy of the boot sector
//     (its drive field set to the boot drive), interrupts are enabled;
//   - any other shows the message its first fault calls for ("Bad diskette", "No
//     boot file", "Read error"), followed by ", press a key", and waits for a key;
//   - every diskette read names drive A:, one sector inside the geometry of the
//     parameter block and below its sector count, into one of the loader's buffers;
//   - no byte of conventional memory changes outside the loader's own areas (its
//     copy and stack at 27A00h, the FAT and directory buffers), the file's length
//     at 600h, the boot sector at 7C00h, the BIOS data fields the services and
//     the timer keep (the diskette status, the cursor, the tick count and its
//     midnight flag), and the interrupt frames a tick pushes on the boot stack
//     below 7C00h before the loader has moved its stack.
//
// One machine serves every input: its memory is put back from a snapshot, the
// run record cleared, and the diskette image (one file per format, kept between
// inputs) rewritten only where the input lies.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/bus_text.h"
#include "sim/board/clock.h"
#include "sim/cpu/emulator.h"
#include "sim/board/machine.h"
#include "sim/cpu/memory.h"
#include "sim/firmware/screen.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr uint32_t kSector = 512;
constexpr size_t kBpbOffset = 11, kBpbBytes = 51;
constexpr size_t kMaxFront = 64 * 1024;                // input bytes from sector 1 on
// The drive's time bounds a boot: the motor's start and, for each of at most 268
// one-sector reads plus the FAT and root directory, a seek and up to a turn of
// the disk (200 ms at 300 rpm) come to under a minute; the loader's own code
// needs well under a millisecond.
constexpr uint64_t kBootLimitNs = 120000 * pcsim::kMs;
constexpr size_t kBootsPerMachine = 4096;

// The loader's places (its header states them).
constexpr uint32_t kBootSector = 0x7C00;
constexpr uint32_t kLoadBase = 0x600;
constexpr uint32_t kLoadLimit = 0x21E00;               // the file ends below the FAT buffer
constexpr uint32_t kFatBuffer = 0x21E00, kFatBufferSectors = 12;
constexpr uint32_t kDirBuffer = 0x23600;
constexpr uint32_t kHome = 0x27A00;                    // its copy at 1FE0:7C00
constexpr uint32_t kStackRoom = 0x100;                 // its stack and variables below the copy
constexpr uint32_t kMaxFileSectors = (kLoadLimit - kLoadBase) / kSector;  // 268
constexpr uint32_t kMaxClusters = 4084;                // more make a FAT16 volume
constexpr uint8_t kDrive = 0x00;

// BIOS data area fields the video and diskette services write.
constexpr uint32_t kBdaDisketteStatus = 0x441, kBdaCursor = 0x450, kBdaCursorBytes = 16;
constexpr uint32_t kBdaTicks = 0x46C, kBdaTickBytes = 5;  // the count and the midnight flag
// A tick's frame (FLAGS, CS, IP) and the BIOS's INT 1Ch call from its INT 08h.
constexpr uint32_t kBootStackFrames = 2 * 6;

const char kKeyWait[] = "the loader waits for a key";

struct Format {
    uint32_t kilobytes;
    uint16_t cylinders, heads, sectors;
};
constexpr Format kFormats[] = {{1440, 80, 2, 18}, {1200, 80, 2, 15}, {720, 80, 2, 9}, {360, 40, 2, 9}};

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The byte of the pattern at a diskette offset: the sector's number and its
// complement first, then a mix of both.
uint8_t pattern(uint32_t offset) {
    const uint32_t s = offset / kSector, i = offset % kSector;
    switch (i) {
        case 0: return uint8_t(s);
        case 1: return uint8_t(s >> 8);
        case 2: return uint8_t(~s);
        case 3: return uint8_t(~s >> 8);
        default: return uint8_t((s * 131u + i * 7u) ^ (i >> 3) ^ 0x5A);
    }
}

// What the poisoned free memory holds before a boot: nothing the loader could
// mistake for zeros.
uint8_t poison(uint32_t address) { return uint8_t((address * 0x9E3779B1u) >> 24 | 1); }

struct Bpb {
    uint16_t bytes_per_sector;
    uint8_t sectors_per_cluster;
    uint16_t reserved;
    uint8_t fats;
    uint16_t root_entries;
    uint16_t total;
    uint16_t sectors_per_fat;
    uint16_t sectors_per_track;
    uint16_t heads;
};

Bpb read_bpb(const uint8_t* boot) {
    return Bpb{le16(boot + 0x0B), boot[0x0D], le16(boot + 0x0E), boot[0x10], le16(boot + 0x11),
               le16(boot + 0x13), le16(boot + 0x16), le16(boot + 0x18), le16(boot + 0x1A)};
}

// The diskette as the fuzzed bytes and the pattern make it.
struct Diskette {
    const Format* format;
    std::vector<uint8_t> front;  // sector 0 and the input's bytes after it
    uint32_t bytes() const { return format->kilobytes * 1024u; }
    uint8_t at(uint32_t offset) const { return offset < front.size() ? front[offset] : pattern(offset); }
};

const Format* format_for(const Bpb& b) {
    if (b.heads == 2 && b.sectors_per_track == 18) return &kFormats[0];
    if (b.heads == 2 && b.sectors_per_track == 15) return &kFormats[1];
    if (b.heads == 2 && b.sectors_per_track == 9) return b.total <= 720 ? &kFormats[3] : &kFormats[2];
    return &kFormats[0];
}

// ---- the expected outcome, from the layout rules ---------------------------------
struct Expected {
    bool loads = false;
    std::string message;        // when it does not
    std::vector<uint8_t> file;  // the clusters of its chain, when it does
    uint32_t fat_sectors = 0;   // of the FAT buffer that may be written
};

struct Refusal {
    std::string message;
};

// Reads the diskette the way the parameter block describes it: a logical sector
// becomes cylinder, head and sector by the block's geometry, which the drive then
// finds on the real diskette or not.
class Reader {
public:
    Reader(const Diskette& d, const Bpb& b) : d_(d), b_(b) {}
    std::vector<uint8_t> sector(uint32_t logical) const {
        const uint32_t track = logical / b_.sectors_per_track;
        const uint32_t sector = logical % b_.sectors_per_track + 1;
        const uint32_t cylinder = track / b_.heads, head = track % b_.heads;
        // A diskette's cylinder number is 8 bits: the loader refuses the block.
        if (cylinder > 255) throw Refusal{"Bad diskette"};
        const Format& f = *d_.format;
        if (cylinder >= f.cylinders || head >= f.heads || sector > f.sectors) throw Refusal{"Read error"};
        const uint32_t physical = (cylinder * f.heads + head) * f.sectors + sector - 1;
        std::vector<uint8_t> s(kSector);
        for (uint32_t i = 0; i < kSector; ++i) s[i] = d_.at(physical * kSector + i);
        return s;
    }

private:
    const Diskette& d_;
    const Bpb& b_;
};

Expected expect(const Diskette& d, const Bpb& b) {
    Expected e;
    try {
        // The parameter block: 512-byte sectors, a geometry the BIOS call can
        // name, FATs and root directory inside the disk, a FAT12 cluster count, and
        // a FAT (at most the loader's 12-sector buffer) with an entry for every
        // cluster.
        const bool geometry = b.bytes_per_sector == kSector && b.sectors_per_cluster != 0 && b.fats != 0 &&
                              b.heads >= 1 && b.heads <= 255 && b.sectors_per_track >= 1 &&
                              b.sectors_per_track <= 63 && b.sectors_per_fat >= 1 &&
                              b.sectors_per_fat <= kFatBufferSectors && b.total != 0;
        if (!geometry) throw Refusal{"Bad diskette"};
        const uint32_t root = b.reserved + uint32_t(b.fats) * b.sectors_per_fat;
        const uint32_t data = root + (uint32_t(b.root_entries) + 15) / 16;
        if (data >= b.total) throw Refusal{"Bad diskette"};
        const uint32_t clusters = (b.total - data) / b.sectors_per_cluster;
        if (clusters < 1 || clusters > kMaxClusters) throw Refusal{"Bad diskette"};
        const uint32_t entries = clusters + 2;
        if ((entries * 3 + 1) / 2 > uint32_t(b.sectors_per_fat) * kSector) throw Refusal{"Bad diskette"};
        e.fat_sectors = b.sectors_per_fat;

        Reader r(d, b);
        // The first root directory entry that is neither free, deleted, a volume
        // label (or long-name part) nor a directory.
        uint16_t first = 0;
        bool found = false;
        for (uint32_t s = root; s < data && !found; ++s) {
            const std::vector<uint8_t> dir = r.sector(s);
            for (uint32_t o = 0; o < kSector; o += 32) {
                const uint8_t* entry = dir.data() + o;
                if (entry[0] == 0x00) throw Refusal{"No boot file"};
                if (entry[0] == 0xE5 || (entry[11] & 0x18)) continue;
                first = le16(entry + 26);
                found = true;
                break;
            }
        }
        if (!found) throw Refusal{"No boot file"};

        std::vector<uint8_t> fat;
        for (uint32_t s = 0; s < b.sectors_per_fat; ++s) {
            const std::vector<uint8_t> part = r.sector(b.reserved + s);
            fat.insert(fat.end(), part.begin(), part.end());
        }
        auto next = [&](uint32_t c) {
            const uint32_t at = c * 3 / 2;
            const uint32_t v = fat[at] | fat[at + 1] << 8;
            return c & 1 ? v >> 4 : v & 0xFFF;
        };
        uint32_t loaded = 0;
        for (uint32_t c = first;;) {
            if (c < 2 || c >= clusters + 2) throw Refusal{"Bad diskette"};
            for (uint32_t k = 0; k < b.sectors_per_cluster; ++k) {
                if (loaded == kMaxFileSectors) throw Refusal{"Bad diskette"};  // it would reach the buffers
                const std::vector<uint8_t> s = r.sector(data + (c - 2) * b.sectors_per_cluster + k);
                e.file.insert(e.file.end(), s.begin(), s.end());
                ++loaded;
            }
            c = next(c);
            if (c >= 0xFF8) break;
        }
        e.loads = true;
    } catch (const Refusal& refused) {
        e.message = refused.message;
        e.file.clear();
    }
    return e;
}

// ---- the loader's own paths as coverage -------------------------------------------
// pcsim is built without coverage, and the guest code has none: each pair of
// translation blocks run one after the other inside the loader (at 7C00h before
// it moves, at 27A00h after) counts as a feature for libFuzzer.
constexpr size_t kEdgeCounters = 4096;
__attribute__((used, section("__libfuzzer_extra_counters"))) uint8_t g_edges[kEdgeCounters];
uint32_t g_previous_block = 0;

void count_block(uint32_t address) {
    uint32_t at;
    if (address >= kBootSector && address < kBootSector + kSector)
        at = address - kBootSector;
    else if (address >= kHome && address < kHome + kSector)
        at = kSector + address - kHome;
    else
        return;
    const size_t edge = (g_previous_block * 1021u + at) % kEdgeCounters;
    if (g_edges[edge] < 255) ++g_edges[edge];
    g_previous_block = at;
}

// ---- the machine, kept between inputs ------------------------------------------------
struct Rig {
    std::vector<uint8_t> loader;
    std::string images[sizeof kFormats / sizeof kFormats[0]];
    int fds[sizeof kFormats / sizeof kFormats[0]];
    size_t written[sizeof kFormats / sizeof kFormats[0]] = {};  // bytes of input lying in each image
    std::unique_ptr<pcsim::Machine> machine;
    pcsim::Board board;
    size_t boots = 0;             // on this machine
    std::vector<uint8_t> memory;  // the first megabyte before a boot
    // FUZZ_CRISBOOT_TRACE set: each input's outcome on stdout.
    const bool trace = getenv("FUZZ_CRISBOOT_TRACE") != nullptr;

    Rig() {
        const std::vector<uint8_t> bin = [] {
            std::vector<uint8_t> b(kSector);
            const int fd = open(TORVEX_CRISBOOT_BIN, O_RDONLY);
            if (fd < 0 || read(fd, b.data(), kSector) != ssize_t(kSector)) fuzz::fail("cannot read " TORVEX_CRISBOOT_BIN);
            close(fd);
            return b;
        }();
        loader = bin;
        const std::string& dir = fuzz::fresh_scratch_dir();
        for (size_t i = 0; i < sizeof kFormats / sizeof kFormats[0]; ++i) {
            images[i] = dir + "/a" + std::to_string(kFormats[i].kilobytes) + ".img";
            std::vector<uint8_t> bytes(kFormats[i].kilobytes * 1024u);
            for (uint32_t o = 0; o < bytes.size(); ++o) bytes[o] = pattern(o);
            fuzz::write_file(images[i], bytes.data(), bytes.size());
            fds[i] = open(images[i].c_str(), O_RDWR);
            if (fds[i] < 0) fuzz::fail("cannot open " + images[i]);
        }
        board = fuzz::scratch_board(dir);
        board.diskette_image = images[0];
        renew();
    }

    // A fresh machine. The CPU emulator keeps every translation it has made in its
    // code buffer (about 25 KB a boot, whose code is translated afresh each time)
    // until the buffer is full, and that memory stays resident: a machine serves
    // kBootsPerMachine boots, so that a long run stays far below libFuzzer's memory
    // limit.
    void renew() {
        machine.reset();
        machine = std::make_unique<pcsim::Machine>(board);
        boots = 0;
        pcsim::Machine& m = *machine;
        m.emulator();
        // The key wait ends the run: the loader would wait there for ever.
        m.set_service(0x16, [](Regs& r) {
            pcsim::end_run(pcsim::EndKind::Halt, 0, r.ah == 0x00 ? kKeyWait : "a keyboard call other than a key wait");
        });
        m.emulator().set_block_observer(count_block);
        uint8_t* low = m.memory().low();
        for (uint32_t a = 0x500; a < pcsim::kConventionalEnd; ++a) low[a] = poison(a);
        memory.assign(low, low + pcsim::kMegabyte);
    }

    // Puts the input's bytes into the image of the format (and the pattern back
    // where the last input lay beyond them).
    void write_front(size_t f, const std::vector<uint8_t>& front) {
        std::vector<uint8_t> bytes(front);
        for (size_t o = front.size(); o < written[f]; ++o) bytes.push_back(pattern(uint32_t(o)));
        if (pwrite(fds[f], bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) fuzz::fail("cannot write the image");
        written[f] = front.size();
    }
};

Rig& rig() {
    static Rig r;
    return r;
}

std::string show(const Expected& e) {
    return e.loads ? "a hand-over of " + std::to_string(e.file.size()) + " bytes" : "\"" + e.message + "\"";
}

}  // namespace

// libFuzzer's check for leaks after an input whose allocations outnumber its frees
// does not fit a machine kept between inputs: the CPU emulator's translations of
// one boot are freed during the next. Every input would be run a second time with
// a scan of the heap (40 ms each). The default here is off; a -detect_leaks flag
// given on the command line still wins, and the sanitizer's own check at exit stays.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> args;
    static char no_leak_check[] = "-detect_leaks=0";
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + (args.empty() ? 0 : 1), no_leak_check);
    args.push_back(nullptr);
    *argc = int(args.size()) - 1;
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rig& g = rig();
    Diskette d;
    d.front = g.loader;
    const size_t bpb = std::min(size, kBpbBytes);
    std::copy(data, data + bpb, d.front.begin() + kBpbOffset);
    if (size > kBpbBytes) d.front.insert(d.front.end(), data + kBpbBytes, data + std::min(size, kBpbBytes + kMaxFront));
    const Bpb b = read_bpb(d.front.data());
    d.format = format_for(b);
    if (d.front.size() > d.bytes()) d.front.resize(d.bytes());
    const size_t f = size_t(d.format - kFormats);
    g.write_front(f, d.front);
    const Expected e = expect(d, b);

    if (++g.boots > kBootsPerMachine) g.renew();
    pcsim::Machine& m = *g.machine;
    m.board().diskette_image = g.images[f];
    uint8_t* low = m.memory().low();
    memcpy(low, g.memory.data(), g.memory.size());
    m.record() = pcsim::RunRecord{};
    m.clock().set_limit(m.clock().now() + kBootLimitNs);
    g_previous_block = 0;
    const pcsim::RunEnd end = m.emulator().boot(kLoadBase);
    const pcsim::Emulator::Registers regs = m.emulator().registers();
    const std::string expected = "expected " + show(e) + ", ";

    if (g.trace) {
        // One line an input, to compare the runs of two builds of pcsim.
        uint64_t digest = 14695981039346656037ull;
        for (uint32_t a = 0; a < pcsim::kConventionalEnd; ++a) digest = (digest ^ low[a]) * 1099511628211ull;
        printf("%s %s cs:ip %04X:%04X reads %zu memory %016llX | %s\n", pcsim::end_kind_name(end.kind),
               end.detail.c_str(), regs.cs, regs.ip, m.record().diskette_requests.size(),
               static_cast<unsigned long long>(digest), show(e).c_str());
    }

    // How the run ended.
    if (e.loads) {
        fuzz::check(end.kind == pcsim::EndKind::Breakpoint && regs.cs == 0x0060 && regs.ip == 0x0000,
                    expected + "the run ended: " + std::string(pcsim::end_kind_name(end.kind)) + ": " + end.detail);
        fuzz::check(memcmp(low + kLoadBase, e.file.data(), e.file.size()) == 0,
                    expected + "the bytes at 0060:0000h differ from the file's clusters");
        fuzz::check(regs.regs.bl == kDrive && regs.regs.dl == kDrive, expected + "BL or DL is not the boot drive");
        fuzz::check(regs.regs.eflags & FLAG_IF, expected + "interrupts disabled at the hand-over");
        const uint32_t ss_bp = regs.ss * 16u + regs.regs.bp, ds_bp = regs.regs.ds * 16u + regs.regs.bp;
        fuzz::check(ss_bp == ds_bp, expected + "SS:BP and DS:BP differ");
        fuzz::check(ss_bp + kSector <= pcsim::kConventionalEnd && ss_bp >= kLoadBase + e.file.size(),
                    expected + "SS:BP does not address a sector apart from the file");
        std::vector<uint8_t> copy = d.front;
        copy.resize(kSector);
        copy[0x24] = kDrive;
        fuzz::check(memcmp(low + ss_bp, copy.data(), kSector) == 0,
                    expected + "SS:BP does not address the boot sector with the boot drive in it");
    } else {
        fuzz::check(end.kind == pcsim::EndKind::Halt && end.detail == kKeyWait,
                    expected + "the run ended: " + std::string(pcsim::end_kind_name(end.kind)) + ": " + end.detail);
        const std::string screen = pcsim::render_text(pcsim::capture_screen(m));
        fuzz::check(screen.find(e.message + ", press a key") != std::string::npos,
                    expected + "the screen shows:\n" + screen);
    }

    // The diskette reads, after the BIOS's of the boot sector.
    const pcsim::RunRecord& rec = m.record();
    fuzz::check(rec.diskette_request_count == rec.diskette_requests.size(), "more diskette calls than recorded");
    for (size_t i = 1; i < rec.diskette_requests.size(); ++i) {
        const pcsim::DisketteRequest& q = rec.diskette_requests[i];
        if (q.function == 0x00) continue;  // a reset before the next try
        const std::string what = expected + "diskette call " + std::to_string(i) + " (function " + pcsim::hex(q.function, 2) +
                                 "h, C/H/S " + std::to_string(q.cylinder) + "/" + std::to_string(q.head) + "/" +
                                 std::to_string(q.sector) + ", " + std::to_string(q.count) + " sectors at " +
                                 pcsim::hex(q.buffer, 5) + "h) ";
        fuzz::check(q.function == 0x02 && q.drive == kDrive && q.count == 1, what + "is not a read of one sector of A:");
        fuzz::check(q.sector >= 1 && q.sector <= b.sectors_per_track && q.head < b.heads,
                    what + "lies outside the parameter block's geometry");
        const uint32_t logical = (uint32_t(q.cylinder) * b.heads + q.head) * b.sectors_per_track + q.sector - 1;
        fuzz::check(logical < b.total, what + "reads at or past the disk's sector count");
        const bool into_file = q.buffer >= kLoadBase && q.buffer + kSector <= kLoadLimit;
        const bool into_fat = q.buffer >= kFatBuffer && q.buffer + kSector <= kFatBuffer + kFatBufferSectors * kSector;
        fuzz::check(into_file || into_fat || q.buffer == kDirBuffer, what + "reads into memory the loader does not own");
    }

    // Conventional memory outside what the loader may write.
    std::vector<std::pair<size_t, size_t>> allowed = {
        {kBdaDisketteStatus, kBdaDisketteStatus + 1},
        {kBdaCursor, kBdaCursor + kBdaCursorBytes},
        {kBdaTicks, kBdaTicks + kBdaTickBytes},
        {kBootSector - kBootStackFrames, kBootSector + kSector},
        {kLoadBase, kLoadBase + (e.loads ? e.file.size() : kLoadLimit - kLoadBase)},
        {kFatBuffer, kFatBuffer + (e.loads ? e.fat_sectors : kFatBufferSectors) * kSector},
        {kDirBuffer, kDirBuffer + kSector},
        {kHome - kStackRoom, kHome + kSector},
    };
    // The memory before the boot is the rig's snapshot: compare the gaps between
    // the allowed ranges with it.
    std::sort(allowed.begin(), allowed.end());
    size_t from = 0, changed = 0, first = 0;
    allowed.push_back({pcsim::kConventionalEnd, pcsim::kConventionalEnd});
    for (const auto& [begin, end] : allowed) {
        if (begin > from && memcmp(low + from, g.memory.data() + from, begin - from) != 0)
            for (size_t a = from; a < begin; ++a)
                if (low[a] != g.memory[a] && !changed++) first = a;
        from = std::max(from, end);
    }
    fuzz::check(changed == 0, expected + std::to_string(changed) + " byte(s) written where the loader may not, from " +
                                  pcsim::hex(first, 5) + "h");
    // What the run allocated goes with it (libFuzzer looks for leaks in a run whose
    // allocations outnumber its frees).
    m.record() = pcsim::RunRecord{};
    return 0;
}

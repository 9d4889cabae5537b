// Fuzz target: DISKSEED's boot-sector merge and file comparisons, the host build
// of the whole program on pcsim's DOS and BIOS. The input (fuzz_diskseed_layout.h)
// holds the command tail, pcsim's diskette faults and format, crisboot.bin, a mask
// over the diskette's first sector (its parameter block), and the diskette's and
// the current directory's copies of the three compared files. The diskette is a
// FAT12 image written here, its files one after another.
//
// Invariants beyond "no crash", from the program's documented behaviour:
// - the first argument decides: help (status 0), a bad switch or drive (status 1),
//   or the drive (none: A:);
// - the sector written is the template's bytes (FFh past a short template's end)
//   outside bytes 11-61 and the diskette's own inside; nothing else of the image
//   changes, and nothing at all when the template is missing or the read, the
//   verify or the write fails (status 1);
// - after the installation, five failed resets or a failed read end with status
//   2; then the three files are compared in order over the local copy's length,
//   and the run ends with status 0 only when each diskette copy (as pcsim's DOS
//   shows it) is at least that long and equal over it, else 2 at the first that
//   is not;
// - standard output is exactly the messages of that path, and the program makes
//   exactly that path's INT 13h calls;
// - no file of the current directory is created, changed or deleted, no file is
//   left open, the program uses no service pcsim lacks, and the run ends by its
//   exit within the board's simulated-time limit.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "diskseed/diskseed.h"
#include "lib/cmdline.h"
#include "sim/firmware/bios.h"
#include "target/host/host_run.h"
#include "target/seam.h"
#include "tests/fuzz/fuzz_diskseed_layout.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace diskseedfuzz;

constexpr size_t kSector = 512;
constexpr size_t kMaxFile = 4096;  // each file; the template too
constexpr uint64_t kRunLimitMs = 60000;  // simulated; see the board below
constexpr size_t kKeptFirst = 11, kKeptLast = 61;
constexpr const char* kNames[] = {"TORVEX.EXE", "PLATFORM.BIN", "BIOS.ROM"};

// ---- the diskette ------------------------------------------------------------

struct Format {
    uint32_t image_bytes;
    uint16_t total_sectors, sectors_per_track, heads, root_entries, sectors_per_fat;
    uint8_t sectors_per_cluster, media;
};
constexpr Format kFormats[] = {
    {368640, 720, 9, 2, 112, 2, 2, 0xFD},
    {737280, 1440, 9, 2, 112, 3, 2, 0xF9},
    {1228800, 2400, 15, 2, 224, 7, 1, 0xF9},
    {1474560, 2880, 18, 2, 224, 9, 1, 0xF0},
    {368640 + 512, 720, 9, 2, 112, 2, 2, 0xFD},  // no drive reads this size
};
constexpr size_t kStandardFormats = 4;

void put16(std::vector<uint8_t>& d, size_t at, uint32_t v) {
    d[at] = uint8_t(v);
    d[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
    put16(d, at, v & 0xFFFF);
    put16(d, at + 2, v >> 16);
}

// A formatted diskette whose root directory holds the given files (a missing one
// has no entry), their clusters one after another.
std::vector<uint8_t> make_diskette(const Format& f, const std::optional<std::vector<uint8_t>> (&files)[3]) {
    std::vector<uint8_t> img(f.image_bytes, 0);
    const uint8_t boot[] = {0xEB, 0x3C, 0x90, 'F', 'U', 'Z', 'Z', 'D', 'I', 'S', 'K'};
    std::copy(std::begin(boot), std::end(boot), img.begin());
    put16(img, 0x0B, kSector);
    img[0x0D] = f.sectors_per_cluster;
    put16(img, 0x0E, 1);  // reserved: the boot sector
    img[0x10] = 2;        // FATs
    put16(img, 0x11, f.root_entries);
    put16(img, 0x13, f.total_sectors);
    img[0x15] = f.media;
    put16(img, 0x16, f.sectors_per_fat);
    put16(img, 0x18, f.sectors_per_track);
    put16(img, 0x1A, f.heads);
    img[0x26] = 0x29;  // the extended fields follow
    put32(img, 0x27, 0x1234ABCD);
    const char label[] = "CRISIS     FAT12   ";
    std::copy(label, label + 19, img.begin() + 0x2B);
    for (size_t i = 0x3E; i < 0x1FE; ++i) img[i] = 0xF4;  // hlt: the loader's place
    img[0x1FE] = 0x55;
    img[0x1FF] = 0xAA;

    const size_t fat = kSector, fat_bytes = size_t(f.sectors_per_fat) * kSector;
    const size_t root = fat + 2 * fat_bytes, data = root + size_t(f.root_entries) * 32;
    const size_t cluster_bytes = size_t(f.sectors_per_cluster) * kSector;
    std::vector<uint16_t> entries = {uint16_t(0xF00 | f.media), 0xFFF};
    size_t slot = 0;
    for (size_t k = 0; k < 3; ++k) {
        if (!files[k]) continue;
        const std::vector<uint8_t>& bytes = *files[k];
        const size_t at = root + 32 * slot++;
        std::string name = kNames[k];
        const size_t dot = name.find('.');
        std::string entry = name.substr(0, dot);
        entry.resize(8, ' ');
        entry += name.substr(dot + 1);
        entry.resize(11, ' ');
        std::copy(entry.begin(), entry.end(), img.begin() + long(at));
        img[at + 11] = 0x20;  // archive
        put32(img, at + 28, uint32_t(bytes.size()));
        const size_t clusters = (bytes.size() + cluster_bytes - 1) / cluster_bytes;
        if (clusters == 0) continue;
        const uint16_t first = uint16_t(entries.size());
        put16(img, at + 26, first);
        std::copy(bytes.begin(), bytes.end(), img.begin() + long(data + (first - 2) * cluster_bytes));
        for (size_t c = 1; c < clusters; ++c) entries.push_back(uint16_t(first + c));
        entries.push_back(0xFFF);
    }
    for (size_t copy = 0; copy < 2; ++copy)
        for (size_t c = 0; c < entries.size(); ++c) {
            const size_t at = fat + copy * fat_bytes + c * 3 / 2;
            if (c & 1) {
                img[at] = uint8_t((img[at] & 0x0F) | (entries[c] << 4));
                img[at + 1] = uint8_t(entries[c] >> 4);
            } else {
                img[at] = uint8_t(entries[c]);
                img[at + 1] = uint8_t((img[at + 1] & 0xF0) | (entries[c] >> 8));
            }
        }
    return img;
}

// ---- what DOS shows --------------------------------------------------------------

std::vector<uint8_t> read_back(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(in ? size_t(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

// The diskette's copy of each file as pcsim's DOS reads it (a fresh machine on
// the same board), for a parameter block that is no longer the one written here.
std::vector<std::optional<std::vector<uint8_t>>> dos_view(const pcsim::Board& board) {
    pcsim::Machine m(board);
    host::attach(m);
    fuzz::Detach detach;
    uint8_t* record = static_cast<uint8_t*>(host::data_record());
    char* name = reinterpret_cast<char*>(record);
    uint8_t* buffer = record + 64;
    std::vector<std::optional<std::vector<uint8_t>>> out;
    for (const char* n : kNames) {
        const std::string path = std::string("A:\\") + n;
        std::copy(path.c_str(), path.c_str() + path.size() + 1, name);
        Regs r{};
        r.ax = 0x3D00;
        r.ds = far_of(name).segment;
        r.dx = far_of(name).offset;
        soft_int(0x21, r);
        if (r.eflags & FLAG_CF) {
            out.emplace_back();
            continue;
        }
        const uint16_t handle = r.ax;
        std::vector<uint8_t> bytes;
        for (;;) {
            r = Regs{};
            r.ah = 0x3F;
            r.bx = handle;
            r.cx = kSector;
            r.ds = far_of(buffer).segment;
            r.dx = far_of(buffer).offset;
            soft_int(0x21, r);
            fuzz::check(!(r.eflags & FLAG_CF) && r.ax <= kSector, "DOS fails to read an open diskette file");
            if (r.ax == 0) break;
            bytes.insert(bytes.end(), buffer, buffer + r.ax);
        }
        r = Regs{};
        r.ah = 0x3E;
        r.bx = handle;
        soft_int(0x21, r);
        out.emplace_back(std::move(bytes));
    }
    return out;
}

// ---- the expected run ------------------------------------------------------------

std::string dos_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The first argument as the start-up code splits the tail that run_program hands
// to DOS; none: nullopt.
std::optional<std::string> first_argument(const std::string& text) {
    std::string tail = " " + text;
    if (tail.size() > 126) tail.resize(126);
    char storage[256];
    char* argv[66];
    const uint16_t n = split_arguments(tail.c_str(), uint16_t(tail.size()), storage, sizeof storage, argv, 64);
    if (n == 0) return std::nullopt;
    return std::string(argv[0]);
}

// INT 13h call n (from 1) of a run on drive A: with a diskette of a size a drive reads.
struct Drive {
    bool present;
    int fault_from, fault_count;
    bool works(int n) const {
        if (!present) return false;
        return fault_from == 0 || n < fault_from || (fault_count != 0 && n >= fault_from + fault_count);
    }
};

// What the program prints when it runs with one argument; the help and the
// syntax come from a run of this build ("/?"), the rest is checked against them.
std::string written_by(const std::string& tail) {
    pcsim::Machine m(fuzz::scratch_board(fuzz::fresh_scratch_dir()));
    host::run_program(m, diskseed::run, {tail}, "C:\\DISKSEED.EXE");
    host::detach();
    return m.record().stdout_text;
}

uint8_t control(const std::vector<uint8_t>& c, Control k) { return k < c.size() ? c[k] : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string help = written_by("/?");
    static const std::string syntax = help.substr(std::min(help.find("\r\n SYNTAX:"), help.size()));
    fuzz::check(!syntax.empty(), "the help does not end with the syntax");

    const fuzz::Unpacked in = fuzz::unpack(data, size, kPartCount, kMaxFile);
    const std::vector<uint8_t>& controls = in.files[kControls];
    const uint8_t missing = control(controls, kMissing);
    const size_t format_index = control(controls, kFormat) % (sizeof kFormats / sizeof kFormats[0]);
    const Format& format = kFormats[format_index];
    const bool has_template = !(missing & 1);
    std::optional<std::vector<uint8_t>> on_diskette[3], local[3];
    for (size_t k = 0; k < 3; ++k) {
        if (!(missing & (2 << k))) on_diskette[k] = in.files[kDisketteTorvex + 2 * k];
        if (!(missing & (0x10 << k))) local[k] = in.files[kLocalTorvex + 2 * k];
    }

    const std::string& scratch = fuzz::fresh_scratch_dir();
    const std::string dir = scratch + "/c", image = scratch + "/a.img";
    std::filesystem::create_directory(dir);
    const std::vector<uint8_t>& templ = in.files[kTemplate];
    if (has_template) fuzz::write_file(dir + "/crisboot.bin", templ.data(), templ.size());
    for (size_t k = 0; k < 3; ++k)
        if (local[k]) fuzz::write_file(dir + "/" + kNames[k], local[k]->data(), local[k]->size());
    std::vector<uint8_t> disk = make_diskette(format, on_diskette);
    const std::vector<uint8_t>& mask = in.files[kSectorMask];
    for (size_t i = 0; i < mask.size() && i < kSector; ++i) disk[i] ^= mask[i];
    fuzz::write_file(image, disk.data(), disk.size());
    const std::vector<std::string> files_before = fuzz::list_dir(dir);

    // The diskette drive's time bounds a run: the motor's start, seeks and turns of
    // the disk for a few dozen sectors, two turns for each failed call, come to
    // seconds; nothing else in the program waits.
    pcsim::Board board = fuzz::scratch_board(dir, kRunLimitMs);
    board.extended_kb = 0;  // DISKSEED uses none; a smaller machine is made faster
    board.diskette_image = image;
    board.faults.diskette_fault_from_call = control(controls, kFaultFrom) % 16;
    board.faults.diskette_fault_count = control(controls, kFaultCount) % 8;
    board.faults.diskette_fault_status = control(controls, kFaultStatus) ? control(controls, kFaultStatus) : 0x80;

    pcsim::RunEnd end;
    std::string out;
    int calls_made = 0;  // INT 13h calls that reached drive A:
    {
        pcsim::Machine m(board);
        fuzz::Detach detach;
        end = host::run_program(m, diskseed::run, {in.text}, "C:\\DISKSEED.EXE");
        const pcsim::RunRecord& record = m.record();
        out = record.stdout_text;
        calls_made = m.bios().diskette_calls();
        fuzz::check(end.kind == pcsim::EndKind::Exit,
                    std::string("the run ended by ") + pcsim::end_kind_name(end.kind) + ": " + end.detail);
        fuzz::check(record.files_left_open.empty(), "a file was left open: " +
                                                        (record.files_left_open.empty() ? "" : record.files_left_open[0]));
        fuzz::check(record.files_written.empty(), "a file was written");
        fuzz::check(record.notes.empty(), "a service pcsim lacks: " + (record.notes.empty() ? "" : record.notes[0]));
        fuzz::check(record.cpu_exceptions.empty(), "a processor exception");
    }

    // The expected path through the program.
    std::string expected;
    int status = 0;
    bool writes = false;
    int calls = 0;
    const std::optional<std::string> arg = first_argument(in.text);
    char drive = 'A';
    const char a0 = arg ? (*arg)[0] : 'A', a1 = arg && arg->size() > 1 ? (*arg)[1] : 0;
    if (a0 == 'B' || a0 == 'b') drive = 'B';
    if ((a0 == '/' || a0 == '-') && (a1 == 'h' || a1 == 'H' || a1 == '?')) {
        expected = help;
    } else if (a0 != 'A' && a0 != 'a' && a0 != 'B' && a0 != 'b') {
        expected = dos_text("\n Bad switch or illigal drive name.\n") + syntax;
        status = 1;
    } else {
        const Drive d{drive == 'A' && format_index < kStandardFormats, board.faults.diskette_fault_from_call,
                      board.faults.diskette_fault_count};
        int& call = calls;
        expected = dos_text(std::string("\n Installing boot sector on diskette drive ") + drive + ". ");
        if (!has_template) {
            expected += dos_text("\n Unable to open crisboot.bin or file not found.\n");
            status = 1;
        } else if (!d.works(++call)) {
            expected += dos_text("\n Diskette Read Failure.\n");
            status = 1;
        } else if (!d.works(++call) || !d.works(++call)) {
            expected += dos_text("\n Diskette Write Failure.\n");
            status = 1;
        } else {
            writes = true;
            expected += dos_text("\n Boot sector installed successfully.\n\n Verifying installed files.");
            bool reset = false;
            for (int attempt = 0; attempt < 5 && !reset; ++attempt) reset = d.works(++call);
            if (!reset) {
                status = 2;
            } else if (!d.works(++call)) {
                expected += dos_text("\n Diskette Read Failure.\n");
                status = 2;
            } else {
                // The diskette's copies: the files written here while the parameter
                // block is the one written here, else what DOS finds through it.
                bool block_kept = true;
                for (size_t i = kKeptFirst; i < 36 && i < mask.size(); ++i) block_kept = block_kept && mask[i] == 0;
                std::vector<std::optional<std::vector<uint8_t>>> seen;
                if (block_kept)
                    seen.assign(std::begin(on_diskette), std::end(on_diskette));
                else
                    seen = dos_view(board);
                for (size_t k = 0; k < 3 && status == 0; ++k) {
                    expected += dos_text(std::string("\n    ") + drive + ":\\" + kNames[k]);
                    const bool same = local[k] && seen[k] && seen[k]->size() >= local[k]->size() &&
                                      std::equal(local[k]->begin(), local[k]->end(), seen[k]->begin());
                    if (!same) status = 2;
                }
                if (status == 0) expected += dos_text("\n Verified files successfully.\n");
            }
        }
    }

    fuzz::check(end.status == status,
                "exit status " + std::to_string(end.status) + ", expected " + std::to_string(status));
    fuzz::check(out == expected, "standard output is not the path's messages: " + out);
    // Drive B: has no diskette on this board: its calls never reach one.
    fuzz::check(calls_made == (drive == 'A' ? calls : 0),
                std::to_string(calls_made) + " diskette calls, expected " + std::to_string(calls));

    // The diskette: only the first sector, and only by a successful installation.
    std::vector<uint8_t> disk_after = disk;
    if (writes) {
        std::vector<uint8_t> t(templ.begin(), templ.begin() + long(std::min(templ.size(), kSector)));
        t.resize(kSector, 0xFF);
        for (size_t i = 0; i < kSector; ++i)
            if (i < kKeptFirst || i > kKeptLast) disk_after[i] = t[i];
    }
    const std::vector<uint8_t> now = read_back(image);
    fuzz::check(now.size() == disk_after.size(), "the diskette image changed its size");
    if (!std::equal(now.begin(), now.end(), disk_after.begin())) {
        const size_t at = size_t(std::mismatch(now.begin(), now.end(), disk_after.begin()).first - now.begin());
        fuzz::fail("the diskette is not as the run should leave it, first at byte " + std::to_string(at));
    }

    // The current directory.
    fuzz::check(fuzz::list_dir(dir) == files_before, "the current directory's files changed");
    if (has_template) fuzz::check(read_back(dir + "/crisboot.bin") == templ, "crisboot.bin changed");
    for (size_t k = 0; k < 3; ++k)
        if (local[k]) fuzz::check(read_back(dir + "/" + kNames[k]) == *local[k], std::string(kNames[k]) + " changed");
    return 0;
}

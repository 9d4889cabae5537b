// A board description: what the virtual PC is made of and what happens during a
// run (keys pressed, faults injected, time limit). Read from JSON, or the built-in
// demo board.
#pragma once
#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "sim/board/clock.h"
#include "sim/flash/flash_config.h"

namespace pcsim {

enum class VideoAdapter { Vga, Mono, None };  // Mono: no EGA/VGA BIOS, text at B0000h

struct RtcConfig {
    int year = 2026, month = 12, day = 18;
    int hour = 12, minute = 0, second = 0;
    bool update_flag_stuck = false;  // update-in-progress never clears
    bool index_readable = false;     // port 70h reads back (else FFh)
};

struct DosConfig {
    int major = 6, minor = 22;
    std::string directory;          // host directory served as the current drive
    char drive = 'C';
    std::string current_dir = "\\";
};

// The hard disk behind the DOS drive (the board's directory): what DOS's file calls
// cost on it. access_us is charged when a call reaches data that does not follow
// the last sector the disk moved (and for each directory or FAT update): the
// average seek plus half a turn. The default is a typical ATA disk of the mid-1990s,
// 12 ms average seek (settling included) and 5400 rpm (5.56 ms half a turn).
// sector_ns is the transfer of one 512-byte sector: the default is ATA PIO mode 4,
// 256 words at its 120 ns cycle (16.7 MB/s).
struct DiskConfig {
    uint64_t access_us = 12000 + 5556;
    uint64_t sector_ns = 256 * 120;
};

struct MemoryManagers {
    bool ems = false, xms = false, vcpi = false, dpmi = false;
};

struct FaultConfig {
    // DOS file operations on the disk fail with a critical error from the n-th one
    // on (1 = the first); 0 = never.
    int disk_fault_from_call = 0;
    // Free space on the DOS drive: file writes of the run stop short once they
    // have written this many bytes, as on a full disk; 0 = no limit.
    uint64_t disk_free_bytes = 0;
    // INT 13h diskette calls fail from the n-th one on, with this status; with a
    // count, only that many calls fail and the drive then works again (a diskette
    // that needed a few tries).
    int diskette_fault_from_call = 0;
    int diskette_fault_status = 0x80;
    int diskette_fault_count = 0;  // 0: every call from the n-th on
};

struct Board {
    std::string name = "board";
    uint32_t conventional_kb = 640;
    uint32_t extended_kb = 15 * 1024;
    // The BIOS's memory size calls: the most INT 15h AH=88h reports (its
    // register's limit, FFFFh, unless the BIOS stops lower: many stop at 3C00h,
    // 15 MB, whatever is installed), and whether it answers AX=E801h and
    // EAX=E820h.
    uint32_t max_88h_kb = 0xFFFF;
    bool e801 = true;
    bool e820 = true;
    std::vector<uint8_t> bios_image;  // ends at FFFFFh; empty: a generated default
    std::string bios_image_file;
    RtcConfig rtc;
    DosConfig dos;
    DiskConfig disk;
    MemoryManagers memory_managers;
    VideoAdapter video = VideoAdapter::Vga;
    bool apm = true;
    std::string keys;               // key script, see parse_key_script in sim/board/devices.h
    std::string diskette_image;     // host file behind drive A:
    FaultConfig faults;
    uint64_t time_limit_ms = 10 * 60 * 1000;
    // Non-zero: the machine starts dirty, as a PC does after another program ran:
    // conventional memory above the BIOS data area and the high halves of the
    // general registers at a program's start are random, from this seed (kept in
    // the run record, so a failing run can be repeated). 0: zeros.
    uint64_t dirty_seed = 0;
    // Flash chips in their windows below 4 GB, the chipset's BIOS write enable in
    // front of them, and the time one port access takes.
    std::vector<ChipConfig> chips;
    WriteEnableConfig write_enable;
    uint64_t port_access_ns = kPortAccessNs;
};

struct BoardError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Limits on what a board may ask for.
constexpr uint32_t kBoardMinConventionalKb = 64;
constexpr uint32_t kBoardMaxConventionalKb = 640;
constexpr uint32_t kBoardMaxExtendedKb = 256 * 1024;  // simulated RAM is host memory
constexpr size_t kBoardMaxBiosImage = 128 * 1024;      // E0000h-FFFFFh
constexpr uint64_t kBoardMaxTimeLimitMs = 7ull * 24 * 3600 * 1000;
constexpr uint64_t kBoardMinPortAccessNs = 30, kBoardMaxPortAccessNs = 100000;
constexpr size_t kBoardMaxChips = 4;
constexpr uint64_t kBoardMaxDiskAccessUs = 1000000, kBoardMaxDiskSectorNs = 1000000;

// Reads a board description (JSON object; every field optional). Files it names
// (bios_image, dos.directory, diskette.image) are relative to base_dir, or to the
// current directory when it is empty. Throws BoardError naming the field path
// ("rtc.start: ...") of a field that has the wrong type or value, or that is not
// known.
Board board_from_json(const std::string& text, const std::string& base_dir);
Board board_from_json(const std::string& text);
// As board_from_json, relative to the file's directory; messages start with the
// file's path.
Board board_from_file(const std::string& path);
// Every field the board reader reads, by path: "name", "memory.conventional_kb",
// "chips[].faults.stuck_bits[].offset", ...
std::vector<std::string> board_file_keys();
// A board that needs no file: VGA, 640 KB + 15 MB, APM, DOS 6.22, no memory
// managers, keys "Y Enter Enter Enter"; the DOS directory is left to the caller.
Board demo_board();

}  // namespace pcsim

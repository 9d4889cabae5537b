// A board description: what the virtual PC is made of and what happens during a
// run (keys pressed, faults injected, time limit). Read from JSON, or the built-in
// demo board.
#pragma once
#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace pcsim {

enum class VideoAdapter { Vga, Mono, None };  // Mono: no EGA/VGA BIOS, text at B0000h

struct RtcConfig {
    int year = 2026, month = 12, day = 18;
    int hour = 12, minute = 0, second = 0;
    bool update_flag_stuck = false;  // update-in-progress never clears
};

struct DosConfig {
    int major = 6, minor = 22;
    std::string directory;          // host directory served as the current drive
    char drive = 'C';
    std::string current_dir = "\\";
};

struct MemoryManagers {
    bool ems = false, xms = false, vcpi = false, dpmi = false;
};

struct FaultConfig {
    // DOS file operations on the disk fail with a critical error from the n-th one
    // on (1 = the first); 0 = never.
    int disk_fault_from_call = 0;
    // INT 13h diskette calls fail from the n-th one on, with this status.
    int diskette_fault_from_call = 0;
    int diskette_fault_status = 0x80;
};

struct Board {
    std::string name = "board";
    uint32_t conventional_kb = 640;
    uint32_t extended_kb = 15 * 1024;
    std::vector<uint8_t> bios_image;  // ends at FFFFFh; empty: a generated default
    std::string bios_image_file;
    RtcConfig rtc;
    DosConfig dos;
    MemoryManagers memory_managers;
    VideoAdapter video = VideoAdapter::Vga;
    bool apm = true;
    std::string keys;               // key script, see sim/keyboard.h
    std::string diskette_image;     // host file behind drive A:
    FaultConfig faults;
    uint64_t time_limit_ms = 10 * 60 * 1000;
};

struct BoardError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws BoardError naming the field that is missing or wrong.
Board board_from_json(const std::string& text);
Board board_from_file(const std::string& path);
Board demo_board();

}  // namespace pcsim

// What the parts of pcsim's DOS share: the state of the services (open files, the
// current process, the console's pending extended key) and the operations one part
// offers the others. Private to sim/dos*.cpp.
#pragma once
#include <stdint.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/dos/dos.h"
#include "sim/board/machine.h"

namespace pcsim {

// A DOS name resolved against the board's directory.
struct ResolvedName {
    uint16_t error = 0;              // 0, or the DOS error a call on this name returns
    std::filesystem::path host;      // the existing entry, or the name a create makes
    std::string dos;                 // canonical: "C:\DIR\NAME.EXT"
    bool exists = false;
    bool is_dir = false;
    // A file of the diskette: the image sector of each of its 512-byte pieces.
    std::vector<uint32_t> diskette_sectors;
};

// One entry of the system file table; a process's handle table (JFT, in its PSP)
// holds indexes into it.
struct OpenFile {
    enum class Kind { Free, Con, Aux, Prn, Nul, Disk };
    Kind kind = Kind::Free;
    int refs = 0;
    std::FILE* file = nullptr;
    uint32_t position = 0;
    uint8_t access = 0;              // 0 read, 1 write, 2 read/write
    bool written = false;
    std::string dos_name;
    std::filesystem::path host;
    bool on_diskette = false;
    std::vector<uint32_t> diskette_sectors;  // image sector of each 512-byte piece
};

// Offsets in the program segment prefix.
namespace psp {
constexpr uint16_t kInt20 = 0x00;
constexpr uint16_t kMemoryTop = 0x02;
constexpr uint16_t kTerminateVector = 0x0A;   // INT 22h at load time
constexpr uint16_t kBreakVector = 0x0E;       // INT 23h
constexpr uint16_t kCriticalVector = 0x12;    // INT 24h
constexpr uint16_t kParent = 0x16;
constexpr uint16_t kJft = 0x18;
constexpr uint16_t kEnvironment = 0x2C;
constexpr uint16_t kJftSize = 0x32;
constexpr uint16_t kJftPointer = 0x34;
constexpr uint16_t kDosCall = 0x50;           // INT 21h / RETF
constexpr uint16_t kFcb1 = 0x5C;
constexpr uint16_t kFcb2 = 0x6C;
constexpr uint16_t kTailLength = 0x80;
constexpr uint16_t kTail = 0x81;
constexpr uint16_t kParagraphs = 0x10;
}  // namespace psp

constexpr uint8_t kJftUnused = 0xFF;
constexpr uint8_t kMcbMiddle = 'M';
constexpr uint8_t kMcbLast = 'Z';

struct DosServices::State {
    explicit State(Machine& machine) : m(machine) {}
    ~State();
    Machine& m;
    uint16_t psp = 0;
    std::vector<std::string> current_dir;        // components below the root
    std::array<OpenFile, DosServices::kSystemFiles> sft{};
    // The handle table used while no process exists (calls made by a test before
    // any process is created), as DOS's own.
    std::array<uint8_t, DosServices::kHandlesPerProcess> own_jft{};
    uint8_t pending_scan = 0;                   // second half of an extended key
    std::string con_pending;                    // rest of a line read from CON
    int file_calls = 0;                         // counted for injected disk faults
    uint64_t bytes_written = 0;                 // by file writes this run (free space)
    DosServices::CriticalErrorCall critical_call;
    // The INT 21h call a critical error belongs to, while INT 24h runs.
    const Regs* critical_caller = nullptr;
    // The handler returned to the program itself, with the caller's registers.
    bool critical_direct_return = false;

    uint8_t* low() { return m.memory().low(); }
    uint8_t* at(uint16_t segment, uint16_t offset = 0) { return low() + segment * 16u + offset; }
    uint16_t word(uint16_t segment, uint16_t offset) {
        const uint8_t* p = at(segment, offset);
        return uint16_t(p[0] | p[1] << 8);
    }
    void set_word(uint16_t segment, uint16_t offset, uint16_t v) {
        uint8_t* p = at(segment, offset);
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    }
    uint8_t drive_number() const { return uint8_t(m.board().dos.drive & ~0x20) - 'A'; }

    // sim/dos/dos_names.cpp
    ResolvedName resolve(const std::string& dos_name) const;
    std::string current_dir_text() const;       // "DIR\SUB", no drive, no leading "\"
    uint16_t change_dir(const std::string& dos_name);

    // sim/dos/dos_diskette.cpp: drive A: over the diskette image, for reading.
    std::vector<std::filesystem::path> diskette_copies;  // host copies, removed with the state
    bool on_diskette(const std::string& dos_name) const;
    uint16_t diskette_copy(const std::string& dos_name, ResolvedName* out);

    // sim/dos/dos_time.cpp: what file calls cost on the simulated clock. The hard
    // disk (the board's directory) at the board's disk rates; the diskette through
    // the drive's mechanics. DOS keeps the last sector it moved in its buffer: a
    // call within it reaches no disk.
    std::string disk_last_file;                 // the hard disk's last transfer
    uint32_t disk_last_sector = 0;
    uint32_t diskette_buffered = UINT32_MAX;    // image sector in DOS's buffer
    // Bytes [offset, offset + bytes) of a file moved (read or written).
    void charge_transfer(const OpenFile& f, uint32_t offset, uint32_t bytes);
    // A directory entry or FAT update on the hard disk (open, create, delete, the
    // close of a written file).
    void charge_directory();
    // Image sectors read from the diskette, in order.
    void charge_diskette(const std::vector<uint32_t>& sectors);

    // sim/dos/dos_files.cpp
    void init_files();
    void files(Regs& r);
    void close_process_files(uint16_t psp_segment);
    // Console output: kept in the run record and written to the screen through
    // the BIOS's teletype, as DOS's CON driver does.
    void append_stdout(char c);
    uint16_t read_key();                        // sim/dos/dos.cpp: console input, no echo
    // Raises a critical error for the call in `r` when the board injects a disk
    // fault. True: the call is over (failed with error 83); false: go on with it.
    bool disk_fault(Regs& r, bool write, uint8_t area);
    // sim/dos/dos_memory.cpp
    void init_memory();
    uint16_t allocate(uint16_t paragraphs, uint16_t owner, uint16_t* segment, uint16_t* largest);
    uint16_t free_block(uint16_t segment);
    uint16_t resize(uint16_t segment, uint16_t paragraphs, uint16_t* largest);
    void free_owned(uint16_t owner);
    void memory(Regs& r);
    // sim/dos/dos_exec.cpp
    uint16_t create_process(const std::string& dos_path, const std::string& command_tail, uint32_t paragraphs,
                            uint32_t max_paragraphs);
    // Ends the current process as DOS does (vectors from its PSP, files closed,
    // memory freed); terminate also snapshots the vector table and ends the run.
    void release_process();
    [[noreturn]] void terminate(uint8_t status, const std::string& why);
};

inline void set_error(Regs& r, uint16_t code) {
    r.ax = code;
    r.eflags |= FLAG_CF;
}
inline void clear_cf(Regs& r) { r.eflags &= ~FLAG_CF; }

// A DOS string at segment:offset (ASCIIZ), at most `limit` characters.
std::string read_asciiz(Machine& m, uint16_t segment, uint16_t offset, size_t limit = 128);

}  // namespace pcsim

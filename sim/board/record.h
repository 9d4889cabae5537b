// The run record: what happened during a run, for tests and for `pcsim run`.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "sim/board/run_end.h"

namespace pcsim {

struct PostWrite {
    uint8_t value;
    uint64_t time_ns;
};

struct Tone {
    uint32_t frequency_hz;  // from the PIT channel 2 divisor
    uint64_t start_ns;
    uint64_t duration_ns;
};

struct PortLogEntry {
    uint16_t port;
    uint32_t value;
    int size;
    uint64_t time_ns;
};

// A switch of the processor's protection-enable bit, with what could interrupt it.
struct ModeSwitch {
    bool to_protected;
    bool interrupts_enabled;
    bool nmi_masked;
    uint64_t time_ns;
};

// A processor exception raised by a guest instruction and delivered through the
// interrupt vector table (a limit violation, for instance).
struct CpuException {
    uint8_t vector;
    uint16_t cs, ip;
    std::string detail;
    uint64_t time_ns;
};

// One call of the diskette service (INT 13h) as the caller asked it: function,
// drive, cylinder, head, first sector and count, the buffer (linear), and the
// status it returned.
struct DisketteRequest {
    uint8_t function, drive;
    uint16_t cylinder;
    uint8_t head, sector, count;
    uint32_t buffer;
    uint8_t status;
};

struct RunRecord {
    RunEnd end;
    bool ended = false;
    std::vector<PostWrite> post_codes;
    std::vector<Tone> tones;
    std::vector<PortLogEntry> pci_log;  // CF8h-CFFh and 8005h writes
    std::vector<ModeSwitch> mode_switches;
    // The first kMaxRecordedExceptions exceptions; cpu_exception_count counts all
    // (a handler that returns to the faulting instruction repeats it forever).
    static constexpr size_t kMaxRecordedExceptions = 64;
    std::vector<CpuException> cpu_exceptions;
    uint64_t cpu_exception_count = 0;
    // The first kMaxRecordedDisketteRequests diskette calls; diskette_request_count
    // counts all.
    static constexpr size_t kMaxRecordedDisketteRequests = 4096;
    std::vector<DisketteRequest> diskette_requests;
    uint64_t diskette_request_count = 0;
    std::string stdout_text;
    std::vector<std::string> files_written;
    // Diskette sectors (logical sector numbers of drive A:, 0 the boot sector)
    // that INT 13h wrote, each once, in the order of their first write.
    std::vector<uint32_t> diskette_sectors_written;
    // Disk files a process still had open when it ended (DOS closed them for it).
    std::vector<std::string> files_left_open;
    std::vector<std::string> notes;     // unsupported services and the like
    uint64_t duration_ns = 0;
    uint64_t dirty_seed = 0;  // the board's, when it started dirty
    // The interrupt vector table as the program left it when it asked DOS to end
    // (before DOS puts back the vectors it keeps in the PSP).
    std::vector<uint32_t> vectors_at_exit;

    std::vector<uint8_t> post_values() const {
        std::vector<uint8_t> v;
        for (const auto& p : post_codes) v.push_back(p.value);
        return v;
    }
};

}  // namespace pcsim

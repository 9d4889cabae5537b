// sim/dos/: DOS. Its services, one file a subject, and their shared state
// (dos_internal.h). It uses the machine of sim/board/, the emulator of sim/cpu/
// (to run programs and their handlers) and the BIOS of sim/firmware/.
//
// The DOS services of the virtual PC (INT 21h, and the INT 2Fh/67h presence answers
// of memory managers when the board has them), over a host directory served as the
// board's drive with DOS rules: drive letter and current directory, backslashes,
// case-insensitive 8.3 names, handles 0-4 for the standard devices and 5 up for
// files, standard output captured in the run record. A name never resolves outside
// the board's directory.
//
// The work is split by subject: sim/dos/dos.cpp (dispatch, console, vectors, version,
// termination, multiplex and memory-manager answers), sim/dos/dos_names.cpp (DOS names
// over the host directory), sim/dos/dos_files.cpp (handles and file calls, critical
// errors), sim/dos/dos_memory.cpp (the memory control block chain), sim/dos/dos_exec.cpp
// (processes and the program loader).
#pragma once
#include <stdint.h>

#include <functional>
#include <string>

#include "lib/regs.h"

namespace pcsim {

class Machine;

// DOS function numbers (AH of INT 21h) that pcsim serves.
namespace dosfn {
constexpr uint8_t kCharInputEcho = 0x01;
constexpr uint8_t kCharOutput = 0x02;
constexpr uint8_t kDirectConsoleIo = 0x06;
constexpr uint8_t kDirectInput = 0x07;
constexpr uint8_t kCharInput = 0x08;
constexpr uint8_t kPrintString = 0x09;
constexpr uint8_t kInputStatus = 0x0B;
constexpr uint8_t kSelectDrive = 0x0E;
constexpr uint8_t kCurrentDrive = 0x19;
constexpr uint8_t kSetVector = 0x25;
constexpr uint8_t kVersion = 0x30;
constexpr uint8_t kGetVector = 0x35;
constexpr uint8_t kChangeDir = 0x3B;
constexpr uint8_t kCreate = 0x3C;
constexpr uint8_t kOpen = 0x3D;
constexpr uint8_t kClose = 0x3E;
constexpr uint8_t kRead = 0x3F;
constexpr uint8_t kWrite = 0x40;
constexpr uint8_t kDelete = 0x41;
constexpr uint8_t kSeek = 0x42;
constexpr uint8_t kIoctl = 0x44;
constexpr uint8_t kCurrentDir = 0x47;
constexpr uint8_t kAllocate = 0x48;
constexpr uint8_t kFree = 0x49;
constexpr uint8_t kResize = 0x4A;
constexpr uint8_t kTerminate = 0x4C;
constexpr uint8_t kGetPsp = 0x62;
}  // namespace dosfn

// DOS error codes (AX with CF set).
namespace doserr {
constexpr uint16_t kInvalidFunction = 1;
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyOpenFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kMcbDestroyed = 7;
constexpr uint16_t kInsufficientMemory = 8;
constexpr uint16_t kInvalidBlock = 9;
constexpr uint16_t kInvalidAccessCode = 12;
constexpr uint16_t kInvalidDrive = 15;
constexpr uint16_t kFailOnInt24 = 83;
}  // namespace doserr

// Where DOS keeps its own things in the first 64 KB: after the interrupt vector
// table (0-3FFh) and the BIOS data area (400h-4FFh), a DOS area holds the drive's
// device header (BP:SI of a critical error); the memory control block chain starts
// above it and runs to the end of conventional memory.
constexpr uint16_t kDosAreaSegment = 0x0050;
constexpr uint16_t kDiskDeviceHeaderOffset = 0x0000;
constexpr uint16_t kFirstMcbSegment = 0x0100;
// Owner word of a memory control block: 0 free, 8 DOS itself, else a PSP segment.
constexpr uint16_t kMcbFree = 0x0000;
constexpr uint16_t kMcbOwnerDos = 0x0008;

// Answers of a critical-error handler (AL after INT 24h).
namespace int24 {
constexpr uint8_t kIgnore = 0;
constexpr uint8_t kRetry = 1;
constexpr uint8_t kAbort = 2;
constexpr uint8_t kFail = 3;
}  // namespace int24

class DosServices {
public:
    explicit DosServices(Machine& machine);
    ~DosServices();
    DosServices(const DosServices&) = delete;
    DosServices& operator=(const DosServices&) = delete;

    // Creates a process: a memory block of `paragraphs` paragraphs starting with the
    // PSP (command tail at 80h, environment segment at 2Ch), and an environment block
    // that ends with the program's full DOS path. Returns the PSP segment; the
    // program's own memory starts at PSP + 10h. It becomes the current process.
    // Throws std::runtime_error when conventional memory cannot hold it.
    uint16_t create_process(const std::string& dos_path, const std::string& command_tail, uint32_t paragraphs);

    // Loads an .EXE (MZ, relocations applied) or .COM from the board's drive into a
    // new process, as DOS's EXEC does. Throws std::runtime_error when it cannot.
    struct LoadedProgram {
        uint16_t psp, cs, ip, ss, sp;
    };
    LoadedProgram load_program(const std::string& dos_path, const std::string& command_tail);

    uint16_t current_psp() const;

    // The host path that a DOS name resolves to, or empty when it leaves the board's
    // directory or names a drive the board does not have. The last component need
    // not exist (the name a create would use).
    std::string host_path(const std::string& dos_name) const;

    // How DOS raises INT 24h for a critical error. By default through the interrupt
    // vector table (Machine::interrupt); a test replaces it to stand for a program's
    // own handler where the CPU emulator is not wanted.
    using CriticalErrorCall = std::function<void(Regs&)>;
    void set_critical_error_call(CriticalErrorCall call);

    // At most this many retries of one call are carried out for a handler that keeps
    // answering "retry" to a fault that persists; then the call fails (error 83).
    static constexpr int kMaxCriticalRetries = 16;

    // Per-process handle table size and the system-wide open file limit (FILES=).
    static constexpr int kHandlesPerProcess = 20;
    static constexpr int kSystemFiles = 40;

    struct State;  // sim/dos/dos_internal.h

private:
    void int21(Regs& r);
    void int2f(Regs& r);
    void int67(Regs& r);
    void console(Regs& r);

    Machine& m_;
    State* s_;
};

}  // namespace pcsim

// pcsim's exit status: how the DOS program's run ended, for scripts.
#pragma once
#include "sim/board/run_end.h"

namespace pcsim_cli {

// A run that ended by the program's exit gives the program's own status (0-255).
// pcsim's other codes lie in 64-70 and 121-125, where the DOS programs of this
// repository put none of theirs (the flash utility's lie in 196-255); a program
// that does end with one of them is told apart by the run record (--json).
constexpr int kExitUsage = 64;       // the command line is wrong
constexpr int kExitBadBoard = 65;    // the board file is refused
constexpr int kExitNoRun = 70;       // the run could not be carried out, or its outputs not written
constexpr int kExitReset = 121;      // the program reset the machine
constexpr int kExitHalt = 122;       // the processor halted with interrupts off
constexpr int kExitFault = 123;      // the run stopped at a fault
constexpr int kExitTimeLimit = 124;  // the board's time limit ended the run
constexpr int kExitPowerLoss = 125;  // a flash chip's power failure ended the run

inline int exit_status_of(const pcsim::RunEnd& end) {
    switch (end.kind) {
        case pcsim::EndKind::Exit: return end.status & 0xFF;
        case pcsim::EndKind::Reset: return kExitReset;
        case pcsim::EndKind::Halt: return kExitHalt;
        case pcsim::EndKind::Fault: return kExitFault;
        case pcsim::EndKind::TimeLimit: return kExitTimeLimit;
        case pcsim::EndKind::PowerLoss: return kExitPowerLoss;
        case pcsim::EndKind::Breakpoint: break;  // only boots stop at one
    }
    return kExitNoRun;
}

// With --zero-status: the statuses of pcsim's first versions, for scripts that
// read the program's status from the run record: 0 whenever the run took place
// and did not end at a fault, 1 for a fault or no run, 2 for a usage or board error.
inline int zero_status_of(const pcsim::RunEnd& end) { return end.kind == pcsim::EndKind::Fault ? 1 : 0; }
constexpr int kZeroStatusNoRun = 1, kZeroStatusUsage = 2;

}  // namespace pcsim_cli

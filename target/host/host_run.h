// Running the host build's program on a pcsim machine: the program's data record
// lies in simulated conventional memory (its own 64 KB data segment after a PSP),
// so physical addresses of its buffers mean the same as on DOS and emulated code
// sees the same bytes.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "sim/board/machine.h"
#include "target/program.h"

namespace host {

// Binds the seam to a machine: creates a DOS process whose 64 KB data segment
// holds the data record, with the given command tail. Used by run_program and by
// unit tests that call system code directly.
void attach(pcsim::Machine& machine, const std::string& dos_path = "C:\\TORVEX.EXE",
            const std::string& command_tail = "");
void detach();
bool attached();
pcsim::Machine& machine();

// The data record: the start of the program's data segment in simulated memory
// (kDataRecordLimit bytes of it, target/program.h).
void* data_record();

using ProgramEntry = int (*)(int argc, char** argv);

// Attaches, splits the command tail as the DOS start-up code does, calls the
// program's entry (program_main of the program under test) and returns how the run ended (an exit through DOS, a reset, a
// halt, a fault or the time limit). The machine's record holds the details.
pcsim::RunEnd run_program(pcsim::Machine& machine, ProgramEntry entry, const std::vector<std::string>& args,
                          const std::string& dos_path = "C:\\TORVEX.EXE");

}  // namespace host

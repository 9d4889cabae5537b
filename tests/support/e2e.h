// Running the real DOS executables on pcsim boards.
#pragma once
#include <string>

#include "sim/board/machine.h"

namespace e2e {

// A board whose DOS drive is a fresh scratch directory holding a copy of the named
// DOS executable from the build directory.
pcsim::Board board_for(const std::string& test_name, const std::string& exe_name);

// Runs the executable from the board's drive (C:\NAME) with the given command tail.
pcsim::RunEnd run(pcsim::Machine& m, const std::string& exe_name, const std::string& tail = "");

}  // namespace e2e

// Running the real DOS executables on pcsim boards.
#include "tests/support/e2e.h"

#include <filesystem>

#include "sim/cpu/emulator.h"
#include "tests/support/paths.h"

namespace e2e {

pcsim::Board board_for(const std::string& test_name, const std::string& exe_name) {
    pcsim::Board b = pcsim::demo_board();
    b.keys = "";
    b.time_limit_ms = 30000;
    b.dos.directory = testpaths::scratch_dir(test_name);
    std::filesystem::copy_file(testpaths::dos_exe(exe_name), b.dos.directory + "/" + exe_name);
    return b;
}

pcsim::RunEnd run(pcsim::Machine& m, const std::string& exe_name, const std::string& tail) {
    return m.emulator().run_program(std::string(1, m.board().dos.drive) + ":\\" + exe_name, tail);
}

}  // namespace e2e

// The DOS services of the virtual PC (INT 21h, and the INT 2Fh/67h presence answers
// of memory managers when the board has them), over a host directory served as the
// board's drive with DOS rules: drive letter and current directory, backslashes,
// case-insensitive 8.3 names, handles 0-4 for the standard devices and 5 up for
// files, standard output captured in the run record. A name never resolves outside
// the board's directory.
#pragma once
#include <stdint.h>

#include <string>

namespace pcsim {

class Machine;

class DosServices {
public:
    explicit DosServices(Machine& machine);
    ~DosServices();

    // Creates a process: a memory block of `paragraphs` paragraphs starting with the
    // PSP (command tail at 80h, environment segment at 2Ch), and an environment block
    // that ends with the program's full DOS path. Returns the PSP segment; the
    // program's own memory starts at PSP + 10h. It becomes the current process.
    uint16_t create_process(const std::string& dos_path, const std::string& command_tail, uint32_t paragraphs);

    // Loads an .EXE (MZ, relocations applied) or .COM from the board's drive into a
    // new process, as DOS's EXEC does. Throws std::runtime_error when it cannot.
    struct LoadedProgram {
        uint16_t psp, cs, ip, ss, sp;
    };
    LoadedProgram load_program(const std::string& dos_path, const std::string& command_tail);

    uint16_t current_psp() const;

    // The host path that a DOS name resolves to, or empty when it leaves the board's
    // directory or names a drive the board does not have.
    std::string host_path(const std::string& dos_name) const;

private:
    struct State;
    Machine& m_;
    State* s_;
};

}  // namespace pcsim

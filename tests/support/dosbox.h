// Runs a DOS command line in DOSBox, headless, for the real-DOS test layer.
// The test's directory is mounted as C: and is the current directory; the runner's
// own files (configuration, batch file, captured output, exit status, DOSBox's log)
// live in a private directory mounted as D: and removed after the run, so the
// test's directory holds only what the test and the program put there, and runs
// can go in parallel.
#pragma once
#include <string>

struct DosboxOptions {
    bool xms = false;
    bool ems = false;
    int memsize_mb = 16;
    int timeout_s = 60;  // DOSBox is killed when the run takes longer
    std::string before;  // commands run first, a line each, output discarded (a key stuffer, say)
    std::string after;   // a command run last, its output and status discarded (a screen dump)
    std::string floppy_a;  // a diskette image mounted as A: (BIOS drive 0), or none
};

struct DosboxResult {
    bool ran = false;        // DOSBox ran the command and the exit status was read
    bool timed_out = false;  // killed at the time-out
    int exit_status = -1;    // the program's exit status (0-255) when ran
    std::string stdout_text; // what the program wrote to standard output, as bytes
    std::string log;         // why it did not run, and DOSBox's own output
};

// True when a dosbox executable is on PATH; its path goes to *path if given.
bool dosbox_available(std::string* path = nullptr);

// Runs command_line ("PROG.EXE ARGS", at most 126 characters after the program
// name, as DOS allows) from C:\ with host_dir mounted as C:.
DosboxResult run_in_dosbox(const std::string& host_dir, const std::string& command_line,
                           const DosboxOptions& options = DosboxOptions());

// Copies a DOS executable built by the DOS toolchain (TORVEX.EXE, EXITCODE.EXE ...)
// into dir; returns the copy's path. Throws std::runtime_error when it was not built.
std::string stage_dos_exe(const std::string& exe_name, const std::string& dir);

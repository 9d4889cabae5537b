// A DOS command run under FreeDOS on QEMU: a diskette with crisboot.bin as its boot
// sector, FreeDOS's KERNEL.SYS first in the root directory, COMMAND.COM, a CONFIG.SYS
// without memory manager and an AUTOEXEC.BAT that runs the command and reports its
// exit status through BOOTREP.EXE on the serial line.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "tests/support/diskette.h"
#include "tests/support/qemu.h"

struct FreedosRun {
    bool ended = false;      // QEMU ended within the time-out
    int qemu_status = -1;    // its exit status: 67 after the report, 0 after a guest reset
    int program_status = -1; // the command's exit status, -1 when it was not reported
    std::string output;      // the command's standard output (redirected to A:\OUT.TXT)
    std::string serial;
    std::string screen;      // the text screen when QEMU did not end
    double seconds = 0;      // host time of the run
};

// Runs `command` (e.g. "TORVEX.EXE /RO=SAVED.ROM") from A:\ with the files given
// beside it on the diskette, its standard output redirected to A:\OUT.TXT. The diskette image is left in dir as crisis.img, so a
// test can read what the command wrote there. `while_running`, when given, is called
// once QEMU has started (to watch the screen and press keys), before the wait for
// its end.
FreedosRun run_under_freedos(const std::string& dir, const std::string& command,
                             const std::vector<diskette::File>& files, QemuOptions options, int timeout_s = 180,
                             const std::function<void(QemuMachine&)>& while_running = nullptr);

// Runs QEMU (Debian's qemu-system-i386 with SeaBIOS) headless for the second-PC
// test layer: a diskette in A:, optionally a flash file, the first serial line to a
// file, the isa-debug-exit device at 501h, and the human monitor on a private
// socket for reading the text screen and pressing keys. Every run is bounded.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

struct QemuOptions {
    std::string floppy;         // image behind drive A:
    std::string pflash;         // flash file for the system BIOS (empty: QEMU's own)
    std::vector<std::string> extra;
    int memory_mb = 16;
};

class QemuMachine {
public:
    // Starts QEMU; the run's files live in work_dir. Throws when QEMU cannot start.
    QemuMachine(const std::string& work_dir, const QemuOptions& options);
    ~QemuMachine();  // kills QEMU when it still runs
    QemuMachine(const QemuMachine&) = delete;
    QemuMachine& operator=(const QemuMachine&) = delete;

    // Waits at most timeout_s for QEMU to end. True when it ended; *status is its
    // exit status (isa-debug-exit: value * 2 + 1).
    bool wait_exit(int timeout_s, int* status);
    bool running();
    // The 80x25 text screen, rows joined by newlines (trailing blanks dropped).
    std::string screen();
    // The same screen as it lies in text memory: 4000 bytes, character then
    // attribute for each cell, row by row.
    std::string text_memory();
    // Polls the screen until it holds `text` `times` times; false at the time-out.
    bool wait_screen(const std::string& text, int timeout_s, int times = 1);
    void send_key(const std::string& key);  // a QEMU key name: "ret", "spc"
    std::string serial();                   // what the guest wrote to COM1
    std::string log();                      // QEMU's own output
    static bool available(std::string* path = nullptr);

private:
    std::string monitor(const std::string& command);
    std::string dir_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// The QEMU arguments that give the pc machine's flash chip (cfi.pflash01) these
// identification codes, read at offsets 0 and 1 of the chip (byte-wide device).
std::vector<std::string> pflash_id_args(int manufacturer, int device);
// SeaBIOS's 256 KiB build, as Debian's seabios package installs it.
std::string seabios_image();

// Occurrences of needle in haystack.
int count_of(const std::string& haystack, const std::string& needle);

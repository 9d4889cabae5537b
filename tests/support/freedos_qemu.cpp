// FreeDOS on QEMU for the tests: the diskette, the batch file and the run.
#include "tests/support/freedos_qemu.h"

#include <chrono>
#include <cstdlib>

#include "tests/support/paths.h"

namespace {

constexpr int kMaxStatus = 255;
constexpr uint32_t kKeptFirst = 11, kKeptLast = 61;

std::string text_file(const std::string& path, const std::string& text) {
    diskette::write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
    return path;
}

// ERRORLEVEL n is true for every status of n and above, so the tests run from the top.
std::string autoexec(const std::string& command) {
    std::string b = "@ECHO OFF\r\nA:\r\n" + command + " > A:\\OUT.TXT\r\n";
    for (int n = kMaxStatus; n >= 1; --n) b += "IF ERRORLEVEL " + std::to_string(n) + " GOTO S" + std::to_string(n) + "\r\n";
    b += "A:\\BOOTREP.EXE status 0\r\nGOTO END\r\n";
    for (int n = kMaxStatus; n >= 1; --n)
        b += ":S" + std::to_string(n) + "\r\nA:\\BOOTREP.EXE status " + std::to_string(n) + "\r\nGOTO END\r\n";
    return b + ":END\r\n";
}

}  // namespace

FreedosRun run_under_freedos(const std::string& dir, const std::string& command,
                             const std::vector<diskette::File>& files, QemuOptions options, int timeout_s,
                             const std::function<void(QemuMachine&)>& while_running) {
    std::vector<diskette::File> all = {
        {"KERNEL.SYS", diskette::freedos_file("KERNEL.SYS", dir)},
        {"COMMAND.COM", diskette::freedos_file("COMMAND.COM", dir)},
        {"CONFIG.SYS", text_file(dir + "/config.txt", "FILES=20\r\nSHELL=A:\\COMMAND.COM /E:512 /P\r\n")},
        {"AUTOEXEC.BAT", text_file(dir + "/autoexec.txt", autoexec(command))},
        {"BOOTREP.EXE", testpaths::dos_exe("BOOTREP.EXE")},
    };
    all.insert(all.end(), files.begin(), files.end());
    std::string image = dir + "/crisis.img";
    diskette::make_image(image, 1440, all);
    // The loader around the parameter block that mkfs.fat wrote, as DISKSEED installs it.
    std::vector<uint8_t> loader = diskette::read_file(testpaths::build_dir() + "/crisboot.bin");
    std::vector<uint8_t> sector = diskette::first_sector(image);
    for (uint32_t i = 0; i < diskette::kSector; ++i)
        if (i < kKeptFirst || i > kKeptLast) sector[i] = loader[i];
    diskette::patch(image, 0, sector);

    options.floppy = image;
    FreedosRun r;
    auto start = std::chrono::steady_clock::now();
    QemuMachine q(dir, options);
    if (while_running) while_running(q);
    r.ended = q.wait_exit(timeout_s, &r.qemu_status);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.serial = q.serial();
    if (!r.ended) r.screen = q.screen();
    try {
        diskette::run_tool({"mcopy", "-o", "-n", "-i", image, "::/OUT.TXT", dir + "/out.txt"});
        std::vector<uint8_t> out = diskette::read_file(dir + "/out.txt");
        r.output.assign(out.begin(), out.end());
    } catch (const std::exception&) {
        // No OUT.TXT: the command did not get to run, or the machine restarted first.
    }
    size_t at = r.serial.find(" status ");
    if (at != std::string::npos) r.program_status = std::atoi(r.serial.c_str() + at + 8);
    return r;
}

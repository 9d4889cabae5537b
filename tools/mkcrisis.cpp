// mkcrisis: a crisis diskette image that boots, for a technician.
//   mkcrisis -o crisis.img --boot DOS-BOOT.img | --kernel KERNEL.SYS --shell COMMAND.COM
//            --torvex TORVEX.EXE --platform PLATFORM.BIN --bios BIOS.ROM
//            [--command "TORVEX.EXE /P"] [--size 1440|720] [--qemu]
// The diskette is formatted by mkfs.fat and filled by mcopy, the kernel first, so
// that it is the first entry of the root directory, which is the file the crisis
// loader starts; then COMMAND.COM, a CONFIG.SYS without memory managers, an
// AUTOEXEC.BAT that runs the update command, and the three files of the update.
// The loader goes into sector 0 by DISKSEED itself: the real DISKSEED.EXE runs on a
// pcsim board with the image as drive A:, and its own messages are shown. Then
// the image is booted on pcsim: the loader must hand over to the kernel, loaded
// whole at 0060:0000h. With --qemu it is booted in QEMU too, until FreeDOS shows.
// Whatever will not fit or not boot is refused, with the cause named.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sim/board/machine.h"
#include "sim/cpu/emulator.h"
#include "sim/firmware/screen.h"
#include "builders/command_line.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSector = 512;
// The loader loads its first file at 0060:0000h up to its buffers at 22000h:
// 268 sectors at most.
constexpr uint32_t kKernelLoadAt = 0x600;
constexpr uint32_t kMostKernelBytes = 268 * kSector;
constexpr size_t kDosCommandLine = 126;  // a command line's characters, without its CR

struct Options {
    std::string out;
    std::string boot, kernel, shell;
    std::string torvex, platform, bios;
    std::string command = "TORVEX.EXE";
    int size_kb = 1440;
    std::string diskseed = TORVEX_BUILD_DIR "/DISKSEED.EXE";
    std::string loader = TORVEX_BUILD_DIR "/crisboot.bin";
    bool qemu = false;
};

struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::vector<uint8_t> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Refusal("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_all(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Runs a program with its arguments (no shell); its output goes to *output.
int run_tool(const std::vector<std::string>& argv, std::string* output) {
    int pipefd[2];
    if (pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        dup2(pipefd[1], 2);
        close(pipefd[0]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::fprintf(stderr, "%s: not found\n", args[0]);
        _exit(127);
    }
    close(pipefd[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        if (output) output->append(buf, size_t(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void must_run(const std::vector<std::string>& argv, const std::string& what) {
    std::string out;
    const int status = run_tool(argv, &out);
    if (status == 127) throw Refusal(argv[0] + " is not installed (Debian: dosfstools and mtools)");
    if (status != 0) throw Refusal(what + " failed: " + out);
}

uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// The formatted diskette's room for files, from its parameter block.
struct Room {
    uint32_t cluster_bytes;
    uint32_t clusters;
    uint32_t root_entries;
};

Room room_of(const std::string& image) {
    const std::vector<uint8_t> b = read_all(image);
    if (b.size() < kSector) throw Refusal(image + ": no boot sector");
    const uint32_t bytes = le16(b, 11), per_cluster = b[13], reserved = le16(b, 14), fats = b[16];
    const uint32_t root = le16(b, 17), total = le16(b, 19), per_fat = le16(b, 22);
    const uint32_t root_sectors = (root * 32 + bytes - 1) / bytes;
    const uint32_t data = total - reserved - fats * per_fat - root_sectors;
    return Room{bytes * per_cluster, data / per_cluster, root};
}

// The first used entry of the root directory, as the loader finds it (deleted
// entries, volume labels and directories passed over), "NAME.EXT".
std::string first_root_file(const std::string& image) {
    const std::vector<uint8_t> b = read_all(image);
    const uint32_t bytes = le16(b, 11), reserved = le16(b, 14), fats = b[16], root = le16(b, 17),
                   per_fat = le16(b, 22);
    const size_t at = size_t(reserved + fats * per_fat) * bytes;
    for (uint32_t i = 0; i < root && at + 32 * (i + 1) <= b.size(); ++i) {
        const uint8_t* e = &b[at + 32 * i];
        if (e[0] == 0) break;
        if (e[0] == 0xE5 || (e[11] & 0x18)) continue;
        std::string name(reinterpret_cast<const char*>(e), 8), ext(reinterpret_cast<const char*>(e + 8), 3);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        while (!ext.empty() && ext.back() == ' ') ext.pop_back();
        return ext.empty() ? name : name + "." + ext;
    }
    return "";
}

std::string kb(uint64_t bytes) { return std::to_string((bytes + 1023) / 1024) + " KB"; }

// DISKSEED's text as a terminal shows it.
std::string dos_text(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    return out;
}

// The real DISKSEED.EXE on a pcsim board: the image in drive A:, the loader and
// the local copies of the three files in the current directory (C:).
void run_diskseed(const Options& o, const std::string& image, const std::string& work) {
    const std::string dir = work + "/c";
    fs::create_directories(dir);
    fs::copy_file(o.diskseed, dir + "/DISKSEED.EXE");
    fs::copy_file(o.loader, dir + "/crisboot.bin");
    fs::copy_file(o.torvex, dir + "/TORVEX.EXE");
    fs::copy_file(o.platform, dir + "/PLATFORM.BIN");
    fs::copy_file(o.bios, dir + "/BIOS.ROM");
    pcsim::Board board = pcsim::demo_board();
    board.name = "mkcrisis";
    board.keys = "";
    board.time_limit_ms = 120000;
    board.dos.directory = dir;
    board.diskette_image = image;
    pcsim::Machine m(board);
    pcsim::RunEnd end;
    try {
        end = m.emulator().run_program("C:\\DISKSEED.EXE", " A:");
    } catch (const pcsim::RunEndSignal& e) {
        end = e.end;
    }
    m.finish(end);
    std::printf("DISKSEED A: (on pcsim):%s", dos_text(m.record().stdout_text).c_str());
    if (end.kind != pcsim::EndKind::Exit)
        throw Refusal("DISKSEED did not end by its exit: " + std::string(pcsim::end_kind_name(end.kind)) + " (" +
                      end.detail + ")");
    if (end.status == 1) throw Refusal("DISKSEED did not install the loader (status 1; its message says why)");
    if (end.status == 2) throw Refusal("DISKSEED found a file on the diskette that differs from its copy (status 2)");
    if (end.status != 0) throw Refusal("DISKSEED ended with status " + std::to_string(end.status));
}

// Boots the image on pcsim: the loader must hand the kernel, whole, to 0060:0000h
// with the boot drive in DL.
void boot_on_pcsim(const std::string& image, const std::vector<uint8_t>& kernel) {
    pcsim::Board board = pcsim::demo_board();
    board.name = "mkcrisis boot check";
    board.keys = "";
    // The loader reads a kernel of its most sectors in about 10 s of the drive's time.
    board.time_limit_ms = 30000;
    board.diskette_image = image;
    pcsim::Machine m(board);
    const pcsim::RunEnd end = m.emulator().boot(kKernelLoadAt);
    if (end.kind != pcsim::EndKind::Breakpoint) {
        std::string shown;
        const pcsim::TextScreen text = pcsim::capture_screen(m);
        for (int row = 0; row < pcsim::kScreenRows; ++row)
            for (int col = 0; col < pcsim::kScreenColumns; ++col) {
                const uint8_t ch = text.ch(row, col);
                shown += ch >= 0x20 && ch < 0x7F ? char(ch) : ' ';
            }
        // Runs of blanks as one, so that the screen's text reads as a line.
        std::string squeezed;
        for (char ch : shown)
            if (ch != ' ' || (!squeezed.empty() && squeezed.back() != ' ')) squeezed += ch;
        shown = squeezed;
        size_t a = shown.find_first_not_of(' '), z = shown.find_last_not_of(' ');
        std::string screen = a == std::string::npos ? "" : shown.substr(a, z - a + 1);
        throw Refusal("the diskette does not boot on pcsim: " + std::string(pcsim::end_kind_name(end.kind)) + " (" +
                      end.detail + ")" + (screen.empty() ? "" : ", the screen shows \"" + screen + "\""));
    }
    const uint8_t* low = m.memory().low();
    if (std::memcmp(low + kKernelLoadAt, kernel.data(), kernel.size()) != 0)
        throw Refusal("the diskette boots on pcsim, but what the loader hands over at 0060:0000h is not KERNEL.SYS");
    const pcsim::Emulator::Registers r = m.emulator().registers();
    std::printf("boot check on pcsim: the loader hands over to KERNEL.SYS (%zu bytes at 0060:0000h) with boot drive "
                "%02Xh, after %llu ms\n",
                kernel.size(), unsigned(r.regs.dl),
                static_cast<unsigned long long>(m.clock().now() / pcsim::kMs));
}

// QEMU's text screen through its monitor: the 4000 bytes at B8000h.
std::string qemu_screen(const std::string& socket_path, const std::string& dump) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return "";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
    std::string text;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string cmd = "pmemsave 753664 4000 \"" + dump + "\"\n";
        if (::write(fd, cmd.data(), cmd.size()) == ssize_t(cmd.size())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::ifstream in(dump, std::ios::binary);
            const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
            for (size_t i = 0; i + 1 < b.size(); i += 2) text += b[i] >= 0x20 && b[i] < 0x7F ? char(b[i]) : ' ';
        }
    }
    ::close(fd);
    return text;
}

void boot_in_qemu(const std::string& image, const std::string& work) {
    std::string ignored;
    if (run_tool({"qemu-system-i386", "--version"}, &ignored) != 0) {
        std::printf("boot check in QEMU: qemu-system-i386 is not installed, left out\n");
        return;
    }
    // A copy: the update command may write to the diskette.
    const std::string copy = work + "/qemu.img", sock = work + "/monitor.sock", dump = work + "/screen.bin";
    fs::copy_file(image, copy);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", 0);
        dup2(null, 0), dup2(null, 1), dup2(null, 2);
        execlp("qemu-system-i386", "qemu-system-i386", "-display", "none", "-m", "16", "-drive",
               ("file=" + copy + ",format=raw,if=floppy").c_str(), "-boot", "a", "-monitor",
               ("unix:" + sock + ",server,nowait").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    bool seen = false;
    std::string last;
    for (int i = 0; i < 120 && !seen; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;
        last = qemu_screen(sock, dump);
        seen = last.find("FreeDOS") != std::string::npos;
    }
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (!seen) {
        size_t a = last.find_first_not_of(' '), z = last.find_last_not_of(' ');
        throw Refusal("the diskette does not boot FreeDOS in QEMU within 60 s" +
                      (a == std::string::npos ? std::string() : ": the screen shows \"" + last.substr(a, z - a + 1) + "\""));
    }
    std::printf("boot check in QEMU: FreeDOS starts from the diskette\n");
}

void check_options(const Options& o) {
    if (o.out.empty()) throw std::invalid_argument("no output named (-o crisis.img)");
    if (o.boot.empty() == o.kernel.empty())
        throw std::invalid_argument("name a DOS boot diskette (--boot) or its kernel (--kernel), one of the two");
    if (!o.kernel.empty() && o.shell.empty()) throw std::invalid_argument("--kernel needs --shell COMMAND.COM");
    for (const auto& [name, value] : {std::pair<const char*, const std::string&>{"--torvex", o.torvex},
                                      {"--platform", o.platform}, {"--bios", o.bios}})
        if (value.empty()) throw std::invalid_argument(std::string("no ") + name + " file named");
    if (o.size_kb != 1440 && o.size_kb != 720) throw std::invalid_argument("--size takes 1440 or 720");
}

int make(const Options& o) {
    const std::string work = (fs::temp_directory_path() / ("mkcrisis-" + std::to_string(::getpid()))).string();
    fs::remove_all(work);
    fs::create_directories(work);
    struct Cleanup {
        std::string dir;
        ~Cleanup() { fs::remove_all(dir); }
    } cleanup{work};

    // The DOS files: from the boot diskette, or as given.
    std::string kernel = o.kernel, shell = o.shell;
    if (!o.boot.empty()) {
        if (!fs::is_regular_file(o.boot)) throw Refusal("cannot read the boot diskette " + o.boot);
        kernel = work + "/KERNEL.SYS", shell = work + "/COMMAND.COM";
        std::string out;
        if (run_tool({"mcopy", "-n", "-i", o.boot, "::/KERNEL.SYS", kernel}, &out) != 0)
            throw Refusal(o.boot + " holds no KERNEL.SYS in its root directory: the crisis diskette's loader "
                          "starts a FreeDOS kernel, KERNEL.SYS (mcopy: " + out.substr(0, out.find('\n')) + ")");
        if (run_tool({"mcopy", "-n", "-i", o.boot, "::/COMMAND.COM", shell}, &out) != 0)
            throw Refusal(o.boot + " holds no COMMAND.COM in its root directory");
    }
    const std::vector<uint8_t> kernel_bytes = read_all(kernel);
    if (kernel_bytes.empty()) throw Refusal(kernel + " is empty: it cannot be the DOS kernel");
    if (kernel_bytes.size() > kMostKernelBytes)
        throw Refusal("KERNEL.SYS is " + std::to_string(kernel_bytes.size()) +
                      " bytes: the crisis diskette's loader loads at most " + std::to_string(kMostKernelBytes) +
                      " bytes (268 sectors) of its first file");
    for (const std::string& f : {shell, o.torvex, o.platform, o.bios})
        if (!fs::is_regular_file(f)) throw Refusal("cannot read " + f);
    if (o.command.empty()) throw Refusal("the update command is empty");
    if (o.command.size() > kDosCommandLine)
        throw Refusal("the update command is " + std::to_string(o.command.size()) +
                      " characters: a DOS command line holds at most 126");
    if (o.command.find_first_of("\r\n") != std::string::npos) throw Refusal("the update command is one line");

    const std::string config = work + "/CONFIG.SYS", autoexec = work + "/AUTOEXEC.BAT";
    // No memory manager: the flash utility refuses to run under one.
    write_all(config, "FILES=20\r\nSHELL=A:\\COMMAND.COM /E:512 /P\r\n");
    write_all(autoexec, "@ECHO OFF\r\nA:\r\nCD \\\r\n" + o.command + "\r\n");

    // The kernel first: the root directory's first entry is what the loader runs.
    const struct {
        std::string host, dos;
    } files[] = {{kernel, "KERNEL.SYS"},   {shell, "COMMAND.COM"},       {config, "CONFIG.SYS"},
                 {autoexec, "AUTOEXEC.BAT"}, {o.torvex, "TORVEX.EXE"}, {o.platform, "PLATFORM.BIN"},
                 {o.bios, "BIOS.ROM"}};
    const std::string image = work + "/crisis.img";
    must_run({"mkfs.fat", "-C", image, std::to_string(o.size_kb)}, "mkfs.fat");
    const Room room = room_of(image);
    uint64_t clusters = 0, bytes = 0;
    for (const auto& f : files) {
        const uint64_t n = fs::file_size(f.host);
        bytes += n;
        clusters += (n + room.cluster_bytes - 1) / room.cluster_bytes;
    }
    if (clusters > room.clusters)
        throw Refusal("the files need " + kb(clusters * room.cluster_bytes) + " on the diskette (" + kb(bytes) +
                      " of data), the " + (o.size_kb == 1440 ? "1.44 MB" : "720 KB") + " diskette holds " +
                      kb(uint64_t(room.clusters) * room.cluster_bytes));
    for (const auto& f : files) must_run({"mcopy", "-i", image, f.host, "::/" + f.dos}, "mcopy of " + f.dos);
    const std::string first = first_root_file(image);
    if (first != "KERNEL.SYS")
        throw Refusal("the root directory's first file is " + first + ", not KERNEL.SYS: the loader would start it");

    run_diskseed(o, image, work);
    boot_on_pcsim(image, kernel_bytes);
    if (o.qemu) boot_in_qemu(image, work);

    // As the builders do: the missing folders above the output are made.
    const fs::path out(o.out);
    if (out.has_parent_path()) fs::create_directories(out.parent_path());
    fs::copy_file(image, out, fs::copy_options::overwrite_existing);
    std::printf("crisis diskette: %s (%s, root directory: KERNEL.SYS first; AUTOEXEC.BAT runs \"%s\")\n",
                o.out.c_str(), o.size_kb == 1440 ? "1.44 MB" : "720 KB", o.command.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    CLI::App app("Makes a crisis diskette image: formatted by mkfs.fat, filled by mcopy with the DOS kernel\n"
                 "first (the file the crisis loader starts), COMMAND.COM, a CONFIG.SYS without memory\n"
                 "managers, an AUTOEXEC.BAT that runs the update command, and TORVEX.EXE, PLATFORM.BIN\n"
                 "and BIOS.ROM; the loader installed by the real DISKSEED.EXE on a pcsim board (its own\n"
                 "messages shown); then booted on pcsim, and with --qemu in QEMU too. What will not fit\n"
                 "or not boot is refused with its cause, and no image is written.",
                 "mkcrisis");
    toolcli::set_up(app,
                    "  0  the diskette image is written and boots\n"
                    "  1  refused: the message names what will not fit or boot\n"
                    "  2  a usage error\n");
    app.add_option("-o,--output", o.out, "the diskette image to write")->required()->type_name("FILE");
    CLI::Option* boot = app.add_option("--boot", o.boot,
                                       "a DOS boot diskette image whose KERNEL.SYS and COMMAND.COM are taken\n"
                                       "(e.g. a FreeDOS boot diskette)")
                            ->type_name("IMAGE");
    CLI::Option* kernel =
        app.add_option("--kernel", o.kernel, "the DOS kernel instead (FreeDOS's KERNEL.SYS)")->type_name("FILE");
    app.add_option("--shell", o.shell, "the command interpreter beside --kernel (COMMAND.COM)")->type_name("FILE");
    boot->excludes(kernel);
    app.add_option("--torvex", o.torvex, "TORVEX.EXE")->required()->type_name("FILE");
    app.add_option("--platform", o.platform, "the board's PLATFORM.BIN")->required()->type_name("FILE");
    app.add_option("--bios", o.bios, "the BIOS image to flash (BIOS.ROM)")->required()->type_name("FILE");
    app.add_option("--command", o.command,
                   "the update command AUTOEXEC.BAT runs (default: TORVEX.EXE); at most 126\n"
                   "characters, as DOS's command line")
        ->type_name("TEXT");
    app.add_option("--size", o.size_kb, "the diskette's size in KB: 1440 (default) or 720")
        ->check(CLI::IsMember({1440, 720}))
        ->type_name("KB");
    app.add_option("--diskseed", o.diskseed, "DISKSEED.EXE (default: the build's)")->type_name("FILE");
    app.add_option("--loader", o.loader, "crisboot.bin (default: the build's)")->type_name("FILE");
    app.add_flag("--qemu", o.qemu, "boot the diskette in QEMU as well, until FreeDOS shows (qemu-system-i386)");
    if (int status = toolcli::parse(app, argc, argv); status >= 0) return status;
    try {
        check_options(o);
        return make(o);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "mkcrisis: %s\nRun 'mkcrisis --help' for the options.\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mkcrisis: %s\n", e.what());
        return 1;
    }
}

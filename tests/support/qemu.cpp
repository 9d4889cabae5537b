// The QEMU runner: one process, its monitor socket and its serial file.
#include "tests/support/qemu.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr const char* kQemu = "qemu-system-i386";
constexpr int kScreenBytes = 80 * 25 * 2;
constexpr uint32_t kTextMemory = 0xB8000;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int count_of(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) ++n;
    return n;
}

std::vector<std::string> pflash_id_args(int manufacturer, int device) {
    auto global = [](const std::string& property, int value) {
        return "driver=cfi.pflash01,property=" + property + ",value=" + std::to_string(value);
    };
    return {"-global", global("device-width", 1), "-global", global("id0", manufacturer),
            "-global", global("id1", device)};
}

std::string seabios_image() {
    const char* path = "/usr/share/seabios/bios-256k.bin";
    if (!fs::exists(path)) throw std::runtime_error(std::string(path) + " is missing (Debian package seabios)");
    return path;
}

bool QemuMachine::available(std::string* path) {
    const char* env = getenv("PATH");
    std::string paths = env ? env : "/usr/bin";
    size_t start = 0;
    while (start <= paths.size()) {
        size_t end = paths.find(':', start);
        if (end == std::string::npos) end = paths.size();
        fs::path p = fs::path(paths.substr(start, end - start)) / kQemu;
        if (access(p.c_str(), X_OK) == 0) {
            if (path) *path = p.string();
            return true;
        }
        start = end + 1;
    }
    return false;
}

QemuMachine::QemuMachine(const std::string& work_dir, const QemuOptions& o) : dir_(work_dir) {
    std::string exe;
    if (!available(&exe)) throw std::runtime_error("qemu-system-i386 is not installed (scripts/install-deps.sh)");
    fs::remove(dir_ + "/monitor.sock");
    fs::remove(dir_ + "/serial.txt");
    std::vector<std::string> args = {exe,
                                     "-machine", "pc",
                                     "-m", std::to_string(o.memory_mb),
                                     "-display", "none",
                                     "-vga", "std",
                                     "-nic", "none",
                                     "-parallel", "none",
                                     "-no-reboot",
                                     "-serial", "file:" + dir_ + "/serial.txt",
                                     "-monitor", "unix:" + dir_ + "/monitor.sock,server,nowait",
                                     "-device", "isa-debug-exit,iobase=0x501,iosize=2"};
    if (!o.floppy.empty()) {
        args.insert(args.end(), {"-drive", "file=" + o.floppy + ",format=raw,if=floppy", "-boot", "a"});
    }
    if (!o.pflash.empty()) args.insert(args.end(), {"-drive", "file=" + o.pflash + ",format=raw,if=pflash"});
    args.insert(args.end(), o.extra.begin(), o.extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string log = dir_ + "/qemu.log";
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The monitor socket appears once QEMU has set itself up.
    for (int i = 0; i < 100 && !fs::exists(dir_ + "/monitor.sock") && running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

QemuMachine::~QemuMachine() {
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool QemuMachine::running() {
    if (status_ >= 0) return false;
    int st = 0;
    pid_t done = waitpid(pid_, &st, WNOHANG);
    if (done == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

bool QemuMachine::wait_exit(int timeout_s, int* status) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (status) *status = status_;
    return true;
}

std::string QemuMachine::monitor(const std::string& command) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return {};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = dir_ + "/monitor.sock";
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        timeval tv{0, 200000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        auto read_prompt = [&] {
            char buf[4096];
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            for (;;) {
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n > 0) reply.append(buf, size_t(n));
                if (reply.size() >= 7 && reply.compare(reply.size() - 7, 7, "(qemu) ") == 0) return;
                if (n == 0 || std::chrono::steady_clock::now() > deadline) return;
            }
        };
        read_prompt();  // the greeting
        reply.clear();
        std::string line = command + "\n";
        if (send(fd, line.data(), line.size(), 0) == ssize_t(line.size())) read_prompt();
    }
    close(fd);
    return reply;
}

std::string QemuMachine::text_memory() {
    std::string file = dir_ + "/screen.bin";
    fs::remove(file);
    monitor("pmemsave " + std::to_string(kTextMemory) + " " + std::to_string(kScreenBytes) + " \"" + file + "\"");
    return slurp(file);
}

std::string QemuMachine::screen() {
    std::string raw = text_memory();
    std::string text;
    for (size_t row = 0; row * 160 < raw.size() && row < 25; ++row) {
        std::string line;
        for (size_t col = 0; col < 80 && row * 160 + col * 2 < raw.size(); ++col) {
            char c = raw[row * 160 + col * 2];
            line += (c >= 0x20 && c < 0x7F) ? c : ' ';
        }
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    }
    return text;
}

bool QemuMachine::wait_screen(const std::string& text, int timeout_s, int times) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (std::chrono::steady_clock::now() < deadline) {
        if (count_of(screen(), text) >= times) return true;
        if (!running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
}

void QemuMachine::send_key(const std::string& key) { monitor("sendkey " + key); }
std::string QemuMachine::serial() { return slurp(dir_ + "/serial.txt"); }
std::string QemuMachine::log() { return slurp(dir_ + "/qemu.log"); }

// Diskette images for the tests through mkfs.fat and mcopy.
#include "tests/support/diskette.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/paths.h"

extern char** environ;

namespace diskette {

namespace fs = std::filesystem;

void run_tool(const std::vector<std::string>& argv) {
    std::string log = fs::temp_directory_path() / ("diskette-tool-" + std::to_string(::getpid()) + ".log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    std::string text;
    auto read_log = [&] {
        std::ifstream in(log);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        fs::remove(log);
    };
    if (rc != 0) {
        read_log();
        throw std::runtime_error(argv[0] + ": cannot be started (install it with scripts/install-deps.sh)");
    }
    int status = 0;
    waitpid(pid, &status, 0);
    read_log();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string cmd;
        for (const auto& a : argv) cmd += a + " ";
        throw std::runtime_error(cmd + "failed: " + text);
    }
}

void make_image(const std::string& image, int kilobytes, const std::vector<File>& files) {
    fs::remove(image);
    run_tool({"mkfs.fat", "-C", image, std::to_string(kilobytes)});
    for (const auto& f : files) run_tool({"mcopy", "-i", image, f.host_path, "::/" + f.dos_name});
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path) {
    std::vector<uint8_t> b = read_file(path);
    return std::string(b.begin(), b.end());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error(path + ": cannot be written");
}

std::vector<uint8_t> first_sector(const std::string& image) {
    std::vector<uint8_t> d = read_file(image);
    d.resize(kSector);
    return d;
}

void patch(const std::string& image, uint32_t offset, const std::vector<uint8_t>& bytes) {
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(offset);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!f) throw std::runtime_error(image + ": cannot be patched");
}

std::string freedos_dir() {
    // The copy the build unpacked from tests/fixtures/freedos.
    const fs::path p = fs::path(testpaths::build_dir()) / "freedos";
    if (fs::exists(p / "boot-1440k.img")) return fs::canonical(p).string();
    throw std::runtime_error("the FreeDOS boot diskettes are not in " + p.string() + ": configure the build again");
}

std::string freedos_file(const std::string& name, const std::string& dir) {
    std::string out = dir + "/" + name;
    run_tool({"mcopy", "-o", "-n", "-i", freedos_dir() + "/boot-1440k.img", "::/" + name, out});
    return out;
}

}  // namespace diskette

// The DOSBox runner: writes a configuration and a batch file into a private
// directory, starts DOSBox with dummy SDL drivers, waits with a time-out and reads
// back the captured standard output and the exit status.
#include "tests/support/dosbox.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/paths.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr const char* kDosboxName = "dosbox";
constexpr const char* kBatchName = "RUN.BAT";
constexpr const char* kOutputName = "OUT.TXT";
constexpr const char* kStatusName = "STATUS.TXT";
constexpr const char* kConfName = "dosbox.conf";
constexpr const char* kLogName = "dosbox.log";
constexpr int kMaxStatus = 255;
// DOS keeps at most 126 characters of command tail in the PSP.
constexpr size_t kMaxTail = 126;
constexpr auto kPollInterval = std::chrono::milliseconds(10);

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A private directory that is removed with the object.
struct PrivateDir {
    fs::path path;
    PrivateDir() {
        std::string templ = (fs::temp_directory_path() / "torvex-dosbox-XXXXXX").string();
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) throw std::runtime_error("cannot create a directory in " + templ);
        path = buf.data();
    }
    ~PrivateDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string conf_text(const std::string& host_dir, const fs::path& run_dir, const DosboxOptions& o) {
    auto yes_no = [](bool b) { return b ? "true" : "false"; };
    std::ostringstream c;
    c << "[sdl]\noutput=surface\n"
      << "[dosbox]\nmachine=svga_s3\nmemsize=" << o.memsize_mb << "\n"
      << "[cpu]\ncore=normal\ncycles=max\n"
      << "[mixer]\nnosound=true\n"
      << "[speaker]\npcspeaker=false\n"
      << "[dos]\nxms=" << yes_no(o.xms) << "\nems=" << yes_no(o.ems) << "\numb=false\n"
      << "[autoexec]\n"
      << "mount c \"" << host_dir << "\"\n"
      << "mount d \"" << run_dir.string() << "\"\n";
    if (!o.floppy_a.empty()) c << "imgmount a \"" << o.floppy_a << "\" -t floppy\n";
    c << "d:\\" << kBatchName << "\n"
      << "exit\n";
    return c.str();
}

// DOSBox's shell does not expand %ERRORLEVEL%: a descending chain of
// "if errorlevel N" (true for N and above) finds the status.
std::string batch_text(const std::string& command_line, const std::string& before, const std::string& after) {
    std::ostringstream b;
    b << "@echo off\r\nc:\r\ncd \\\r\n";
    // One command a line, each with its output discarded.
    for (size_t at = 0; at < before.size();) {
        size_t end = before.find("\r\n", at);
        if (end == std::string::npos) end = before.size();
        if (end > at) b << before.substr(at, end - at) << " > nul\r\n";
        at = end + 2;
    }
    b << command_line << " > d:\\" << kOutputName << "\r\n";
    for (int n = kMaxStatus; n >= 0; --n) b << "if errorlevel " << n << " goto s" << n << "\r\n";
    b << "goto done\r\n";
    for (int n = kMaxStatus; n >= 0; --n)
        b << ":s" << n << "\r\necho " << n << " > d:\\" << kStatusName << "\r\ngoto done\r\n";
    b << ":done\r\n";
    if (!after.empty()) b << after << " > nul\r\n";
    b << "exit\r\n";
    return b.str();
}

// The program named first on the command line, looked up as DOS would (.COM, .EXE).
bool program_present(const std::string& host_dir, const std::string& command_line, std::string* name) {
    std::istringstream words(command_line);
    words >> *name;
    if (name->empty()) return false;
    std::vector<std::string> candidates{upper(*name)};
    if (name->find('.') == std::string::npos) candidates = {upper(*name) + ".COM", upper(*name) + ".EXE"};
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(host_dir, ec))
        for (const std::string& c : candidates)
            if (upper(entry.path().filename().string()) == c) return true;
    return false;
}

// Starts DOSBox, waits at most timeout_s and kills it after that. Returns false on
// a time-out; *exit_code gets DOSBox's own exit code.
bool run_process(const std::string& exe, const fs::path& conf, const fs::path& log, int timeout_s,
                 int* exit_code, std::string* error) {
    std::vector<std::string> env_strings{"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("SDL_VIDEODRIVER=", 0) != 0 && std::string(*e).rfind("SDL_AUDIODRIVER=", 0) != 0)
            env_strings.push_back(*e);
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string conf_s = conf.string();
    std::vector<char*> argv{const_cast<char*>(exe.c_str()), const_cast<char*>("-conf"), conf_s.data(),
                            const_cast<char*>("-exit"), nullptr};

    int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log_fd < 0) {
        *error = "cannot create " + log.string();
        return true;
    }
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, 0);
        dup2(log_fd, 1);
        dup2(log_fd, 2);
        execve(exe.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(log_fd);
    if (pid < 0) {
        *error = "fork failed";
        return true;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

}  // namespace

bool dosbox_available(std::string* path) {
    const char* env_path = getenv("PATH");
    std::istringstream dirs(env_path ? env_path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        fs::path candidate = fs::path(dir) / kDosboxName;
        if (access(candidate.c_str(), X_OK) == 0) {
            if (path) *path = candidate.string();
            return true;
        }
    }
    return false;
}

DosboxResult run_in_dosbox(const std::string& host_dir, const std::string& command_line,
                           const DosboxOptions& options) {
    DosboxResult result;
    std::string exe;
    if (!dosbox_available(&exe)) {
        result.log = "dosbox is not on PATH (Debian package dosbox)";
        return result;
    }
    if (!fs::is_directory(host_dir)) {
        result.log = "no such directory: " + host_dir;
        return result;
    }
    std::string program;
    if (!program_present(host_dir, command_line, &program)) {
        result.log = "program '" + program + "' is not in " + host_dir;
        return result;
    }
    std::string::size_type name_end = command_line.find_first_of(" \t", command_line.find_first_not_of(" \t"));
    if (name_end != std::string::npos && command_line.size() - name_end > kMaxTail) {
        result.log = "command tail longer than DOS allows (126 characters)";
        return result;
    }

    PrivateDir run_dir;
    fs::path conf = run_dir.path / kConfName;
    fs::path log = run_dir.path / kLogName;
    write_file(conf, conf_text(fs::absolute(host_dir).string(), run_dir.path, options));
    write_file(run_dir.path / kBatchName, batch_text(command_line, options.before, options.after));

    int exit_code = -1;
    std::string error;
    bool finished = run_process(exe, conf, log, options.timeout_s, &exit_code, &error);
    result.log = read_file(log);
    if (!error.empty()) {
        result.log = error + "\n" + result.log;
        return result;
    }
    if (!finished) {
        result.timed_out = true;
        result.log = "dosbox killed after " + std::to_string(options.timeout_s) + " s\n" + result.log;
        return result;
    }
    result.stdout_text = read_file(run_dir.path / kOutputName);
    fs::path status_file = run_dir.path / kStatusName;
    if (exit_code != 0 || !fs::exists(status_file)) {
        result.log = "dosbox exited with " + std::to_string(exit_code) + " without an exit status\n" + result.log;
        return result;
    }
    std::istringstream status(read_file(status_file));
    int value = -1;
    if (!(status >> value) || value < 0 || value > kMaxStatus) {
        result.log = "unreadable exit status\n" + result.log;
        return result;
    }
    result.exit_status = value;
    result.ran = true;
    return result;
}

std::string stage_dos_exe(const std::string& exe_name, const std::string& dir) {
    fs::path from = testpaths::dos_exe(exe_name);
    if (!fs::exists(from)) throw std::runtime_error(from.string() + " was not built (DOS toolchain)");
    fs::path to = fs::path(dir) / exe_name;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return to.string();
}

#include "tests/support/host_tool.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/paths.h"

namespace hosttool {

namespace fs = std::filesystem;

namespace {

std::string take_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string s(std::istreambuf_iterator<char>(in), {});
    in.close();
    fs::remove(p);
    return s;
}

}  // namespace

Result run(const std::vector<std::string>& argv, const std::string& cwd) {
    Result r;
    const std::string stem = (fs::temp_directory_path() / ("host-tool-" + std::to_string(::getpid()))).string();
    const std::string out = stem + ".out", err = stem + ".err";
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0) _exit(126);
        dup2(o, 1);
        dup2(e, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = take_file(out);
    r.err = take_file(err);
    return r;
}

std::string path_of(const std::string& name) {
    return name == "pcsim" ? testpaths::build_dir() + "/pcsim" : testpaths::build_dir() + "/tools/" + name;
}

}  // namespace hosttool

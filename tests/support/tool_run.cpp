// Host tools run through the shell, their output collected.
#include "tests/support/tool_run.h"

#include <sys/wait.h>

#include <cstdio>

#include "tests/support/paths.h"

namespace toolrun {

namespace {

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

Result run(const std::string& tool, const std::vector<std::string>& args) {
    std::vector<std::string> argv{testpaths::build_dir() + "/tools/" + tool};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv);
}

Result run_command(const std::vector<std::string>& argv) {
    std::string command;
    for (const std::string& a : argv) command += (command.empty() ? "" : " ") + quoted(a);
    command += " 2>&1";
    Result r;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace toolrun

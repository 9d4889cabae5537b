// Runs a host tool (mkplatform, mkbios, biosview, pcsim) as a user would, with
// an argument vector (no shell), and keeps what it printed on each stream.
#pragma once
#include <string>
#include <vector>

namespace hosttool {

struct Result {
    int status = -1;  // the exit status; -1 when it could not be started or did not exit
    std::string out;  // standard output
    std::string err;  // standard error
};

// argv[0] is a path or a name found on PATH; cwd, when given, is the folder it runs in.
Result run(const std::vector<std::string>& argv, const std::string& cwd = "");

// A tool of the build: build_dir()/tools/NAME, or build_dir()/pcsim.
std::string path_of(const std::string& name);

}  // namespace hosttool

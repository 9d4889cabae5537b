// Running a host tool of the build as a person does: its output and exit status.
#pragma once
#include <string>
#include <vector>

namespace toolrun {

struct Result {
    int status = -1;
    std::string out;  // standard output and standard error, in order
};

// Runs build/tools/NAME with the arguments (each quoted for the shell).
Result run(const std::string& tool, const std::vector<std::string>& args);
// Runs a program found on the PATH (argv[0]) with its arguments.
Result run_command(const std::vector<std::string>& argv);

}  // namespace toolrun

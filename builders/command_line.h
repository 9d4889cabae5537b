// The host tools' command lines, read by CLI11, with one set of conventions:
// `--help` (and `-h`) prints the usage, every option and the exit statuses and
// ends with status 0; a usage error (an unknown option, a missing argument, a
// value that is not what the option takes) is printed as "TOOL: WHAT" with a
// pointer to --help and ends with the tool's usage status.
#pragma once
#include <CLI/CLI.hpp>

#include <string>

namespace toolcli {

// The usage status of the builders and viewers (0: done, 1: the input was
// refused or the output could not be written, 2: a usage error).
constexpr int kUsageStatus = 2;

// An app with the tools' common look: NAME in the usage line, the description
// under it, the exit statuses as its footer, and options in a column wide
// enough for "--flash-out DIR".
void set_up(CLI::App& app, const std::string& exit_statuses);

// Replaces the usage line CLI11 makes ("Usage: pcsim run [OPTIONS] [BOARD]")
// by usage ("pcsim run BOARD|--demo [OPTIONS] -- PROGRAM [ARGS...]"), and the
// description shown above it by description; a parent's list of subcommands
// keeps the app's short description.
void set_usage(CLI::App& app, const std::string& usage, const std::string& description);

// Reads argv into app. Returns -1 when the tool is to go on, else the status
// for main to return: 0 after printing the help, usage_status after printing
// a usage error on standard error.
int parse(CLI::App& app, int argc, const char* const* argv, int usage_status = kUsageStatus);

}  // namespace toolcli

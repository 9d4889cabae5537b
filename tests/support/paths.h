// Where the tests find the build's products and the source tree.
#pragma once
#include <string>

namespace testpaths {

std::string build_dir();
std::string source_dir();
// A DOS executable built by the DOS toolchain (TORVEX.EXE, DISKSEED.EXE, test programs).
std::string dos_exe(const std::string& name);
// A fresh empty directory for one test, removed by the next run of the same test.
std::string scratch_dir(const std::string& test_name);

}  // namespace testpaths

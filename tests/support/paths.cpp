// Paths of build products and scratch directories for tests.
#include "tests/support/paths.h"

#include <filesystem>

namespace testpaths {

std::string build_dir() { return TORVEX_BUILD_DIR; }
std::string source_dir() { return TORVEX_SOURCE_DIR; }
std::string dos_exe(const std::string& name) { return build_dir() + "/" + name; }

std::string scratch_dir(const std::string& test_name) {
    std::filesystem::path p = std::filesystem::path(build_dir()) / "scratch" / test_name;
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string();
}

}  // namespace testpaths

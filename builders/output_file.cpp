#include "builders/output_file.h"

#include <stdio.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace toolfile {

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::string temp = path + ".part";
    FILE* f = fopen(temp.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        remove(temp.c_str());
        throw std::runtime_error("cannot write " + path);
    }
}

void make_folders_for(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder))
        throw std::runtime_error("cannot make the folder " + folder.string() + (ec ? ": " + ec.message() : ""));
}

}  // namespace toolfile

#include "builders/output_file.h"

#include <stdio.h>

#include <stdexcept>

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

}  // namespace toolfile

// The layout of the packed fuzz inputs (read back by fuzz::unpack): a text with a
// 16-bit length in front, then each file but the last with a 32-bit length in
// front, then the last file as it is. Shared by the seed writers.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace fuzzpack {

inline void put_number(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char(value >> (8 * i));
}

inline std::string pack(const std::string& text, const std::vector<std::string>& files) {
    std::string out;
    put_number(out, uint32_t(text.size()), 2);
    out += text;
    for (size_t i = 0; i < files.size(); ++i) {
        if (i + 1 < files.size()) put_number(out, uint32_t(files[i].size()), 4);
        out += files[i];
    }
    return out;
}

}  // namespace fuzzpack

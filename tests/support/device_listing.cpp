#include "tests/support/device_listing.h"

#include <fstream>
#include <sstream>

#include "tests/support/paths.h"

namespace devlisting {

std::string expected() {
    std::ifstream f(testpaths::source_dir() + "/tests/fixtures/device_listing.txt", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string up_to_pause(int n) {
    const std::string all = expected();
    const std::string prompt = "\t\t<<< Press a key to continue >>>\r\n\r\n";
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        at = all.find(prompt, at);
        if (at == std::string::npos) return all;
        at += prompt.size();
    }
    return all.substr(0, at);
}

}  // namespace devlisting

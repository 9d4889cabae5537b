// The table of platform files and their validation outcomes, run on the host
// build (tests/unit/platform_file_test.cpp) and by the real TORVEX.EXE on pcsim
// (tests/e2e/platform_e2e_test.cpp).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/platform_image.h"

namespace testplat {

struct ValidationCase {
    std::string name;
    Description file;
    bool empty_file = false;   // a file of 0 bytes instead of the description
    uint32_t options = 0;      // ORed into RunOptions before the steps (host only)
    int error = 0;             // 0: the file is accepted
};

std::vector<ValidationCase> validation_cases();

// Descriptors with non-zero size, image offset and flash address, so that the
// pairing walk reads them.
Descriptor block(uint16_t flags, uint32_t n = 1);

}  // namespace testplat

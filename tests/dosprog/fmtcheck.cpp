// A DOS test program: writes the formatter's output for each case of
// format_cases.h on a line of its own to standard output.
#include "lib/format.h"
#include "lib/strings.h"
#include "target/program.h"
#include "target/seam.h"
#include "tests/dosprog/dos_stdout.h"
#include "tests/dosprog/format_cases.h"

namespace {

using dosprog::kLineEnd;
using dosprog::write_stdout;

constexpr uint16_t kBufferMax = 80;

// Passed to DOS by its near address, so it lives in the data segment.
char line[kBufferMax];


}  // namespace

int program_main(int, char**) {
    format_cases([](uint16_t size, const char* fmt, auto... args) {
        uint16_t n = format(line, size > kBufferMax ? kBufferMax : size, fmt, args...);
        write_stdout(line, n);
        write_stdout(kLineEnd, sizeof kLineEnd - 1);
    });
    return 0;
}

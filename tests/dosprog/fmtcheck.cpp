// A DOS test program: writes the formatter's output for each case of
// format_cases.h on a line of its own to standard output.
#include "lib/format.h"
#include "lib/strings.h"
#include "target/program.h"
#include "target/seam.h"
#include "tests/dosprog/format_cases.h"

namespace {

constexpr uint8_t kDosInterrupt = 0x21;
constexpr uint8_t kDosWriteHandle = 0x40;
constexpr uint16_t kStandardOutput = 1;
constexpr char kLineEnd[] = "\r\n";
constexpr uint16_t kBufferMax = 80;

// Passed to DOS by its near address, so it lives in the data segment.
char line[kBufferMax];

void write_stdout(const char* text, uint16_t length) {
    Regs r{};
    r.ah = kDosWriteHandle;
    r.bx = kStandardOutput;
    r.cx = length;
    r.ds = cpu_data_segment();
    r.dx = near_offset(text);
    soft_int(kDosInterrupt, r);
}

}  // namespace

int program_main(int, char**) {
    format_cases([](uint16_t size, const char* fmt, auto... args) {
        uint16_t n = format(line, size > kBufferMax ? kBufferMax : size, fmt, args...);
        write_stdout(line, n);
        write_stdout(kLineEnd, sizeof kLineEnd - 1);
    });
    return 0;
}

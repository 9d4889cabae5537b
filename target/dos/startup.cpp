// C++ start-up of both DOS programs: builds argc/argv from the PSP and the
// environment block, runs the program and ends the process with its result.
#include "lib/cmdline.h"
#include "lib/strings.h"
#include "target/program.h"
#include "target/seam.h"

namespace {

constexpr uint16_t kPspEnvironment = 0x2C;
constexpr uint16_t kPspTailLength = 0x80;
constexpr uint16_t kPspTail = 0x81;
constexpr uint16_t kMaxArgs = 64;
constexpr uint16_t kPathSize = 256;

char tail_copy[128];
char arg_storage[256];
char program_path[kPathSize];
char* arg_vector[kMaxArgs + 2];

// The program's full path follows the environment strings (ended by an empty
// string) and a word count, from DOS 3 on. It is cut at 255 characters.
void read_program_path(uint16_t env) {
    program_path[0] = 0;
    if (env == 0) return;
    uint16_t off = 0;
    while (off < 0x7FF0) {
        if (mem_read8(env, off) == 0) break;
        while (off < 0x7FF0 && mem_read8(env, off) != 0) ++off;
        ++off;
    }
    if (off >= 0x7FF0) return;
    off = uint16_t(off + 1);  // past the empty string
    if (mem_read16(env, off) == 0) return;
    off = uint16_t(off + 2);
    uint16_t n = 0;
    while (n + 1 < kPathSize) {
        char c = char(mem_read8(env, uint16_t(off + n)));
        if (!c) break;
        program_path[n++] = c;
    }
    program_path[n] = 0;
}

}  // namespace

extern "C" void dos_startup() {
    uint16_t psp = psp_segment();
    read_program_path(mem_read16(psp, kPspEnvironment));
    uint16_t length = mem_read8(psp, kPspTailLength);
    if (length > 127) length = 127;
    for (uint16_t i = 0; i < length; ++i) tail_copy[i] = char(mem_read8(psp, uint16_t(kPspTail + i)));
    tail_copy[length] = 0;
    arg_vector[0] = program_path;
    uint16_t count = split_arguments(tail_copy, length, arg_storage, sizeof arg_storage, arg_vector + 1, kMaxArgs);
    int status = program_main(count + 1, arg_vector);
    program_exit(uint8_t(status));
}

// A test program: loads PLATFORM.BIN from the current directory, binds its
// procedures and far-calls procedure 0 with the arguments 1234h and 0234h; prints
// the result and what the procedure wrote into its own image (220h-225h).
#include "machine/dos.h"
#include "platform/platform_file.h"
#include "platform/platform_procs.h"
#include "lib/strings.h"
#include "target/program.h"

int program_main(int, char**) {
    program_data_reset();
    RunState& rs = run_state();
    str_copy(rs.platform_file_name, "PLATFORM.BIN", kNameSize);
    platform_file_load();
    platform_procs_bind();
    const uint16_t args[2] = {0x1234, 0x0234};
    uint16_t result = platform_call(platform_begin, args, 2);
    const uint8_t* image = platform_image();
    auto word = [&](int at) { return unsigned(image[at] | image[at + 1] << 8); };
    static char line[64];
    char* p = line;
    auto put_hex = [&](const char* label, unsigned v) {
        while (*label) *p++ = *label++;
        for (int shift = 12; shift >= 0; shift -= 4) *p++ = "0123456789ABCDEF"[(v >> shift) & 15];
        *p++ = ' ';
    };
    put_hex("result=", result);
    put_hex("first=", word(0x220));
    put_hex("second=", word(0x222));
    put_hex("calls=", word(0x224));
    p[-1] = '\n';
    *p = 0;
    stdout_write(line);
    return 0;
}

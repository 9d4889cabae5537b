// A DOS test program for the real-DOS runner: stores as many Space keystrokes in
// the BIOS keyboard buffer as its first argument gives in decimal (at most 15,
// what the buffer holds), so that the next program's key waits find them. Ends
// with the number of keys the BIOS took.
#include "target/program.h"
#include "target/seam.h"

namespace {

constexpr uint8_t kKeyboardInterrupt = 0x16;
constexpr uint8_t kStoreKeystroke = 0x05;
constexpr uint16_t kSpaceKey = 0x3920;  // scan code 39h, character 20h
constexpr int kBufferKeys = 15;

}  // namespace

int program_main(int argc, char** argv) {
    int keys = 0;
    if (argc > 1)
        for (const char* p = argv[1]; *p >= '0' && *p <= '9'; ++p) keys = keys * 10 + (*p - '0');
    if (keys > kBufferKeys) keys = kBufferKeys;
    int stored = 0;
    for (; stored < keys; ++stored) {
        Regs r{};
        r.ah = kStoreKeystroke;
        r.cx = kSpaceKey;
        soft_int(kKeyboardInterrupt, r);
        if (r.al != 0) break;  // the buffer is full
    }
    return stored;
}

// Helpers of the fuzz targets: a scratch DOS directory per process, a small
// pcsim board over it, running a piece of the host build to its end, and the
// checks that end a fuzz run with the offending input when an invariant breaks.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/board/machine.h"

namespace fuzz {

// Prints what broke and aborts, so that libFuzzer keeps the input as a crash.
[[noreturn]] void fail(const std::string& what);
inline void check(bool ok, const std::string& what) {
    if (!ok) fail(what);
}

// The process's scratch directory, emptied on every call; removed at exit.
const std::string& fresh_scratch_dir();
void write_file(const std::string& path, const uint8_t* data, size_t size);
inline void write_file(const std::string& path, const std::string& text) {
    write_file(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}
// Names of the files in a directory, sorted.
std::vector<std::string> list_dir(const std::string& dir);

// A board with the scratch directory as drive C: on a disk that takes no time, no
// keys, 1 MB of extended memory and a short simulated-time limit: every run ends, at the latest there.
// The parsers decide within microseconds of simulated time; the fatal path's
// alarm and beeps then last seconds (millions of counted port reads), so a
// refusal is stopped by the limit while its tune plays.
constexpr uint64_t kFuzzTimeLimitMs = 5;
pcsim::Board scratch_board(const std::string& dir, uint64_t time_limit_ms = kFuzzTimeLimitMs);

// The error that a run of the utility's code ended with, 0 for none (the body
// returned): an exit with status 256 - N for error -N, or the time limit reached
// inside the fatal path, which has then posted the code and recorded it in the
// run state. Any other ending breaks an invariant. Needs the seam attached.
int error_of(const pcsim::RunEnd& end);

// Runs body as the program on the machine (seam attached, data record reset);
// how the run ended, an Exit with status -1 when body returned. The seam stays
// attached, so the record can be read afterwards, until the Detach guard of
// the caller's scope ends.
pcsim::RunEnd run_on(pcsim::Machine& m, const std::function<void()>& body);

struct Detach {
    ~Detach();
};

// Splits input at each of the first max_parts - 1 zero bytes: as many parts as
// the input holds, at most max_parts.
std::vector<std::string> split_parts(const uint8_t* data, size_t size, size_t max_parts);

// The packed inputs of fuzz_pack: a text with a 16-bit length in front, then
// byte strings with a 32-bit length in front (each cut to what the input still
// holds and to max_size), then the rest of the input as the last one.
struct Unpacked {
    std::string text;
    std::vector<std::vector<uint8_t>> files;
};
Unpacked unpack(const uint8_t* data, size_t size, size_t files, size_t max_size);

// The arguments of a command tail split at blanks, with argv[0] first, for
// calling the command-line step directly; the strings live in the object.
struct Arguments {
    std::vector<std::string> strings;
    std::vector<char*> argv;
    explicit Arguments(const std::string& program, const std::string& tail);
    int argc() const { return int(argv.size()) - 1; }
};

// A copy of a byte range, for before/after comparisons.
struct Snapshot {
    const uint8_t* base;
    std::vector<uint8_t> bytes;
    explicit Snapshot(const void* p, size_t n)
        : base(static_cast<const uint8_t*>(p)), bytes(base, base + n) {}
};
// The offsets (from the snapshot's base) of the bytes that changed since, that
// lie outside every allowed range [begin, end).
std::vector<size_t> changed_outside(const Snapshot& s, const std::vector<std::pair<size_t, size_t>>& allowed);

}  // namespace fuzz

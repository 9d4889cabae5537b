// Fuzz target: loading and validating the platform file on the host build.
// The input is the file. Its first byte, which the utility never reads, picks
// the command line: bit 0 gives /O, bit 1 gives /PF="x" (so that a bound
// parameter-check procedure runs under the CPU emulator). Validation merges the
// file's flash device rows into the device table too.
//
// Invariants beyond "no crash":
// - the run ends by returning (the file is accepted, checkpoint 05h last) or by
//   an exit with status 256 - N for one of the platform file's error codes -N,
//   that code on port 80h and in the run state;
// - the outcome is the one an independent reading of the file's rules gives
//   (below), so no broken file is accepted and no good one refused;
// - validation changes nothing of the loaded image but the three table fields
//   that a version 0.10 file loses;
// - after an accepted file the device table holds the built-in rows, those with
//   the codes of the file's first record replaced by it, then the file's records,
//   then rows with both codes 0 up to the end;
// - with a procedure running, the run still ends (the board's simulated-time
//   limit), whatever the procedure does.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <string>
#include <vector>

#include "flash/device_table.h"
#include "platform/platform_file.h"
#include "run/command_line.h"
#include "state/run_state.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr size_t kRead = 8192;

uint32_t u32(const uint8_t* f, size_t at) {
    return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}
uint16_t u16(const uint8_t* f, size_t at) { return uint16_t(f[at] | f[at + 1] << 8); }

struct Expected {
    int error = 0;             // 0: accepted
    bool param_check = false;  // the parameter-check procedure runs and decides the rest
};

// The file's rules, read from the bytes as the file's layout describes them.
Expected expected_outcome(const uint8_t* data, size_t size, bool override_platform, bool pf_given) {
    Expected e;
    if (size == 0) return e.error = -8, e;
    uint8_t f[kRead] = {};
    std::memcpy(f, data, size < kRead ? size : kRead);
    if (std::memcmp(f + 64, "ZQFD", 4) || std::memcmp(f + 256, "ZQFC", 4)) return e.error = -10, e;
    const bool v010 = !std::memcmp(f + 68, "0.10", 4);
    if (!v010 && std::memcmp(f + 68, "2.00", 4)) return e.error = -11, e;
    uint32_t block_table = u32(f, 102);
    if (v010) {
        const uint32_t address = u32(f, 90);
        const uint64_t linear = uint64_t(address >> 16) * 16 + (address & 0xFFFF);
        if (address == 0 || linear < 0xA0000 || linear + u32(f, 86) > 0x100000) return e.error = -12, e;
        block_table = 0;
    } else if (block_table == 0 || u32(f, 106) == 0) {
        return e.error = -13, e;
    }
    if (v010) {
        for (size_t slot : {260, 263, 269, 272})
            if (f[slot] != 0xE9 && f[slot] != 0xEB) return e.error = -18, e;
    } else {
        const uint32_t begin = u32(f, 260);
        // The begin procedure must lie inside the bytes read.
        if (begin == 0 || begin > 0xFFFF || begin >= kRead) return e.error = -19, e;
        const uint16_t check = u16(f, 260 + 4 * 5);
        // /PF, or the file's own option word (merged unless /O) asking for the check.
        const bool string_option = pf_given || (!override_platform && (u32(f, 98) & OPT_PLATFORM_STRING));
        e.param_check = string_option && check != 0 && check < kRead && f[check] != 0xC3 && f[check] != 0xCB;
        // The procedure runs before the pairing check, and what it does decides.
        if (e.param_check) return e;
    }
    // The device rows: records from the table's offset up to one with a zero code
    // or one that does not lie inside the bytes read; five spare rows take them.
    const uint32_t device_table = v010 ? 0 : u32(f, 110);
    int appended = 0;
    for (size_t at = device_table & 0xFFFF; device_table && at + 35 <= kRead; at += 35, ++appended) {
        if (!f[at] || !f[at + 1]) break;
        if (appended == 5) return e.error = -14, e;
        if (u16(f, at + 2) >= 26) return e.error = -15, e;
    }
    // SAVE and RESTORE blocks, up to the first descriptor with a zero size, image
    // offset or flash address, or the first that does not lie inside the bytes read.
    bool pending = false;
    for (size_t at = block_table & 0xFFFF; block_table && at + 16 <= kRead; at += 16) {
        if (!u32(f, at) || !u32(f, at + 4) || !u32(f, at + 8)) break;
        const uint16_t flags = u16(f, at + 14);
        if (flags & 0x10) {
            if (flags != 0x10) return e.error = -16, e;
            if (pending) return e.error = -17, e;
            pending = true;
        } else if (flags & 0x40) {
            if (flags != 0x40) return e.error = -16, e;
            if (!pending) return e.error = -17, e;
            pending = false;
        }
    }
    e.error = pending ? -17 : 0;
    return e;
}

std::vector<FlashDevice> g_builtin;

void check_device_table(const uint8_t* image, bool v010) {
    std::vector<FlashDevice> want = g_builtin;
    std::vector<FlashDevice> records;
    const uint32_t table = v010 ? 0 : u32(image, 110);
    for (size_t at = table & 0xFFFF; table && at + 35 <= kRead && image[at] && image[at + 1]; at += 35) {
        FlashDevice d;
        std::memcpy(&d, image + at, sizeof d);
        records.push_back(d);
    }
    size_t used = 0;
    while (used < kDeviceRowsInUse && (want[used].mfg_id || want[used].part_id)) ++used;
    for (size_t i = 0; !records.empty() && i < used; ++i)
        if (want[i].mfg_id == records[0].mfg_id && want[i].part_id == records[0].part_id) want[i] = records[0];
    for (const FlashDevice& d : records) want[used++] = d;
    for (; used < kDeviceTableRows; ++used) want[used].mfg_id = want[used].part_id = 0;
    for (uint16_t i = 0; i < kDeviceTableRows; ++i)
        fuzz::check(std::memcmp(&device_row(i), &want[i], sizeof(FlashDevice)) == 0,
                    "device table row " + std::to_string(i) + " is not what the merge should give");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool override_platform = size > 0 && (data[0] & 1);
    const bool pf_given = size > 0 && (data[0] & 2);
    const Expected want = expected_outcome(data, size, override_platform, pf_given);

    if (g_builtin.empty()) {
        device_table_reset();
        for (uint16_t i = 0; i < kDeviceTableRows; ++i) g_builtin.push_back(device_row(i));
    }
    const std::string& dir = fuzz::fresh_scratch_dir();
    fuzz::write_file(dir + "/PLATFORM.BIN", data, size);
    pcsim::Machine m(fuzz::scratch_board(dir));
    fuzz::Detach detach;
    std::vector<uint8_t> loaded;
    bool v010 = false;
    const pcsim::RunEnd end = fuzz::run_on(m, [&] {
        static char path[] = "C:\\TORVEX.EXE";
        static char* argv[] = {path, nullptr};
        run_state().options |= kStartOptions;
        command_line_step(1, argv);
        if (override_platform) run_state().options |= OPT_OVERRIDE_PLATFORM;
        if (pf_given) {
            std::strcpy(run_state().platform_string, "x");
            run_state().options |= OPT_PLATFORM_STRING;
        }
        platform_file_load();
        loaded.assign(platform_image(), platform_image() + kRead);
        v010 = platform_version_010();
        platform_file_validate();
    });

    // A procedure that ran decides the rest: -20, acceptance, or any ending it
    // brings about itself.
    if (want.param_check) return 0;
    const int got = fuzz::error_of(end);
    fuzz::check(got == want.error, "error " + std::to_string(got) + " where the file's rules give " +
                                       std::to_string(want.error) + " (" + end.detail + ")");
    const std::vector<uint8_t> post = m.record().post_values();
    fuzz::check(!post.empty(), "no checkpoint posted");
    if (got) {
        fuzz::check(post.back() == uint8_t(got), "the last checkpoint is not the error code");
        return 0;
    }
    fuzz::check(post.back() == 0x05, "an accepted file without checkpoint 05h last");
    const uint8_t* now = platform_image();
    for (size_t i = 0; i < kRead; ++i) {
        const bool zeroed_table_field = v010 && i >= 102 && i < 114;
        if (zeroed_table_field)
            fuzz::check(now[i] == 0, "a version 0.10 table field kept at " + std::to_string(i));
        else
            fuzz::check(now[i] == loaded[i], "validation changed the loaded file at " + std::to_string(i));
    }
    check_device_table(now, v010);
    const RunState& rs = run_state();
    for (const char* label : {rs.platform_label, rs.image_label, rs.backup_label})
        fuzz::check(memchr(label, 0, kLabelSize) != nullptr, "a label runs past its 30 bytes");
    fuzz::check(memchr(rs.image_file_name, 0, kNameSize) != nullptr, "the image file name runs past its buffer");
    return 0;
}

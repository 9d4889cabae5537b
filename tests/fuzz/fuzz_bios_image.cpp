// Fuzz target: the BIOS image steps on the host build, with both the image file
// and the running BIOS fuzzed. The input (see fuzz_pack) holds the command line's
// options (checksum, policy and DMI options, /MODE=n), the image (at most 256 KB,
// staged as the image buffer in extended memory, rom_size its length) and the
// running BIOS (at most 128 KB, ending at FFFFFh; empty: pcsim's own). The steps
// run in the utility's order: the command line, flat mode, the running BIOS's DMI
// strings, the runtime segment, the checksums, the update policy, the DMI writes.
//
// Invariants beyond "no crash":
// - the steps end by returning, with the help screen (an option they refuse,
//   status 255), with the completion step (the CS debug report, status 0) or with
//   one of the error codes of these steps (on port 80h and in the run state);
// - writes land only in the image buffer: no other byte of extended memory
//   changes, and the running BIOS stays as it was;
// - the run always ends (the board's simulated-time limit). The options may ask
//   for the /DEV listing, which waits for a key after each page, or name a
//   response file that is CON, which DOS reads from the keyboard until a line
//   that begins with Ctrl-Z: the board's keys answer the pages and end such a
//   file. A run that asks for more keys than these waits until the time limit,
//   every key used up and no error posted.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "bios/checksums.h"
#include "bios/dmi.h"
#include "bios/image_blocks.h"
#include "bios/update_policy.h"
#include "machine/machine.h"
#include "platform/platform_file.h"
#include "run/command_line.h"
#include "sim/board/devices.h"
#include "state/run_state.h"
#include "tests/fuzz/fuzz_support.h"

void reset_dmi_requests();  // run/run_sequence.cpp: step 2 of the run

namespace {

constexpr uint32_t kImageAt = 0x200000;
constexpr size_t kMaxImage = 256 * 1024;
constexpr size_t kMaxRunning = 128 * 1024;
constexpr uint32_t kExtendedKb = 3 * 1024;

// Errors of the image steps: the image read from the system's flash (mode 2),
// the policy rules, the DMI strings and the checksums.
const std::set<int> kImageErrors = {-24, -30, -31, -32, -38, -40, -41, -42, -43, -45, -47, -48};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::Unpacked in = fuzz::unpack(data, size, 2, kMaxImage);
    const std::vector<uint8_t>& image = in.files[0];
    std::vector<uint8_t> running = in.files[1];
    if (running.size() > kMaxRunning) running.resize(kMaxRunning);

    pcsim::Board b = fuzz::scratch_board(fuzz::fresh_scratch_dir());
    b.extended_kb = kExtendedKb;
    b.bios_image = running;
    for (int i = 0; i < 10; ++i) b.keys += "wait:0 hold:0 Enter ";
    b.keys += "wait:0 hold:0 Ctrl+Z wait:0 hold:0 Enter";
    pcsim::Machine m(b);
    fuzz::Detach detach;
    const std::vector<uint8_t> bios_before(m.memory().low() + 0xE0000, m.memory().low() + 0x100000);
    fuzz::Arguments args("C:\\TORVEX.EXE", in.text);

    const pcsim::RunEnd end = fuzz::run_on(m, [&] {
        RunState& rs = run_state();
        rs.options |= kStartOptions;
        reset_dmi_requests();
        command_line_step(args.argc(), args.argv.data());
        platform_file().rom_size = uint32_t(image.size());
        flat_mode_enter();
        collect_system_dmi();
        rs.image_address = kImageAt;
        for (size_t i = 0; i < image.size(); ++i) m.memory().write8(uint32_t(kImageAt + i), image[i]);
        find_runtime_segment();
        verify_image_checksums();
        check_update_policy();
        write_dmi_strings(rs.image_address, uint32_t(image.size()));
    });
    m.clock().set_limit(UINT64_MAX);  // the checks below read memory after the run
    // A wait for a key after the board's keys are all used up: nothing more
    // comes, as on a PC, and nothing was in error.
    const bool key_wait = end.kind == pcsim::EndKind::TimeLimit && run_state().error_code == 0 &&
                          m.devices().kbc.keys_left() == 0;
    if (key_wait) {
        // The steps never got past the command line: nothing of theirs to check.
    } else if (end.kind == pcsim::EndKind::Exit && (end.status == 255 || end.status == 0)) {
        fuzz::check(run_state().error_code == 0, "status " + std::to_string(end.status) + " after an error");
    } else {
        const int error = fuzz::error_of(end);
        fuzz::check(error == 0 || kImageErrors.count(error),
                    "error " + std::to_string(error) + " is not one of the image steps'");
        if (error) {
            const std::vector<uint8_t> post = m.record().post_values();
            fuzz::check(!post.empty() && std::find(post.begin(), post.end(), uint8_t(error)) != post.end(),
                        "the error code was not posted");
        }
    }
    const uint8_t* high = m.memory().high();
    const uint32_t image_from = kImageAt - 0x100000, image_to = uint32_t(image_from + image.size());
    static const std::vector<uint8_t> zeros(kExtendedKb * 1024, 0);
    fuzz::check(std::memcmp(high, zeros.data(), image_from) == 0 &&
                    std::memcmp(high + image_to, zeros.data(), kExtendedKb * 1024 - image_to) == 0,
                "a write in extended memory outside the image buffer");
    fuzz::check(std::equal(bios_before.begin(), bios_before.end(), m.memory().low() + 0xE0000),
                "the running BIOS changed");
    return 0;
}

// The program entry of the flash utility: the run sequence, one step after the
// other. A step that fails ends the run itself through fatal_error.
#include "bios/checksums.h"
#include "bios/dmi.h"
#include "bios/image_blocks.h"
#include "bios/update_policy.h"
#include "console/checkpoints.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "machine/dos.h"
#include "machine/machine.h"
#include "platform/platform_file.h"
#include "run/command_line.h"
#include "run/errors.h"
#include "run/platform_approval.h"
#include "run/run_state.h"
#include "target/program.h"

namespace {
// Reads of the clock's status register before it counts as not running: at the
// ISA bus's microsecond per access, over two seconds, while a working clock keeps
// the flag set for under 2 ms once a second.
constexpr uint32_t kRtcReadyReads = 2000000;
}  // namespace

void reset_dmi_requests() {
    RunState& rs = run_state();
    rs.update_mode = '0';
    for (auto& request : rs.dmi_requests) request[0] = 0;
    for (auto& oem : rs.oem_requests) oem = FarPtr{0, 0};
}

// Waits for the clock's update flag to read clear; a clock that never clears it
// ends the run before anything is read or written.
void rtc_ready_check() {
    port_write(kPortCmosIndex, kCmosNmiMask | kCmosStatusA);
    for (uint32_t i = 0; i < kRtcReadyReads; ++i)
        if ((port_read(kPortCmosData) & kCmosUpdateInProgress) == 0) return;
    fatal_error(ERR_RTC);
}

int program_main(int argc, char** argv) {
    program_data_reset();
    RunState& rs = run_state();
    rs.options |= kStartOptions;          // 1
    reset_dmi_requests();                 // 2
    command_line_step(argc, argv);        // 3
    screen_probe_step();                  // 4
    open_screen_step();                   // 5
    if (rs.confirm_update) confirm_update_prompt();  // 6
    rtc_ready_check();                    // 7
    platform_file_load();                 // 8
    platform_file_validate();             // 9
    machine_prepare();                    // 10
    platform_approval();                  // 11
    settle_address_xor(argc, argv);       // 12
    collect_system_dmi();                 // 13
    // The steps after this one are not built yet: put the machine back as the
    // return to DOS will once it exists.
    if (rs.image_file_handle) file_close(rs.image_file_handle);
    flat_mode_leave();
    stdout_write("run sequence incomplete\n");
    critical_error_handler_install(false);
    return 0;
}

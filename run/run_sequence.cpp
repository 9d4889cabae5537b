// The program entry of the flash utility: the run sequence, one step after the
// other. A step that fails ends the run itself through fatal_error.
#include "bios/checksums.h"
#include "bios/dmi.h"
#include "bios/image_blocks.h"
#include "bios/update_policy.h"
#include "state/checkpoints.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "flash/block_engine.h"
#include "flash/identify.h"
#include "image/backup.h"
#include "image/image_buffer.h"
#include "machine/dos.h"
#include "machine/machine.h"
#include "platform/platform_file.h"
#include "run/command_line.h"
#include "state/errors.h"
#include "run/completion.h"
#include "run/platform_approval.h"
#include "state/run_state.h"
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
    backup_step();                        // 14
    if (option(OPT_READ_OUT)) completion();  // 15
    image_load_file();                    // 16
    verify_image_checksums();             // 17
    if (rs.update_mode != '1' && !option(OPT_PRODUCTION)) show_new_bios_info();  // 18
    image_read_system();                  // 19
    find_runtime_segment();               // 20
    check_update_policy();                // 21
    write_dmi_strings(rs.image_address, platform_file().rom_size);  // 22
    platform_initialization();            // 23
    identify_part();                      // 24
    select_part();                        // 25
    check_image_size();                   // 26
    flash_all_blocks();                   // 27
    cmos_clear_all();                     // 28
    cmos_checksum_invalidate();           // 29
    completion();                         // 30
}

// Platform initialization, CMOS clearing and the completion of the run.
#include "run/completion.h"

#include "state/checkpoints.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "console/windows.h"
#include "machine/machine.h"
#include "platform/platform_procs.h"
#include "run/fatal_path.h"
#include "state/errors.h"
#include "state/run_state.h"
#include "target/program.h"
#include "target/seam.h"

namespace {

constexpr uint8_t kAllLinesMasked = 0xFF;
constexpr uint8_t kSerialLinesOpen = 0xE7;   // IRQ 3 and 4 (the serial ports) open
constexpr uint8_t kKeyboardLine = 0x02;      // IRQ 1
constexpr uint8_t kCmosFirstCleared = 0x0E;
constexpr uint8_t kCmosLast = 0x7F;
constexpr uint8_t kCmosChecksumHigh = 0x2E;
constexpr uint8_t kCmosChecksumLow = 0x2F;
constexpr uint8_t kCmosShutdownStatus = 0x0F;
constexpr uint8_t kShutdownSoftReset = 0x01;
constexpr uint8_t kKbcRestart = 0xCA;
constexpr uint8_t kKbcRestartNmiMasked = 0xC8;

void mask_lines() {
    if (option(OPT_REMOTE)) {
        port_write(kPortPicMasterMask, kSerialLinesOpen);
        port_write(kPortPicSlaveMask, kAllLinesMasked);
        cpu_sti();
    } else {
        port_write(kPortPicMasterMask, kAllLinesMasked);
        port_write(kPortPicSlaveMask, kAllLinesMasked);
    }
}

[[noreturn]] void restart() {
    RunState& rs = run_state();
    cmos_write(kCmosShutdownStatus, kShutdownSoftReset);
    if (platform_proc_bound(platform_restart)) call_platform_restart();
    if (rs.reboot_mode == 0) {
        port_write(kPortKbcCommand, kKbcRestart);
    } else {
        cpu_cli();
        nmi_disable();
        port_write(kPortKbcCommand, kKbcRestartNmiMasked);
    }
    // The status window tells the user to switch the power off and on should
    // the machine not restart.
    cpu_halt();
}

// Every change the run made to the machine is undone, newest first.
[[noreturn]] void return_to_dos() {
    RunState& rs = run_state();
    critical_error_handler_install(false);
    checkpoint(rs.options, 0x1F);
    if (run_flag(screen_available) && !option(OPT_PRODUCTION)) {
        screen_clear_plain();
        text_mode_set();
    }
    if (run_flag(flat_mode_on)) flat_mode_leave();
    if (run_flag(interrupts_masked)) {
        port_write(kPortPicMasterMask, rs.saved_pic_masks[0]);
        port_write(kPortPicSlaveMask, rs.saved_pic_masks[1]);
        nmi_enable();
    }
    program_exit(0);
}

}  // namespace

void platform_initialization() {
    RunState& rs = run_state();
    function_list_mark(rs.function_list_index, MARK_CURRENT);
    if (run_flag(windows_on)) {
        function_list_redraw();
        text_line_draw(status_platform_init);
    }
    cpu_cli();
    a20_enable_kbc();
    rs.saved_pic_masks[0] = port_read(kPortPicMasterMask);
    rs.saved_pic_masks[1] = port_read(kPortPicSlaveMask);
    mask_lines();
    set_run_flag(interrupts_masked);
    checkpoint(rs.options, 0x0D);
    if (platform_proc_bound(platform_begin)) call_platform_begin();
    // The platform procedure may have opened interrupts or NMI again.
    cpu_cli();
    if (!option(OPT_REMOTE)) nmi_disable();
    mask_lines();
    set_run_flag(platform_initialized);
    checkpoint(rs.options, 0x0E);
}

void cmos_clear_all() {
    if (run_state().clear_all_cmos == 0) return;
    for (uint8_t index = kCmosFirstCleared;; ++index) {
        cmos_write(index, 0x00);
        if (index == kCmosLast) break;
    }
}

void cmos_checksum_invalidate() {
    if (!option(OPT_CLEAR_CMOS)) return;
    cmos_write(kCmosChecksumHigh, 0xDE);
    cmos_write(kCmosChecksumLow, 0xAD);
}

void completion() {
    RunState& rs = run_state();
    if (platform_proc_bound(platform_end)) call_platform_end();
    if (run_flag(windows_on)) {
        function_list_mark(rs.function_list_index, MARK_CURRENT);
        function_list_redraw();
        if (option(OPT_READ_OUT)) {
            text_line_draw(status_saved_ready_exit);
            window_draw(written_to_file_window);
        } else if (option(OPT_EXIT)) {
            text_line_draw(status_ready_exit);
            window_draw(programmed_exit_window);
        } else {
            text_line_draw(status_ready_restart);
            window_draw(programmed_restart_window);
        }
    }
    checkpoint(rs.options, 0x1E);
    if (option(OPT_REMOTE)) {
        port_write(kPortPicMasterMask, uint8_t(port_read(kPortPicMasterMask) & ~kKeyboardLine));
        cpu_sti();
    }
    checkpoint(rs.options, 0xFF);
    if (run_flag(windows_on) && !option(OPT_PRODUCTION)) key_wait();
    if (!option(OPT_EXIT)) restart();
    return_to_dos();
}

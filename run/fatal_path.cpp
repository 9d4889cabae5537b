// The fatal path: one way out of every failed run.
#include "run/fatal_path.h"

#include "state/checkpoints.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "console/tunes.h"
#include "console/windows.h"
#include "lib/format.h"
#include "lib/strings.h"
#include "machine/dos.h"
#include "machine/machine.h"
#include "platform/platform_procs.h"
#include "state/run_state.h"

void critical_error_handler_install(bool on) {
    RunState& rs = run_state();
    if (on) {
        rs.saved_int24_vector = vector_set(kCriticalErrorVector, critical_error_stub(run_flag(dos2_environment)));
    } else if (!far_is_null(rs.saved_int24_vector)) {
        vector_set(kCriticalErrorVector, rs.saved_int24_vector);
    }
}

ErrorCode error_window_show(ErrorCode code, const char* text) {
    Window& w = error_window();
    if (code == 0) {
        w.width = 0;
        return 0;
    }
    const RunState& rs = run_state();
    ConsoleData& c = console_data();
    if (run_flag(fail_address_set)) {
        format(c.scratch_text, kScratchTextSize, "Write to flash memory failed at %X:%lX", unsigned(rs.fail_segment),
               rs.fail_address);
    } else {
        format(c.scratch_text, kScratchTextSize, "Undefined error number %d", int(code));
        if (const char* message = error_message(code))
            str_copy(c.scratch_text, text && text[0] ? text : message, kScratchTextSize);
    }
    if (run_flag(flat_mode_on) && !option(OPT_EXIT))
        c.error_lines[4] = run_flag(flash_write_started) ? kErrorLastCrisis : kErrorLastReboot;
    else
        c.error_lines[4] = kErrorLastExit;
    for (uint16_t i = 0; i < kErrorWindowLines; ++i) {
        const uint16_t n = str_len(c.error_lines[i]);
        if (n + 2 > w.width) w.width = uint16_t(n + 2);
    }
    window_open(w);
    return code;
}

void error_window_close() {
    Window& w = error_window();
    if (w.width == 0) return;
    window_close(w);
    w.width = 0;
}

namespace {

constexpr uint8_t kPortPost = 0x80;
constexpr uint8_t kPostCrisisMarker = 0xFF;
// The pause between two rounds of the crisis loop: long enough that the pattern
// on port 80h and the alarm are told apart by eye and ear.
constexpr DelayCode kCrisisPause = 0x0401;

// Steps 7 and 8 of the return to DOS: undo the run's changes, newest first.
[[noreturn]] void return_to_dos(ErrorCode code) {
    critical_error_handler_install(false);
    if (run_flag(platform_initialized) && platform_proc_bound(platform_end)) {
        const uint16_t zeros[2] = {0, 0};
        platform_call(platform_end, zeros, 2);
    }
    if (run_flag(flat_mode_on)) flat_mode_leave();
    if (run_flag(interrupts_masked)) {
        port_write(kPortPicMasterMask, run_state().saved_pic_masks[0]);
        port_write(kPortPicSlaveMask, run_state().saved_pic_masks[1]);
        nmi_enable();
    }
    program_exit(uint8_t(code));
}

[[noreturn]] void restart_machine() {
    tune_play(tune_alarm);
    tune_play(tune_two_beeps);
    key_wait();
    cpu_cli();
    nmi_disable();
    port_write(kPortKbcCommand, kKbcPulseReset);
    cpu_halt();
}

[[noreturn]] void crisis_loop(ErrorCode code) {
    for (;;) {
        port_write(kPortPost, kPostCrisisMarker);
        tune_play(tune_alarm);
        tune_play(tune_one_beep);
        port_write(kPortPost, uint8_t(code));
        io_delay(kCrisisPause);
    }
}

}  // namespace

void fatal_error(ErrorCode code, const char* text) {
    run_state().error_code = code;
    run_state().error_text = text;
    checkpoint(run_state().options, uint16_t(code));
    // The interface is drawn afresh: whatever the failing step left on the screen,
    // the error window comes on top of the function list.
    const bool shown = !option(OPT_PRODUCTION);
    if (run_flag(screen_available) && shown) screen_draw();
    if (run_flag(windows_on) && shown) error_window_show(code, text);
    if (run_flag(flat_mode_on) && !option(OPT_EXIT)) {
        if (!run_flag(flash_write_started)) restart_machine();
        crisis_loop(code);
    }
    tune_play(tune_alarm);
    tune_play(tune_three_beeps);
    if (run_flag(windows_on) && shown) {
        key_wait();
        error_window_close();
        text_mode_set();
    }
    return_to_dos(code);
}

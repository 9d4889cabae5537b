// The error table and the fatal path: one way out of every failed run.
#include "run/errors.h"

#include "console/checkpoints.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "console/tunes.h"
#include "console/windows.h"
#include "lib/format.h"
#include "lib/strings.h"
#include "machine/dos.h"
#include "machine/machine.h"
#include "platform/platform_procs.h"
#include "run/run_state.h"

const ErrorEntry error_table[kErrorCount] = {
    {-1, "Memory alloc for BIOS.BAK buffer failed"},
    {-2, "BIOS.BAK already exists (rename or delete it)"},
    {-3, "File Create failed on BIOS.BAK"},
    {-4, "File Write failed on BIOS.BAK"},
    {-5, "File Close failed on BIOS.BAK"},
    {-6, "BIOS backup not supported in PLATFORM.BIN"},
    {-7, "File Open failed on PLATFORM.BIN"},
    {-8, "File Read failed on PLATFORM.BIN"},
    {-9, "File Close failed on PLATFORM.BIN"},
    {-10, "Failed to locate signature bytes in PLATFORM.BIN"},
    {-11, "Unsupported PLATFORM.BIN file version"},
    {-12, "V0.10 must fit ROM size and address within 1MB"},
    {-13, "V2.00 must have block desciptor table & image buffer"},
    {-14, "Device table in PLATFORM.BIN has too many entries"},
    {-15, "Device table in PLATFORM.BIN has unsupported flash type"},
    {-16, "Combined SAVE or RESTORE attributes in PLATFORM.BIN"},
    {-17, "SAVE block without matching RESTORE block in PLATFORM.BIN"},
    {-18, "V0.10 must have JMP table for platform procs"},
    {-19, "V2.00 must have OFFSET table for platform procs"},
    {-20, "PLATFORM.BIN found errors in command line parameters"},
    {-21, "Part ID not found in table of supported parts"},
    {-22, "Alloc for BIOS ROM image failed"},
    {-23, "Open failed on BIOS ROM image file"},
    {-24, "Read failed on BIOS ROM image file"},
    {-25, "Copy of REAL to EXTENDED memory buffer failed"},
    {-26, "File Close failed on BIOS.ROM"},
    {-27, "Cannot flash when Memory Managers (e.g. EMM386) are present"},
    {-28, "Attempt to read flash memory ID failed"},
    {-29, "PLATFORM.BIN failed to return flash memory ID"},
    {-30, "Could not find BCPSYS block in BIOS ROM file image"},
    {-31, "File does not contain the same BIOS part number"},
    {-32, "File does not contain different version of BIOS ROM image"},
    {-33, "Data written to flash does not match BIOS ROM image"},
    {-34, "Write to flash memory failed"},
    {-35, "Erase flash memory block failed"},
    {-36, "VPP is not at expected level"},
    {-37, "Erase sequence failed"},
    {-38, "New DMI string is too large"},
    {-39, "The BIOS ROM file may not be used with this system"},
    {-40, "Alloc for DMI OEM string failed"},
    {-41, "No space for the specified DMI OEM string in the BIOS ROM"},
    {-42, "DMI OEM strings require BCPDMI 0.1+"},
    {-43, "Could not find BCPDMI block in BIOS ROM file image"},
    {-44, "Cannot flash when Memory Managers (e.g. HIMEM) are present"},
    {-45, "BIOS ROM file may be corrupt (checksum not zero)"},
    {-46, "BIOS ROM file size doesn't match flash part size"},
    {-47, "DMI system and chassis strings require BCPDMI 2.1+"},
    {-48, "BIOS.ROM is older than the current BIOS ROM image"},
    {-49, "RTC not present or not functioning - can't flash"},
};

const char* error_message(ErrorCode code) {
    for (const ErrorEntry& e : error_table)
        if (e.code == code) return e.message;
    return nullptr;
}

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

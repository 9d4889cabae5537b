// The machine preparation step of the run.
#include "state/checkpoints.h"
#include "machine/dos.h"
#include "machine/machine.h"
#include "state/errors.h"
#include "state/run_state.h"

namespace {

constexpr uint8_t kApmVector = 0x15;

// Refusals close the image file first, when it is open.
[[noreturn]] void refuse(ErrorCode code) {
    RunState& rs = run_state();
    if (rs.image_file_handle) {
        file_close(rs.image_file_handle);
        rs.image_file_handle = 0;
    }
    fatal_error(code);
}

}  // namespace

void machine_prepare() {
    RunState& rs = run_state();
    if (rs.update_mode != '1' && !option(OPT_READ_OUT)) {
        rs.image_file_handle = file_open(rs.image_file_name, kOpenRead);
        if (!rs.image_file_handle) fatal_error(ERR_IMAGE_OPEN);
    }
    if (!run_flag(dos2_environment)) {
        if (ems_present() || vcpi_present() || dpmi_present()) refuse(ERR_EMS_PRESENT);
        if (!option(OPT_NO_XMS_CHECK) && xms_present()) refuse(ERR_XMS_PRESENT);
    }
    if (!far_is_null(vector_get(kApmVector))) apm_disable();
    checkpoint(rs.options, 0x09);
    flat_mode_enter();
    set_run_flag(flat_mode_on);
    checkpoint(rs.options, 0x0A);
}

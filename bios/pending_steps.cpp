// Stand-ins, linked only until the image buffer and completion steps exist:
// their definitions replace these.
#include "bios/pending_steps.h"

#include "machine/dos.h"
#include "machine/machine.h"
#include "run/errors.h"
#include "run/run_state.h"

__attribute__((weak)) void completion() {
    flat_mode_leave();
    critical_error_handler_install(false);
    program_exit(0);
}

__attribute__((weak)) void image_read_system() { fatal_error(ERR_IMAGE_READ); }

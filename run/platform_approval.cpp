// The approval step of the run.
#include "run/platform_approval.h"

#include "lib/strings.h"
#include "platform/platform_file.h"
#include "platform/platform_procs.h"
#include "state/errors.h"
#include "state/run_state.h"

namespace {
// The error window shows at most this much of the platform's text.
constexpr uint16_t kApprovalTextShown = 75;
}  // namespace

void platform_approval() {
    if (!platform_proc_bound(platform_approve)) return;
    char* text = program_data().approval_text;
    mem_fill(text, 0, sizeof program_data().approval_text);  // at least kApprovalTextSize
    if (call_platform_approve(far_of(text)) != 0) {
        text[kApprovalTextShown] = 0;
        // An empty text leaves the table message in the error window.
        fatal_error(ERR_NOT_APPROVED, text);
    }
    merge_platform_options(false);
}

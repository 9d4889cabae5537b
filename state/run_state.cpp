// The program's data record and its initial values.
#include "state/run_state.h"

#include "lib/strings.h"
#include "target/program.h"

namespace {
ProgramData g_program_data;  // the record on DOS; the host keeps it in simulated memory
}
static_assert(sizeof(ProgramData) <= kDataRecordLimit, "the data record must fit its segment");
ProgramData& program_data() { return *static_cast<ProgramData*>(data_record(&g_program_data)); }

void program_data_reset() {
    ProgramData& d = program_data();
    uint8_t* p = reinterpret_cast<uint8_t*>(&d);
    for (uint32_t i = 0; i < sizeof(ProgramData); ++i) p[i] = 0;
    RunState& s = d.state;
    s.options = kInitialOptions;
    s.kbc_a20_gate = 1;
    str_copy(s.image_label, "file ", sizeof s.image_label);
    s.confirm_update = 1;
    s.update_mode = '0';
    s.last_clock_second = 0xFF;
    s.uuid_pending = 1;
    console_reset();
}

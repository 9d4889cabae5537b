// Where DISKSEED's data record lies on each target.
#include "diskseed/data.h"

#ifndef TORVEX_DOS
#include "target/host/host_run.h"
#endif

namespace diskseed {

#ifdef TORVEX_DOS
namespace {
DiskseedData g_data;
}
DiskseedData& data() { return g_data; }
#else
static_assert(sizeof(DiskseedData) <= host::kDataRecordLimit, "the data record must fit its segment");
DiskseedData& data() { return *static_cast<DiskseedData*>(host::data_record()); }
#endif

}  // namespace diskseed

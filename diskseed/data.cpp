// Where DISKSEED's data record lies on each target.
#include "diskseed/data.h"

#include "target/program.h"

namespace diskseed {

namespace {
DiskseedData g_data;  // the record on DOS; the host keeps it in simulated memory
}
static_assert(sizeof(DiskseedData) <= kDataRecordLimit, "the data record must fit its segment");
DiskseedData& data() { return *static_cast<DiskseedData*>(data_record(&g_data)); }

}  // namespace diskseed

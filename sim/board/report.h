// The run record put into words for `pcsim run`: as text for a person and as
// JSON for scripts. Kept apart from the command line so that tests check it
// without starting a process.
#pragma once
#include <stdint.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace pcsim {

class Machine;

// A memory window (flash part) and a CRC-32 of its contents, read through the
// device itself so that the digest is what the part holds, not what the bus shows.
struct WindowSummary {
    std::string name;
    uint32_t base, size;
    uint32_t crc32;
};
std::vector<WindowSummary> window_summaries(Machine& machine);

// A CMOS register the run wrote, with its value before the run and after it.
struct CmosChange {
    uint8_t index, before, after;
};
std::vector<CmosChange> cmos_changes(Machine& machine);

// The record as text: one "name: value" line per item, standard output last.
std::string report_text(Machine& machine);
nlohmann::json report_json(Machine& machine);

}  // namespace pcsim

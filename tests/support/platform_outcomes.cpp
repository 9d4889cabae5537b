// The platform-file directories of the real executable's outcome tests.
#include "tests/support/platform_outcomes.h"

#include "tests/support/platform_image.h"

namespace testplat {

const PlatformOutcome kPlatformOutcomes[3] = {
    {"missing", -1, 249, ""},
    {"empty", 0, 248, ""},
    {"long", 9000, 232, ""},  // on to the image step, which finds the image short (-24)
};

void stage_platform_outcome(const std::string& dir, const PlatformOutcome& c) {
    if (c.size == 0) write_file(dir + "/PLATFORM.BIN", {});
    if (c.size > 0) {
        // A valid file, longer than the 8,192 bytes read, and half the image it
        // names: a run with /EXIT ends at the image step, before the flash.
        Description d = valid_v200();
        d.file_size = uint32_t(c.size);
        write_file(dir + "/PLATFORM.BIN", build(d));
        write_file(dir + "/BIOS.ROM", std::vector<uint8_t>(d.rom_size / 2, 0xFF));
    }
}

}  // namespace testplat

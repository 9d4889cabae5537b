// The platform-file directories that the real executable must end the same way on,
// in DOSBox and on pcsim, run with /EXIT.
#pragma once
#include <string>

namespace testplat {

struct PlatformOutcome {
    const char* name;
    int size;  // -1: no PLATFORM.BIN
    int status;
    const char* output;
};

extern const PlatformOutcome kPlatformOutcomes[3];

// Puts the case's PLATFORM.BIN (and the image a valid one names) into dir.
void stage_platform_outcome(const std::string& dir, const PlatformOutcome& c);

}  // namespace testplat

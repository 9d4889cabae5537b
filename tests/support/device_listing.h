// The /DEV listing as it must reach standard output, byte for byte (CR LF line
// ends): kept as a fixture file written out from the parts list on its own, not
// from the program, so that a test compares two copies.
#pragma once
#include <string>

namespace devlisting {

// The whole listing of the built-in rows, with its seven pauses.
std::string expected();
// The listing up to the end of the n-th pause's prompt (n from 1).
std::string up_to_pause(int n);

}  // namespace devlisting

// DISKSEED's program: the arguments as the start-up code passes them; returns the
// exit status (0 done or help, 1 a bad argument or a failed installation, 2 a
// failed verification).
#pragma once

namespace diskseed {

int run(int argc, char** argv);

}  // namespace diskseed

// DISKSEED.EXE's entry. On its own, so that the host build's library can be
// linked beside the flash utility's, whose entry has the same name.
#include "diskseed/diskseed.h"
#include "target/program.h"

int program_main(int argc, char** argv) { return diskseed::run(argc, argv); }

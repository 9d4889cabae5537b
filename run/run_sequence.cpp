// The program entry of the flash utility.
#include "target/program.h"

int program_main(int, char**) { return 0; }

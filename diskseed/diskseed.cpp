// The crisis-diskette maker.
#include "target/program.h"

int program_main(int, char**) { return 0; }

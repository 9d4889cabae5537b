// The entry point each program defines; the start-up code of the target calls it
// with argv[0] = the program's full path (empty when DOS does not give it).
#pragma once

int program_main(int argc, char** argv);

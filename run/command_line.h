// The command-line step: options, response files and the image file name; the
// program directory, the default file names and their function-list labels; the
// critical-error handler.
#pragma once
#include <stdint.h>

// Step 3 of the run. Under DOS 2 no argument takes effect.
void command_line_step(int argc, char** argv);

// Processes argv[1] to argv[argc - 1] in order; argv[0] is the program's path.
// Response files are read here, each line through this function again.
void parse_arguments(int argc, char** argv);

// The /DEBUG keyword bits of the arguments argv[1] to argv[argc - 1] joined by
// blanks: only keywords that share one argument with /DEBUG count.
uint32_t debug_keywords(int argc, char** argv);

// Writes the help screen to standard output and ends the program with status 255.
[[noreturn]] void show_help();

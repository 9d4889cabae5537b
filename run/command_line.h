// The command-line step: the program directory, the default file names and their
// function-list labels, and the critical-error handler.
#pragma once

void command_line_step(int argc, char** argv);

// The part of a file name after its last "\", else after its last ":", else the
// whole name.
char* file_base_name(char* name);

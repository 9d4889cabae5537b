// Response files: text files of more arguments, one or more lines each, that the
// command line names as @file. Each file being read has a level of its own (its
// line, its argument table, its read buffer), so a file can name another in the
// middle of a line and go on with the rest of that line afterwards.
#pragma once
#include <stdint.h>

#include "state/response_record.h"

constexpr char kCtrlZ = 0x1A;  // the end of a DOS text file

// Makes the record ready to read the file open as handle.
void response_file_begin(ResponseFile& file, uint16_t handle);

// Reads the next line and splits it into file.argc and file.argv: element 0 is
// null (left for the caller), then the arguments, then a null entry. False at end
// of file. Blanks and tabs separate arguments; double quotes group them and are
// removed; a backslash before a double quote is removed and the quote kept, which
// also switches between inside and outside quotes. The line is cut at its first CR
// or LF; Ctrl-Z ends the file, as in a DOS text stream.
bool response_line_read(ResponseFile& file);

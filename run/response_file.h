// Response files: text files of more arguments, one or more lines each, that the
// command line names as @file. Each file being read has a level of its own (its
// line, its argument table, its read buffer), so a file can name another in the
// middle of a line and go on with the rest of that line afterwards.
#pragma once
#include <stdint.h>

// One line: at most 1,023 characters (a longer line continues as the next line).
constexpr uint16_t kResponseLineSize = 1024;
// Arguments of one line; the table has room for element 0 (left to the caller),
// these and the terminating null entry. The arguments past them on the same line
// are handed out as the next line, so none is lost.
constexpr uint16_t kResponseArgs = 98;
// Response files open at once. A file that names itself, or a chain deeper than
// this, is refused like a file that cannot be opened: the help screen.
constexpr uint8_t kResponseDepth = 4;
constexpr uint16_t kResponseReadSize = 128;
constexpr char kCtrlZ = 0x1A;  // the end of a DOS text file

struct ResponseFile {
    uint16_t handle;
    uint16_t buffered;   // bytes in read_buffer
    uint16_t position;   // next byte of read_buffer
    uint8_t at_end;      // end of file (or a read failure, or Ctrl-Z) reached
    char* rest;          // arguments of the current line past the table's room, or null
    int argc;            // count of the last line read, element 0 included
    char* argv[kResponseArgs + 2];
    char line[kResponseLineSize];
    uint8_t read_buffer[kResponseReadSize];  // handed to DOS: lives in the data record
};

// Makes the record ready to read the file open as handle.
void response_file_begin(ResponseFile& file, uint16_t handle);

// Reads the next line and splits it into file.argc and file.argv: element 0 is
// null (left for the caller), then the arguments, then a null entry. False at end
// of file. Blanks and tabs separate arguments; double quotes group them and are
// removed; a backslash before a double quote is removed and the quote kept, which
// also switches between inside and outside quotes. The line is cut at its first CR
// or LF; Ctrl-Z ends the file, as in a DOS text stream.
bool response_line_read(ResponseFile& file);

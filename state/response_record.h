// A response file being read: its record lies in the program's data record (the
// command line's buffers), so the record is kept here with the run state; reading
// it is run/response_file.h.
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

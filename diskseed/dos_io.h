// DISKSEED's own DOS services: standard output with DOS's text-mode line ends and
// buffered binary input streams over file handles (INT 21h).
#pragma once
#include <stdint.h>

namespace diskseed {

// Writes text to standard output; every "\n" goes out as CR LF, as a DOS program's
// standard output in text mode writes it.
void out_text(const char* text);
void out_char(char c);

constexpr int kEndOfFile = -1;

// A file opened for reading, binary, with a 512-byte buffer.
struct InStream {
    uint16_t handle;
    bool open;
    bool failed;     // DOS refused a read: what follows is not the end of the file
    uint16_t fill;   // bytes in the buffer
    uint16_t next;   // next byte to hand out
    uint8_t buffer[512];
};

// Opens the file for reading; false when DOS refuses it.
bool stream_open(InStream& s, const char* path);
void stream_close(InStream& s);
// The next byte (0-255), or kEndOfFile at the end of the file or on a read error
// (which also sets failed).
int stream_getc(InStream& s);
// Reads up to n bytes; returns how many were read (fewer only at the end or on error).
uint16_t stream_read(InStream& s, uint8_t* dst, uint16_t n);
// The file's length: seek to its end, take the position, seek back to its start.
// False when DOS refuses a seek.
bool stream_length(InStream& s, uint32_t* length);

}  // namespace diskseed

// The C library as the reference for our formatter.
#pragma once
#include <string>

// The C library's spelling of one of our formats: 'l' means 32-bit to us, but long
// is 64-bit on the host, so the modifier is dropped and int/unsigned are read.
std::string libc_format_of(const char* fmt);

// A small formatter for the conversions the system's messages use:
// %d %u %x %X %lx %lX %ld %lu %s %c %%, with an optional '0' flag and a width.
// Output is cut to size - 1 characters and always NUL-terminated (size > 0).
#pragma once
#include <stdarg.h>
#include <stdint.h>

// Returns the number of characters stored (without the NUL).
uint16_t format(char* out, uint16_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
uint16_t vformat(char* out, uint16_t size, const char* fmt, va_list args);

// A small formatter for the conversions the system's messages use:
// %d %i %u %x %X %s %c %%, with an optional '0' flag (zero padding of numbers), an
// optional '-' flag (left alignment) and a decimal width. The 'l' length modifier
// is accepted and means 32-bit, as every integer conversion does: all integer
// arguments are 32-bit values (int, unsigned, int32_t, uint32_t) on both targets,
// so "%lX" with a uint32_t is right for the DOS build (long is 32-bit) and the
// host build (long is 64-bit) alike. There is no precision and no 64-bit value.
// A conversion character outside this set is not an error: the whole sequence
// from the '%' on is copied to the output as it stands ("%q" gives "%q"), and a
// null %s argument prints "(null)".
// Output is cut to size - 1 characters and always NUL-terminated (size > 0);
// size 0 writes nothing.
#pragma once
#include <stdarg.h>
#include <stdint.h>

// Returns the number of characters stored (without the NUL).
uint16_t format(char* out, uint16_t size, const char* fmt, ...);
uint16_t vformat(char* out, uint16_t size, const char* fmt, va_list args);

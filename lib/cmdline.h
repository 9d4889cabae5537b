// Splitting a DOS command tail into arguments, as DOS C start-up code does: blanks
// and tabs separate arguments, double quotes group blanks into one argument and are
// removed, 2n backslashes before a quote give n backslashes and a grouping quote,
// 2n+1 give n backslashes and a literal quote; other backslashes stand as they are.
#pragma once
#include <stdint.h>

// Stores the arguments NUL-terminated one after another in storage and their
// addresses in argv (at most max_args of them, then a null entry: argv has room
// for max_args + 1 pointers; further arguments are dropped). Text that does
// not fit in storage is cut. The tail ends at length characters or at a CR or NUL.
// Returns the number of arguments stored.
uint16_t split_arguments(const char* tail, uint16_t length, char* storage, uint16_t storage_size, char** argv,
                         uint16_t max_args);

// An option starts with "/" or "-".
inline bool is_switch(char c) { return c == '/' || c == '-'; }

// The size of the buffer an option's value goes to.
constexpr uint16_t kOptionValueSize = 256;
// True when argument is switch + name (any case) + blanks + "=" + blanks + value;
// the value, at most 255 characters, then goes to destination (256 bytes).
bool option_value(const char* name, const char* argument, char* destination);

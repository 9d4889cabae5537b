// The C library as the reference for our formatter.
#include "tests/support/format_reference.h"

std::string libc_format_of(const char* fmt) {
    std::string out;
    bool in_conversion = false;
    for (const char* p = fmt; *p; ++p) {
        if (in_conversion && *p == 'l') continue;
        out += *p;
        if (*p == '%')
            in_conversion = !in_conversion;  // "%%" leaves the conversion again
        else if (in_conversion && !(*p == '0' || *p == '-' || (*p >= '1' && *p <= '9')))
            in_conversion = false;
    }
    return out;
}

// Reading response files line by line and splitting a line into arguments.
#include "run/response_file.h"

#include "machine/dos.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// The next byte of the file, or -1 at its end. A read that fails counts as the end.
int next_byte(ResponseFile& f) {
    if (f.at_end) return -1;
    if (f.position == f.buffered) {
        f.buffered = file_read(f.handle, far_of(f.read_buffer), kResponseReadSize);
        f.position = 0;
        if (f.buffered == 0) {
            f.at_end = 1;
            return -1;
        }
    }
    char c = char(f.read_buffer[f.position++]);
    if (c == kCtrlZ) {
        f.at_end = 1;
        return -1;
    }
    return uint8_t(c);
}

// Reads at most 1,023 characters up to and including a line feed; false when the
// file has none left.
bool read_line(ResponseFile& f) {
    uint16_t n = 0;
    while (n < kResponseLineSize - 1) {
        int c = next_byte(f);
        if (c < 0) break;
        f.line[n++] = char(c);
        if (c == '\n') break;
    }
    f.line[n] = 0;
    if (n == 0) return false;
    for (char* p = f.line; *p; ++p) {
        if (*p == '\r' || *p == '\n') {
            *p = 0;
            break;
        }
    }
    return true;
}

// Splits in place from p; stops early, keeping the rest, when the table is full.
void split(ResponseFile& f, char* p) {
    f.rest = nullptr;
    int count = 1;
    while (blank(*p)) ++p;
    while (*p) {
        if (count == kResponseArgs + 1) {
            f.rest = p;  // the start of an argument, outside quotes
            break;
        }
        char* w = p;  // the argument is written over the text it came from
        f.argv[count++] = w;
        bool inside = false;
        while (*p) {
            if (*p == '\\' && p[1] == '"') {
                *w++ = '"';
                p += 2;
                inside = !inside;
            } else if (*p == '"') {
                ++p;
                inside = !inside;
            } else if (!inside && blank(*p)) {
                ++p;
                while (blank(*p)) ++p;
                break;
            } else {
                *w++ = *p++;
            }
        }
        *w = 0;  // w never passes p, so this lands on text already taken
    }
    f.argv[count] = nullptr;
    f.argc = count;
}

}  // namespace

void response_file_begin(ResponseFile& file, uint16_t handle) {
    file.handle = handle;
    file.buffered = 0;
    file.position = 0;
    file.at_end = 0;
    file.rest = nullptr;
    file.argc = 0;
    file.argv[0] = nullptr;
}

bool response_line_read(ResponseFile& file) {
    file.argv[0] = nullptr;
    if (file.rest) {
        split(file, file.rest);
        return true;
    }
    if (!read_line(file)) return false;
    split(file, file.line);
    return true;
}

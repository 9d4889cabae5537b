// Command-tail splitting for the start-up code of both programs, and option values.
#include "lib/cmdline.h"

#include "lib/strings.h"

uint16_t split_arguments(const char* tail, uint16_t length, char* storage, uint16_t storage_size, char** argv,
                         uint16_t max_args) {
    uint16_t count = 0;
    uint16_t used = 0;
    uint16_t i = 0;
    auto at_end = [&] { return i >= length || tail[i] == '\r' || tail[i] == 0; };
    argv[0] = nullptr;  // the list ends with a null entry even when nothing fits
    if (storage_size == 0 || max_args == 0) return 0;
    while (count < max_args) {
        while (!at_end() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
        if (at_end() || used + 1 >= storage_size) break;
        char* arg = storage + used;
        auto put = [&](char c) {
            if (used + 1 < storage_size) storage[used++] = c;
        };
        bool quoted = false;
        while (!at_end()) {
            char c = tail[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            if (c == '\\') {
                uint16_t slashes = 0;
                while (!at_end() && tail[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (!at_end() && tail[i] == '"') {
                    for (uint16_t k = 0; k < slashes / 2; ++k) put('\\');
                    if (slashes % 2) {
                        put('"');
                        ++i;
                    }
                } else {
                    for (uint16_t k = 0; k < slashes; ++k) put('\\');
                }
                continue;
            }
            if (c == '"') {
                quoted = !quoted;
                ++i;
                continue;
            }
            put(c);
            ++i;
        }
        storage[used++] = 0;
        argv[count++] = arg;
    }
    argv[count] = nullptr;
    return count;
}

bool option_value(const char* name, const char* argument, char* destination) {
    if (!is_switch(argument[0])) return false;
    const char* p = argument + 1;
    for (; *name; ++name, ++p)
        if (char_upper(*p) != char_upper(*name)) return false;  // the argument's end differs too
    while (*p == ' ') ++p;
    if (*p != '=') return false;
    ++p;
    while (*p == ' ') ++p;
    str_copy(destination, p, kOptionValueSize);
    return true;
}

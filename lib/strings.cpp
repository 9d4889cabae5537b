// Freestanding string and memory helpers.
#include "lib/strings.h"

uint16_t str_len(const char* s) {
    uint16_t n = 0;
    while (s[n]) ++n;
    return n;
}

uint16_t str_copy(char* dst, const char* src, uint16_t size) {
    if (size == 0) return 0;
    uint16_t n = 0;
    while (n + 1 < size && src[n]) {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = 0;
    return n;
}

uint16_t str_append(char* dst, const char* src, uint16_t size) {
    uint16_t n = 0;
    while (n < size && dst[n]) ++n;
    if (n >= size) return n;  // not terminated inside the buffer: leave it alone
    return uint16_t(n + str_copy(dst + n, src, uint16_t(size - n)));
}

int str_compare(const char* a, const char* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return int(uint8_t(*a)) - int(uint8_t(*b));
}

char char_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

int str_icompare(const char* a, const char* b) {
    while (*a && char_upper(*a) == char_upper(*b)) {
        ++a;
        ++b;
    }
    return int(uint8_t(char_upper(*a))) - int(uint8_t(char_upper(*b)));
}

int str_nicompare(const char* a, const char* b, uint16_t n) {
    for (uint16_t i = 0; i < n; ++i) {
        char x = char_upper(a[i]);
        char y = char_upper(b[i]);
        if (x != y) return int(uint8_t(x)) - int(uint8_t(y));
        if (!x) return 0;
    }
    return 0;
}

bool str_istarts_with(const char* s, const char* prefix) {
    return str_nicompare(s, prefix, str_len(prefix)) == 0;
}

void str_upper(char* s) {
    for (; *s; ++s) *s = char_upper(*s);
}

const char* str_find_char(const char* s, char c) {
    for (; *s; ++s)
        if (*s == c) return s;
    return nullptr;
}

const char* str_find_last_char(const char* s, char c) {
    const char* found = nullptr;
    for (; *s; ++s)
        if (*s == c) found = s;
    return found;
}

void mem_copy(void* dst, const void* src, uint16_t n) {
    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    for (uint16_t i = 0; i < n; ++i) d[i] = s[i];
}

void mem_fill(void* dst, uint8_t value, uint16_t n) {
    uint8_t* d = static_cast<uint8_t*>(dst);
    for (uint16_t i = 0; i < n; ++i) d[i] = value;
}

int mem_compare(const void* a, const void* b, uint16_t n) {
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
    for (uint16_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return int(x[i]) - int(y[i]);
    return 0;
}

char* file_base_name(char* name) {
    const char* p = str_find_last_char(name, '\\');
    if (!p) p = str_find_last_char(name, ':');
    return p ? const_cast<char*>(p) + 1 : name;
}

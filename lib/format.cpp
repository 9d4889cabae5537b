// The message formatter of both targets. Freestanding: no C library, and only
// 32-bit unsigned division (the DOS build has no libgcc for 64-bit helpers).
#include "lib/format.h"

namespace {

// Widths beyond this are clamped; the buffer limit ends the padding long before.
constexpr uint16_t kMaxWidth = 0x7FFF;
// Enough for a 32-bit value in decimal (10 digits) or hexadecimal (8 digits).
constexpr uint16_t kDigitsMax = 10;
constexpr char kNullText[] = "(null)";
constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";

// The output buffer: stores while there is room for the character and the NUL.
struct Sink {
    char* out;
    uint16_t size;
    uint16_t used;

    bool full() const { return uint16_t(used + 1) >= size; }
    void put(char c) {
        if (!full()) out[used++] = c;
    }
    void repeat(char c, uint16_t n) {
        for (uint16_t i = 0; i < n && !full(); ++i) out[used++] = c;
    }
    void text(const char* s, uint16_t n) {
        for (uint16_t i = 0; i < n && !full(); ++i) out[used++] = s[i];
    }
};

struct Conversion {
    bool zero_pad = false;
    bool left = false;
    uint16_t width = 0;
};

// Writes body (prefixed by an optional sign) padded to the conversion's width.
void emit_padded(Sink& sink, const Conversion& conv, char sign, const char* body, uint16_t length, bool numeric) {
    uint16_t total = uint16_t(length + (sign ? 1 : 0));
    uint16_t pad = conv.width > total ? uint16_t(conv.width - total) : 0;
    if (conv.left) {
        if (sign) sink.put(sign);
        sink.text(body, length);
        sink.repeat(' ', pad);
    } else if (conv.zero_pad && numeric) {
        // The sign goes before the zeros: "-0042".
        if (sign) sink.put(sign);
        sink.repeat('0', pad);
        sink.text(body, length);
    } else {
        sink.repeat(' ', pad);
        if (sign) sink.put(sign);
        sink.text(body, length);
    }
}

// Digits of value in base 10 or 16, most significant first, into digits; returns
// their count. Base 16 uses shifts, base 10 a 32-bit unsigned divide.
uint16_t to_digits(uint32_t value, bool hex, const char* alphabet, char* digits) {
    char reversed[kDigitsMax];
    uint16_t n = 0;
    do {
        if (hex) {
            reversed[n++] = alphabet[value & 0xFu];
            value >>= 4;
        } else {
            reversed[n++] = alphabet[value % 10u];
            value /= 10u;
        }
    } while (value != 0 && n < kDigitsMax);
    for (uint16_t i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
    return n;
}

void emit_number(Sink& sink, const Conversion& conv, uint32_t magnitude, bool negative, bool hex, bool upper) {
    char digits[kDigitsMax];
    uint16_t n = to_digits(magnitude, hex, upper ? kUpperDigits : kLowerDigits, digits);
    emit_padded(sink, conv, negative ? '-' : 0, digits, n, true);
}

uint16_t text_length(const char* s) {
    uint16_t n = 0;
    while (s[n] && n < 0xFFFFu) ++n;
    return n;
}

}  // namespace

uint16_t vformat(char* out, uint16_t size, const char* fmt, va_list args) {
    if (size == 0 || out == nullptr) return 0;
    Sink sink{out, size, 0};
    const char* p = fmt;
    while (*p && !sink.full()) {
        if (*p != '%') {
            sink.put(*p++);
            continue;
        }
        const char* start = p++;
        Conversion conv;
        for (;; ++p) {
            if (*p == '0')
                conv.zero_pad = true;
            else if (*p == '-')
                conv.left = true;
            else
                break;
        }
        while (*p >= '0' && *p <= '9') {
            uint32_t w = uint32_t(conv.width) * 10u + uint32_t(*p - '0');
            conv.width = w > kMaxWidth ? kMaxWidth : uint16_t(w);
            ++p;
        }
        if (*p == 'l') ++p;  // every integer is 32-bit already
        char conversion = *p;
        if (conversion) ++p;
        switch (conversion) {
        case 'd':
        case 'i': {
            int32_t v = int32_t(va_arg(args, int));
            // Negate in unsigned arithmetic, so INT32_MIN gives 2147483648.
            uint32_t magnitude = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
            emit_number(sink, conv, magnitude, v < 0, false, false);
            break;
        }
        case 'u':
            emit_number(sink, conv, uint32_t(va_arg(args, unsigned)), false, false, false);
            break;
        case 'x':
            emit_number(sink, conv, uint32_t(va_arg(args, unsigned)), false, true, false);
            break;
        case 'X':
            emit_number(sink, conv, uint32_t(va_arg(args, unsigned)), false, true, true);
            break;
        case 's': {
            const char* s = va_arg(args, const char*);
            if (s == nullptr) s = kNullText;
            emit_padded(sink, conv, 0, s, text_length(s), false);
            break;
        }
        case 'c': {
            char c = char(va_arg(args, int));
            emit_padded(sink, conv, 0, &c, 1, false);
            break;
        }
        case '%':
            sink.put('%');
            break;
        default:
            // Not a conversion of ours (or the format ended): copy it as written.
            sink.text(start, uint16_t(p - start));
            break;
        }
    }
    out[sink.used] = 0;
    return sink.used;
}

uint16_t format(char* out, uint16_t size, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    uint16_t n = vformat(out, size, fmt, args);
    va_end(args);
    return n;
}

// The formatter against the C library's snprintf: same text for every conversion,
// flag and width the messages use, the 32-bit extremes, and the buffer limit.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "lib/format.h"
#include "tests/support/format_reference.h"

namespace {

constexpr uint16_t kBuffer = 200;
constexpr char kCanary = '\x5A';

template <typename... Args>
void expect_like_libc(uint16_t size, const char* fmt, Args... args) {
    char ours[kBuffer + 8];
    char ref[kBuffer + 8];
    memset(ours, kCanary, sizeof ours);
    memset(ref, kCanary, sizeof ref);
    uint16_t n = format(ours, size, fmt, args...);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    snprintf(ref, size, libc_format_of(fmt).c_str(), args...);
#pragma GCC diagnostic pop
    SCOPED_TRACE(std::string("format \"") + fmt + "\" size " + std::to_string(size));
    if (size > 0) {
        EXPECT_STREQ(ours, ref);
        EXPECT_EQ(n, strlen(ref));
    } else {
        EXPECT_EQ(n, 0);
    }
    for (size_t i = size; i < sizeof ours; ++i) ASSERT_EQ(ours[i], kCanary) << "byte " << i << " written";
}

template <typename... Args>
void expect_like_libc(const char* fmt, Args... args) {
    expect_like_libc(kBuffer, fmt, args...);
}

TEST(Format, SignedDecimal) {
    expect_like_libc("%d", 0);
    expect_like_libc("%d", 7);
    expect_like_libc("%d", -1);
    expect_like_libc("%i", -60);
    expect_like_libc("%d", INT32_MAX);
    expect_like_libc("%d", INT32_MIN);
    expect_like_libc("%ld", int32_t(INT32_MIN));
    expect_like_libc("%ld", int32_t(-123456789));
    expect_like_libc("%5d", -42);
    expect_like_libc("%05d", -42);
    expect_like_libc("%05d", 42);
    expect_like_libc("%012d", INT32_MIN);
    expect_like_libc("%-6d|", -42);
    expect_like_libc("%2d", -12345);  // width smaller than the value
}

TEST(Format, UnsignedAndHex) {
    expect_like_libc("%u", 0u);
    expect_like_libc("%u", 0xFFFFFFFFu);
    expect_like_libc("%lu", uint32_t(0xFFFFFFFFu));
    expect_like_libc("%u", 0x80000000u);
    expect_like_libc("%x", 0u);
    expect_like_libc("%x", 0xDEADBEEFu);
    expect_like_libc("%X", 0xDEADBEEFu);
    expect_like_libc("%lx", uint32_t(0xFFFFFFFFu));
    expect_like_libc("%lX", uint32_t(0xFFFE2000u));
    expect_like_libc("%08lX", uint32_t(0x2000u));
    expect_like_libc("%04X", 0xBEu);
    expect_like_libc("%04X", 0x12345u);  // width smaller than the value
    expect_like_libc("%2x", 0xABCDEFu);
    expect_like_libc("%8x|", 0x1Fu);
    expect_like_libc("%-8X|", 0x1Fu);
    expect_like_libc("%X", int32_t(-1));  // a negative value read as unsigned
}

TEST(Format, TextCharacterAndPercent) {
    expect_like_libc("%s", "");
    expect_like_libc("%s", "PLAT.BIN");
    expect_like_libc("[%12s]", "PLAT.BIN");
    expect_like_libc("[%-12s]", "PLAT.BIN");
    expect_like_libc("[%3s]", "PLAT.BIN");  // width smaller than the text
    expect_like_libc("%c%c%c", 'A', 'b', '7');
    expect_like_libc("[%3c]", 'Y');
    expect_like_libc("100%%");
    expect_like_libc("%%d %d", 5);
    expect_like_libc("no conversions at all");
    expect_like_libc("");
}

TEST(Format, Messages) {
    expect_like_libc("Write to flash memory failed at %X:%lX", 0u, uint32_t(0xFFFE2000u));
    expect_like_libc("Undefined error number %d", -60);
    expect_like_libc("Block %u of %u at %08lX, %s", 3u, 16u, uint32_t(0xFFF80000u), "verified");
    expect_like_libc("%s: %c%04X (%d%%)", "Status", '#', 0x1F2u, 99);
}

TEST(Format, TruncatesAtTheBufferSize) {
    const char* msg = "Write to flash memory failed at %X:%lX";
    for (uint16_t size : {1, 2, 10, 33, 34, 40, 41, 42})
        expect_like_libc(size, msg, 0u, uint32_t(0xFFFE2000u));
    for (uint16_t size : {1, 3, 5, 6})
        expect_like_libc(size, "%05d", -42);  // cut inside the sign and zero padding
    for (uint16_t size : {1, 4, 12})
        expect_like_libc(size, "%-20s|", "left");
    expect_like_libc(8, "%s", "a text longer than the buffer");
}

TEST(Format, SizeZeroWritesNothing) {
    char buf[4] = {kCanary, kCanary, kCanary, kCanary};
    EXPECT_EQ(format(buf, 0, "%d", 12345), 0);
    EXPECT_EQ(format(buf, 0, "text"), 0);
    for (char c : buf) EXPECT_EQ(c, kCanary);
}

TEST(Format, HugeWidthIsCutByTheBuffer) {
    char buf[16];
    memset(buf, kCanary, sizeof buf);
    EXPECT_EQ(format(buf, 8, "%99999d", 1), 7);
    EXPECT_STREQ(buf, "       ");
    EXPECT_EQ(buf[8], kCanary);
}

// Beyond the C library: what ours does where C leaves it undefined.
TEST(Format, UnknownConversionsAreCopiedAsWritten) {
    struct Case {
        const char* fmt;
        const char* expected;
    } cases[] = {
        {"%q", "%q"},
        {"a%05qb", "a%05qb"},
        {"%ll", "%ll"},  // one 'l' is the modifier, the second is not a conversion
        {"100%", "100%"},
        {"%5", "%5"},
    };
    for (const Case& c : cases) {
        char buf[32];
        uint16_t n = format(buf, sizeof buf, c.fmt);
        EXPECT_STREQ(buf, c.expected) << c.fmt;
        EXPECT_EQ(n, strlen(c.expected)) << c.fmt;
    }
    char buf[32];
    // The argument is not consumed by the unknown conversion.
    format(buf, sizeof buf, "%q %d", 12);
    EXPECT_STREQ(buf, "%q 12");
    format(buf, sizeof buf, "[%s]", static_cast<const char*>(nullptr));
    EXPECT_STREQ(buf, "[(null)]");
}

}  // namespace

// The freestanding string helpers: bounded copies never write past the size they
// are given, and the case-insensitive compares order and match as ASCII.
#include <gtest/gtest.h>
#include <string.h>

#include "lib/strings.h"

namespace {

constexpr char kCanary = '\x5A';
constexpr size_t kArena = 32;

// A buffer whose bytes beyond the size under test must stay untouched.
struct Guarded {
    char bytes[kArena];
    Guarded() { memset(bytes, kCanary, sizeof bytes); }
    void expect_untouched_from(size_t from) const {
        for (size_t i = from; i < kArena; ++i) ASSERT_EQ(bytes[i], kCanary) << "byte " << i << " written";
    }
};

TEST(Strings, CopyIsBoundedAndTerminated) {
    struct Case {
        const char* src;
        uint16_t size;
        const char* expected;
    } cases[] = {
        {"PLAT.BIN", 20, "PLAT.BIN"}, {"PLAT.BIN", 9, "PLAT.BIN"}, {"PLAT.BIN", 8, "PLAT.BI"},
        {"PLAT.BIN", 2, "P"},         {"PLAT.BIN", 1, ""},         {"", 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.src << " size " << c.size);
        Guarded g;
        EXPECT_EQ(str_copy(g.bytes, c.src, c.size), strlen(c.expected));
        EXPECT_STREQ(g.bytes, c.expected);
        g.expect_untouched_from(c.size);
    }
    Guarded g;
    EXPECT_EQ(str_copy(g.bytes, "abc", 0), 0);
    g.expect_untouched_from(0);
}

TEST(Strings, AppendIsBoundedAndTerminated) {
    struct Case {
        const char* start;
        const char* tail;
        uint16_t size;
        const char* expected;
    } cases[] = {
        {"C:\\", "TORVEX.EXE", 20, "C:\\TORVEX.EXE"},
        {"C:\\", "TORVEX.EXE", 14, "C:\\TORVEX.EXE"},
        {"C:\\", "TORVEX.EXE", 8, "C:\\TORV"},
        {"C:\\", "TORVEX.EXE", 4, "C:\\"},  // no room beyond the terminator
        {"", "ab", 2, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "+" << c.tail << " size " << c.size);
        Guarded g;
        strcpy(g.bytes, c.start);
        EXPECT_EQ(str_append(g.bytes, c.tail, c.size), strlen(c.expected));
        EXPECT_STREQ(g.bytes, c.expected);
        g.expect_untouched_from(c.size);
    }
}

TEST(Strings, AppendLeavesAnUnterminatedBufferAlone) {
    Guarded g;
    memset(g.bytes, 'x', 4);  // no NUL within the 4 bytes given
    EXPECT_EQ(str_append(g.bytes, "yz", 4), 4);
    EXPECT_EQ(memcmp(g.bytes, "xxxx", 4), 0);
    g.expect_untouched_from(4);
    EXPECT_EQ(str_append(g.bytes, "yz", 0), 0);
}

int sign(int v) { return (v > 0) - (v < 0); }

TEST(Strings, Compares) {
    struct Case {
        const char* a;
        const char* b;
        int exact;     // sign of str_compare
        int ignoring;  // sign of str_icompare
    } cases[] = {
        {"FLASH", "FLASH", 0, 0},   {"flash", "FLASH", 1, 0},  {"/debug", "/DEBUG", 1, 0},
        {"ABC", "ABD", -1, -1},     {"abc", "ABD", 1, -1},     {"AB", "ABC", -1, -1},
        {"abc", "AB", 1, 1},        {"", "", 0, 0},            {"", "a", -1, -1},
        {"a\x80", "A\x7F", 1, 1},  // bytes above 7Fh are unsigned and have no case
        {"[", "a", -1, 1},  // letters fold to upper case, as DOS names do: '[' sorts after 'A'
        {"_", "A", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.a << "\" vs \"" << c.b << '"');
        EXPECT_EQ(sign(str_compare(c.a, c.b)), c.exact);
        EXPECT_EQ(sign(str_compare(c.b, c.a)), -c.exact);
        EXPECT_EQ(sign(str_icompare(c.a, c.b)), c.ignoring);
        EXPECT_EQ(sign(str_icompare(c.b, c.a)), -c.ignoring);
    }
}

TEST(Strings, PrefixCompares) {
    EXPECT_EQ(str_nicompare("/PLATFORM", "/plat", 5), 0);
    EXPECT_LT(str_nicompare("/PLAT", "/PLATFORM", 9), 0);
    EXPECT_EQ(str_nicompare("abc", "abd", 2), 0);
    EXPECT_NE(str_nicompare("abc", "abd", 3), 0);
    EXPECT_EQ(str_nicompare("x", "y", 0), 0);
    EXPECT_EQ(str_nicompare("ab", "AB", 10), 0);  // both end before n: equal, no read beyond

    EXPECT_TRUE(str_istarts_with("/Debug CS R", "/DEBUG"));
    EXPECT_TRUE(str_istarts_with("/P", ""));
    EXPECT_FALSE(str_istarts_with("/DE", "/DEBUG"));
    EXPECT_FALSE(str_istarts_with("/DEBUX", "/DEBUG"));
}

TEST(Strings, UpperAndSearch) {
    char name[] = "c:\\bios\\plat-1.bin";
    str_upper(name);
    EXPECT_STREQ(name, "C:\\BIOS\\PLAT-1.BIN");
    EXPECT_EQ(char_upper('z'), 'Z');
    EXPECT_EQ(char_upper('{'), '{');
    EXPECT_EQ(char_upper('`'), '`');
    EXPECT_EQ(char_upper('\xE1'), '\xE1');

    const char* path = "C:\\X\\PLAT.BIN";
    EXPECT_EQ(str_find_char(path, '\\'), path + 2);
    EXPECT_EQ(str_find_last_char(path, '\\'), path + 4);
    EXPECT_EQ(str_find_char(path, '/'), nullptr);
    EXPECT_EQ(str_find_last_char(path, '/'), nullptr);
    EXPECT_EQ(str_len(path), 13);
    EXPECT_EQ(str_len(""), 0);
}

TEST(Strings, MemoryHelpersStayInRange) {
    Guarded g;
    mem_fill(g.bytes + 2, 0xA5, 5);
    EXPECT_EQ(g.bytes[1], kCanary);
    for (int i = 2; i < 7; ++i) EXPECT_EQ(uint8_t(g.bytes[i]), 0xA5);
    g.expect_untouched_from(7);

    Guarded d;
    mem_copy(d.bytes, "\x01\x02\x03", 3);
    EXPECT_EQ(memcmp(d.bytes, "\x01\x02\x03", 3), 0);
    d.expect_untouched_from(3);
    mem_copy(d.bytes, "zz", 0);
    EXPECT_EQ(d.bytes[0], 1);

    EXPECT_EQ(mem_compare("\x01\x80", "\x01\x80", 2), 0);
    EXPECT_GT(mem_compare("\x01\x80", "\x01\x7F", 2), 0);  // bytes compare unsigned
    EXPECT_LT(mem_compare("\x00", "\xFF", 1), 0);
    EXPECT_EQ(mem_compare("ab", "ax", 1), 0);
}

}  // namespace

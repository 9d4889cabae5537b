// Command-tail splitting as the DOS start-up code does it: separators, quotes and
// the backslash rules, the end of the tail, and the limits of storage and argv.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "lib/cmdline.h"

namespace {

constexpr char kCanary = '\x5A';
constexpr uint16_t kStorage = 128;
constexpr uint16_t kMaxArgs = 8;
char* const kPoison = reinterpret_cast<char*>(uintptr_t(0x5A5A5A5A));

struct Split {
    uint16_t count;
    std::vector<std::string> args;
};

// Splits tail with the given limits and checks that nothing beyond storage_size
// bytes of storage and max_args + 1 entries of argv was written.
Split split(const std::string& tail, uint16_t storage_size = kStorage, uint16_t max_args = kMaxArgs,
            uint16_t length = 0xFFFF) {
    char storage[kStorage + 16];
    char* argv[kMaxArgs + 4];
    memset(storage, kCanary, sizeof storage);
    for (char*& a : argv) a = kPoison;
    if (length == 0xFFFF) length = uint16_t(tail.size());
    Split out;
    out.count = split_arguments(tail.c_str(), length, storage, storage_size, argv, max_args);
    EXPECT_LE(out.count, max_args);
    for (uint16_t i = 0; i < out.count; ++i) {
        EXPECT_GE(argv[i], storage);
        EXPECT_LT(argv[i], storage + storage_size);
        out.args.push_back(argv[i]);
    }
    EXPECT_EQ(argv[out.count], nullptr) << "argv[count] must be null";
    for (size_t i = out.count + 1; i < sizeof argv / sizeof argv[0]; ++i)
        EXPECT_EQ(argv[i], kPoison) << "argv[" << i << "] written";
    for (size_t i = storage_size; i < sizeof storage; ++i)
        EXPECT_EQ(storage[i], kCanary) << "storage byte " << i << " written";
    return out;
}

using Args = std::vector<std::string>;

TEST(SplitArguments, SeparatorsQuotesAndBackslashes) {
    struct Case {
        const char* tail;
        Args expected;
    } cases[] = {
        {"", {}},
        {" \t  ", {}},
        {"/P plat.bin", {"/P", "plat.bin"}},
        {"  a\tb \t c  ", {"a", "b", "c"}},
        {"\"/DEBUG CS R\" /Y", {"/DEBUG CS R", "/Y"}},
        {"a\"b c\"d", {"ab cd"}},         // quotes group inside a word and are removed
        {"\"\" x", {"", "x"}},            // an empty quoted argument is an argument
        {"\"open to the end", {"open to the end"}},
        {"c:\\x\\plat.bin", {"c:\\x\\plat.bin"}},  // backslashes not before a quote stand
        {"a\\\\b x\\", {"a\\\\b", "x\\"}},
        {"\\\"a", {"\"a"}},               // 1 backslash + quote: a literal quote
        {"\\\\\"a b\"", {"\\a b"}},       // 2 + quote: one backslash, the quote groups
        {"\\\\\\\"a b", {"\\\"a", "b"}},  // 3 + quote: one backslash, a literal quote
        {"\\\\\\\\\"a b\"", {"\\\\a b"}}, // 4 + quote: two backslashes, the quote groups
        {"\"say \\\"hi\\\"\"", {"say \"hi\""}},
        {"a b\rc d", {"a", "b"}},         // CR ends the tail
        {"\"a b\rc\"", {"a b"}},          // even inside quotes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tail [" << c.tail << "]");
        Split s = split(c.tail);
        EXPECT_EQ(s.count, c.expected.size());
        EXPECT_EQ(s.args, c.expected);
    }
}

TEST(SplitArguments, TailEndsAtItsLengthOrNul) {
    EXPECT_EQ(split("abc def", kStorage, kMaxArgs, 5).args, (Args{"abc", "d"}));
    EXPECT_EQ(split("abc def", kStorage, kMaxArgs, 0).args, Args{});
    std::string with_nul("ab\0cd", 5);
    EXPECT_EQ(split(with_nul).args, Args{"ab"});
}

TEST(SplitArguments, TextBeyondStorageIsCut) {
    struct Case {
        const char* tail;
        uint16_t storage_size;
        Args expected;
    } cases[] = {
        {"abcdef gh", 4, {"abc"}},
        {"abcdef gh", 7, {"abcdef"}},
        {"abcdef gh", 8, {"abcdef"}},  // no room for a second argument and its NUL
        {"abcdef gh", 9, {"abcdef", "g"}},
        {"abcdef gh", 10, {"abcdef", "gh"}},
        {"\"a b c d\"", 4, {"a b"}},
        {"x\\\\\\\\\"y", 3, {"x\\"}},   // cut inside a run of backslashes
        {"abc", 1, {}},
        {"abc", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tail [" << c.tail << "] storage " << c.storage_size);
        EXPECT_EQ(split(c.tail, c.storage_size).args, c.expected);
    }
}

TEST(SplitArguments, ArgumentsBeyondMaxAreDropped) {
    EXPECT_EQ(split("a b c d", kStorage, 2).args, (Args{"a", "b"}));
    EXPECT_EQ(split("a b", kStorage, 2).args, (Args{"a", "b"}));
    EXPECT_EQ(split("a b c", kStorage, 1).args, Args{"a"});
    EXPECT_EQ(split("a b c", kStorage, 0).args, Args{});
}

}  // namespace

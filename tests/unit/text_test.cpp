/*
 * Unit tests for the text helpers in console/text.h: bounded copy and append, character search,
 * operator detection, heap-growing concatenation, trailing trim and list freeing. Most tests feed
 * boundary inputs such as zero or negative counts, empty strings and null pointers, and check both
 * the returned pointer and the buffer contents. The out-of-heap test runs in a child process
 * through EXPECT_EXIT, where it lowers RLIMIT_DATA so a large growth fails, and reports its
 * outcome only through the exit code. The sanitizer macro set at the top makes that test skip
 * under AddressSanitizer.
 */
#include "console/text.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with __SANITIZE_ADDRESS__ while clang reports it through
// __has_feature, so both paths define the same macro.
#define TARNWICK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_ASAN 1
#endif
#endif

TEST(CopyText, CopiesAtMostCountCharactersAndATerminator) {
    struct Case {
        const char* source;
        // A signed count lets the table check that a negative count, such as -5, yields an empty
        // string.
        int count;
        const char* expected;
    } cases[] = {
        {"Unknown", 3, "Unk"},       {"Unknown", 0, ""}, {"Unknown", -5, ""},
        {"Unknown", 256, "Unknown"}, {"", 4, ""},
    };
    for (const Case& c : cases) {
        char buffer[16];
        // Pre-filling with 'x' means any byte CopyText leaves unwritten, the terminator included,
        // shows up in the comparison.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(CopyText(buffer, c.source, c.count), buffer);
        EXPECT_STREQ(buffer, c.expected) << c.source << " " << c.count;
    }
}

TEST(CopyText, NullArgumentsWriteNothing) {
    char buffer[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(CopyText(buffer, nullptr, 3), buffer);
    EXPECT_EQ(std::string(buffer, 4), "abcd"); // not even a terminator
    EXPECT_EQ(CopyText(nullptr, "abc", 3), nullptr);
}

TEST(CharPosition, FindsTheFirstOccurrenceCountingFromOne) {
    EXPECT_EQ(CharPosition("abc", 'a'), 1);
    EXPECT_EQ(CharPosition("abca", 'a'), 1);
    EXPECT_EQ(CharPosition("abc", 'c'), 3);
    EXPECT_EQ(CharPosition("abc", 'x'), 0);
    EXPECT_EQ(CharPosition("abc", '\0'), 0);
    EXPECT_EQ(CharPosition("", 'a'), 0);
    EXPECT_EQ(CharPosition(nullptr, 'a'), 0);
    // A byte with the high bit set must be found like any other; here it is the second character,
    // so the result is 2.
    EXPECT_EQ(CharPosition("a\xD9", '\xD9'), 2);
}

TEST(AppendText, AppendsAtMostCountCharacters) {
    char buffer[16] = "ab";
    AppendText(buffer, "xyz", 2);
    EXPECT_STREQ(buffer, "abxy");
    AppendText(buffer, "xyz", 0);
    EXPECT_STREQ(buffer, "abxy");
    AppendText(buffer, nullptr, 2);
    EXPECT_STREQ(buffer, "abxy");
    AppendText(nullptr, "xyz", 2); // must not crash
}

TEST(StartsWithOperator, LooksAtTheFirstCharacterOnly) {
    for (const char* text : {"&&", "=", "|x", "?", "~", "^"})
        EXPECT_EQ(StartsWithOperator(text), 1) << text;
    // A leading space is not skipped, so " +" does not count as starting with an operator.
    for (const char* text : {"a+b", "", " +", "#", "$"})
        EXPECT_EQ(StartsWithOperator(text), 0) << text;
    EXPECT_EQ(StartsWithOperator(nullptr), 0);
}

TEST(GrowText, GathersExactlyFittedTextUpToEachFirstNul) {
    char* text = nullptr;
    EXPECT_STREQ(GrowText(&text, "abc", 2), "ab");
    EXPECT_STREQ(GrowText(&text, "xyz", 0), "abxyz");
    // The literal holds an embedded NUL, so only "12" is appended; a count of 0 takes the text up
    // to its first NUL, and a count of 10 on "q" still appends just "q".
    EXPECT_STREQ(GrowText(&text,
                          "12\0"
                          "34",
                          0),
                 "abxyz12");
    EXPECT_STREQ(GrowText(&text, "q", 10), "abxyz12q");
    char* before = text;
    // A null source leaves the text untouched and returns the current pointer.
    EXPECT_EQ(GrowText(&text, nullptr, 0), before);
    EXPECT_STREQ(text, "abxyz12q");
    std::free(text);
}

namespace {

// The process's data segment and private mappings, in bytes, as the kernel counts them against
// RLIMIT_DATA.
rlim_t DataInUse() {
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    unsigned long kilobytes = 0;
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr)
        std::sscanf(line, "VmData: %lu kB", &kilobytes);
    if (status != nullptr)
        std::fclose(status);
    return static_cast<rlim_t>(kilobytes) * 1024;
}

// Grows a small text by a 16 MiB one while the data limit leaves room for far less, then once
// more with the limit lifted. Exits 0 when the failed call lost the text and the next call
// started a new one.
void GrowPastTheDataLimit(const std::string& big) {
    char* text = nullptr;
    GrowText(&text, "abc", 0);
    rlimit before;
    getrlimit(RLIMIT_DATA, &before);
    rlimit tight = before;
    // The limit is current use plus 1 MiB, so small allocations still fit but the 16 MiB growth
    // cannot.
    tight.rlim_cur = DataInUse() + (1 << 20);
    setrlimit(RLIMIT_DATA, &tight);
    char* result = GrowText(&text, big.c_str(), 0);
    // Failure must both return null and clear the caller's pointer.
    bool lost = result == nullptr && text == nullptr;
    setrlimit(RLIMIT_DATA, &before);
    bool fresh = GrowText(&text, "xy", 0) != nullptr && std::strcmp(text, "xy") == 0;
    // _Exit ends the child at once, and its code is the only result EXPECT_EXIT reads.
    std::_Exit(lost && fresh ? 0 : 1);
}

} // namespace

TEST(GrowText, OutOfHeapLosesTheTextAndTheNextCallStartsANewOne) {
#if defined(TARNWICK_ASAN)
    GTEST_SKIP() << "the sanitizer's allocator ends the process when the heap is exhausted";
#endif
    // 16 << 20 is 16777216 bytes, sixteen times the 1 MiB of headroom.
    const std::string big(16 << 20, 'b');
    EXPECT_EXIT(GrowPastTheDataLimit(big), testing::ExitedWithCode(0), "");
}

TEST(GrowText, EmptyTextOnANullPointerCreatesAnEmptyHeapText) {
    char* text = nullptr;
    // A null source on a null text allocates nothing, whereas an empty string allocates an empty
    // heap text.
    EXPECT_EQ(GrowText(&text, nullptr, 0), nullptr);
    EXPECT_EQ(text, nullptr);
    ASSERT_NE(GrowText(&text, "", 0), nullptr);
    EXPECT_STREQ(text, "");
    std::free(text);
}

TEST(TrimTrailing, CutsTrailingCharactersOfTheSet) {
    struct Case {
        const char* text;
        const char* set;
        const char* expected;
    } cases[] = {
        {"Access is denied.\r\n", "\r\n.", "Access is denied"},
        {". . .", "\r\n.", ". . "},
        {".\r\n.", "\r\n.", ""},
        {"abc", "\r\n.", "abc"},
        {"abc.", "", "abc."},
        {"", "\r\n.", ""},
    };
    for (const Case& c : cases) {
        char buffer[32];
        std::strcpy(buffer, c.text);
        EXPECT_EQ(TrimTrailing(buffer, c.set), buffer);
        EXPECT_STREQ(buffer, c.expected) << c.text;
    }
    char keep[] = "abc.";
    EXPECT_STREQ(TrimTrailing(keep, nullptr), "abc.");
    EXPECT_EQ(TrimTrailing(nullptr, "."), nullptr);
}

TEST(FreeTextList, ReleasesTheElementsAndTheArray) {
    char** list = static_cast<char**>(std::calloc(3, sizeof(char*)));
    list[0] = static_cast<char*>(std::malloc(4));
    list[2] = static_cast<char*>(std::malloc(4)); // list[1] stays null
    FreeTextList(&list, 3);
    EXPECT_EQ(list, nullptr);

    char** empty = static_cast<char**>(std::calloc(1, sizeof(char*)));
    // Even with a count of 0 the array itself is freed and the pointer cleared.
    FreeTextList(&empty, 0);
    EXPECT_EQ(empty, nullptr);

    char** none = nullptr;
    FreeTextList(&none, 5);
    EXPECT_EQ(none, nullptr);
}

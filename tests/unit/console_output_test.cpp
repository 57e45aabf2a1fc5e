/*
 * Tests the console writing layer against the fake platform. SafeWriteFile sends text to the
 * output handle in bounded pieces, ConsolePrintf formats into a bounded buffer and writes past the
 * C stream, and ReportLastError shows the last error either as a console line or in a message box.
 * Each test resets the fake first, and most open the console so that writes reach a fetched
 * handle. The fake records calls, write sizes, output, looked-up errors and message boxes, and the
 * expectations compare against those records.
 */
#include "console/console_output.h"

#include "console/console_state.h"
#include "fake_platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Resets the fake and opens the console so that a handle is fetched before any write; without the
// open, writes go to a null handle, as the failure test shows.
void OpenFakeConsole() {
    ResetFake();
    SetFakeWindow(200, 1000); // room for long writes on the fake screen
    ConsoleOpen();
}

} // namespace

TEST(SafeWriteFile, WritesLongTextsInPiecesOfAtMost52224Bytes) {
    struct Case {
        size_t length;
        std::vector<DWORD> pieces;
    } cases[] = {
        {52224, {52224}},
        {52225, {52224, 1}},
        {2 * 52224, {52224, 52224}},
        {2 * 52224 + 1, {52224, 52224, 1}},
        {0, {0}},
    };
    // For 52225 bytes, one full piece of 52224 goes out and then a piece of 1; an empty text still
    // makes one write of size 0.
    for (const Case& c : cases) {
        OpenFakeConsole();
        std::string text;
        // Cycling letters make any misplaced or repeated piece show up in the joined output.
        for (size_t i = 0; i < c.length; ++i)
            text += static_cast<char>('a' + i % 26);
        EXPECT_EQ(SafeWriteFile(text.c_str()), 1);
        EXPECT_EQ(fake.writeSizes, c.pieces) << c.length;
        EXPECT_EQ(fake.output, text);
        EXPECT_TRUE(fake.messageBoxes.empty());
    }
}

TEST(SafeWriteFile, NullTextWritesAndReportsNothing) {
    OpenFakeConsole();
    EXPECT_EQ(SafeWriteFile(nullptr), 0);
    ConsolePrintf(nullptr);
    // Opening may record "alloc"; a null text or format must add no call of its own.
    EXPECT_TRUE(fake.calls.empty() || fake.calls == std::vector<std::string>{"alloc"});
    EXPECT_TRUE(fake.messageBoxes.empty());
}

TEST(SafeWriteFile, AFailedWriteIsReportedInAMessageBoxAndStopsTheText) {
    ResetFake(); // no handle fetched yet: the write goes to a null handle
    EXPECT_EQ(SafeWriteFile("abc"), 0);
    EXPECT_EQ(fake.messageBoxes,
              std::vector<std::string>{"SafeWriteFile:GetLastError:6|The handle is invalid.\r\n"});

    OpenFakeConsole();
    fake.writeFails = true;
    fake.writeError = 5;
    std::string text(3 * 52224, 'x');
    EXPECT_EQ(SafeWriteFile(text.c_str()), 0);
    // With three full pieces to write, a failure on the first ends the text, so the last recorded
    // call is that first write.
    EXPECT_EQ(fake.calls.back(), "write 52224"); // no piece after the failed one
    EXPECT_EQ(fake.messageBoxes.size(), 1u);
    EXPECT_EQ(fake.messageBoxes[0].substr(0, 29), "SafeWriteFile:GetLastError:5|");
}

TEST(ConsolePrintf, CutsFormattedOutputTo10204Characters) {
    OpenFakeConsole();
    std::string longText(20000, 'z');
    ConsolePrintf("%s", longText.c_str());
    // 20000 formatted characters come out as a single write of 10204.
    EXPECT_EQ(fake.writeSizes, std::vector<DWORD>{10204});
    EXPECT_EQ(fake.output, std::string(10204, 'z'));
}

TEST(ConsolePrintf, WritesPastTheStreamWithoutTranslation) {
    OpenFakeConsole();
    ConsolePrintf("%d%%\r\n", 50);
    EXPECT_EQ(fake.output, "50%\r\n");
    EXPECT_EQ(fake.writeSizes, std::vector<DWORD>{5});
}

TEST(ReportLastError, ConsoleLineShowsTheSignedNumberAndTheTrimmedText) {
    struct Case {
        DWORD error;
        const char* text;
        std::string expected;
    } cases[] = {
        {5, "Access is denied.\r\n", "GetLastError(5) [Access is denied]\r\n"},
        {2147483648u, "Odd.", "GetLastError(-2147483648) [Odd]\r\n"},
        {4294967295u, "", "GetLastError(-1) []\r\n"},
    };
    // The console line prints the number as signed: 2147483648 shows as -2147483648 and 4294967295
    // as -1, and the trailing period and line break are trimmed from the text.
    for (const Case& c : cases) {
        ResetFake();
        fake.lastError = c.error;
        fake.errorText = c.text;
        ReportLastError("ignored", 0);
        EXPECT_EQ(fake.output, c.expected);
        EXPECT_TRUE(fake.messageBoxes.empty());
    }
}

TEST(ReportLastError, CaptionShowsTheUnsignedNumberAndIsCutAt256) {
    ResetFake();
    fake.lastError = 2147483648u;
    ReportLastError("Op", 1);
    EXPECT_EQ(fake.messageBoxes,
              std::vector<std::string>{"Op:GetLastError:2147483648|The handle is invalid.\r\n"});

    ResetFake();
    std::string where(300, 'w');
    // A 300-character place name is cut to 256 in the caption, and the message box path writes
    // nothing to the console.
    ReportLastError(where.c_str(), 1);
    ASSERT_EQ(fake.messageBoxes.size(), 1u);
    EXPECT_EQ(fake.messageBoxes[0], std::string(256, 'w') + "|The handle is invalid.\r\n");
    EXPECT_TRUE(fake.output.empty());
}

// Looking up the text leaves an error of its own behind (kErrorAfterLookup), so the number must
// be read before the lookup, and only once.
TEST(ReportLastError, ReadsTheLastErrorBeforeLookingUpItsText) {
    for (std::int16_t messageBox : {0, 1}) {
        SCOPED_TRACE(messageBox);
        ResetFake();
        fake.lastError = 5;
        fake.errorText = "Access is denied.";
        ReportLastError("Op", messageBox);
        // Both paths must look up the text exactly once, and for the number 5 read before the
        // lookup.
        EXPECT_EQ(fake.lookedUp, std::vector<DWORD>{5});
        if (messageBox)
            EXPECT_EQ(fake.messageBoxes,
                      std::vector<std::string>{"Op:GetLastError:5|Access is denied."});
        else
            EXPECT_EQ(fake.output, "GetLastError(5) [Access is denied]\r\n");
    }
}

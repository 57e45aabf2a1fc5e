/*
 * Checks the help table and ShowHelp. The first test matches entries 1 to 40 against a numbered
 * copy, then checks the title, the line after the body, the empty entry and a 75-character width.
 * ShowHelp ends the process, so the other two tests run it in a death-test child and match its
 * exit code and standard error: either a report printed at exit or the single error line.
 */
#include "probe/banner_help.h"

#include "fake_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace {

// Entries 1 to 40 of the help: the number, a bar, then the entry exactly.
const char kHelpBody[] = R"(01|
02| Pings a socket to probe for a successful response. Sends no data
03| Connects using TCP on the specified port then drops the connection
04| Written to test for remote service response and firewall blocks
05|
06| * USE WITH CARE *
07|
08| Syntax:  tarnwick.exe hostname|ip-address port [/switches]
09|
10| Command Line Switches
11| ---------------------
12| /E        Echo any connect message received from remote host
13|           such as a welcome message from a mail-server
14| /CRLF     Append a CRLF to output
15| /Q        Quiet mode
16| /NB       No banner
17|
18| Errorlevel Returns
19| ------------------
20|   0       Successfully connected to the remote host on the given port
21|   1       Failed to connect to the remote host (timed out/no response)
22|   2       Syntax error
23|   3       Too many command line arguments
24|   4       Socket error
25|   5       WSAStartup error
26|   6       Getaddrinfo error
27|   7       Disconnect error (error while disconnecting from remote host)
28| 255       Unknown/unhandled error
29|
30| Batch File Use
31| --------------
32| FOR /F "tokens=*" %%i in ('tarnwick localhost 80') DO SET RESPONSE=%%i
33| ECHO Tarnwick response: %RESPONSE%
34|
35| Tested On
36| ---------
37| Windows NT 4.0, Windows 2000 Pro, Windows XP 32/64, Windows 7, Server 2008
38| Server 2012R2, ReactOS
39| Windows XP Mode VM, QEMU, VirtualBox, HyperV
40|
)";

// A text shorter than start compares unequal as a whole, so no size check is needed here.
bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// The size check comes first, since text.size() - end.size() would wrap around for a short text.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

// For the copy line "02| Pings...", stoi of "02" gives 2 and substr(3) keeps " Pings...", its
// leading blank belonging to the entry; forty lines leave entry at 41.
TEST(HelpText, HoldsTheFortyThreeEntries) {
    std::istringstream body(kHelpBody);
    std::string numbered;
    int entry = 1;
    while (std::getline(body, numbered)) {
        SCOPED_TRACE(numbered);
        // ASSERT stops at a misnumbered line, so one gap does not misreport every entry after it.
        ASSERT_EQ(std::stoi(numbered.substr(0, 2)), entry);
        EXPECT_EQ(std::string(HelpText[entry]), numbered.substr(3));
        ++entry;
    }
    EXPECT_EQ(entry, 41);

    const std::string title = HelpText[0];
    EXPECT_TRUE(StartsWith(title, "        Tarnwick ")) << title;
    EXPECT_NE(title.find(" - v1.01 "), std::string::npos) << title;
    EXPECT_TRUE(EndsWith(title, " - 14th April 2018")) << title;
    EXPECT_TRUE(StartsWith(HelpText[41], " Website: ")) << HelpText[41];
    EXPECT_GT(std::strlen(HelpText[41]), std::strlen(" Website: "));
    EXPECT_STREQ(HelpText[42], "");
    for (const char* text : HelpText) {
        ASSERT_NE(text, nullptr);
        EXPECT_LE(std::strlen(text), 75u) << text;
    }
}

namespace {

// Runs in the child that ShowHelp ends: what the help did, for the parent to match.
void ReportAtExit() {
    // Gives the newest call starting with prefix as a reverse iterator, or rend if there is none.
    // A smaller reverse iterator is newer, so when no key was read, rend stands for the key call
    // and any title call counts as after it, which the no-keyboard case relies on.
    auto call = [](const char* prefix) {
        return std::find_if(fake.calls.rbegin(), fake.calls.rend(),
                            [prefix](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    };
    // Searching from the end: the title call must be newer than the last key read.
    bool titleAfterKeys = call("title") < call("key ");
    // Each search resumes one byte past the last hit, so every prompt is counted once.
    size_t prompts = 0;
    for (size_t at = fake.output.find("-- More"); at != std::string::npos;
         at = fake.output.find("-- More", at + 1))
        ++prompts;
    std::fprintf(stderr, "title=%s after-keys=%d prompts=%zu bar=%d website=%d starved=%d\n",
                 fake.title.c_str(), titleAfterKeys, prompts, FakeAttribute(0, 0),
                 fake.output.find(HelpText[41]) != std::string::npos, fake.starved);
}

} // namespace

TEST(ShowHelp, PagesTheHelpResetsTheTitleAndExitsWithZero) {
    // The fast style runs the statement in a forked child directly, so the child sees the fake as
    // ResetFake and the case left it.
    testing::FLAGS_gtest_death_test_style = "fast";
    struct Case {
        const char* name;
        int first;
        int paged;
        bool keyboard;
        const char* report;
    } cases[] = {
        {"paged, Esc at the first prompt", 31, 1, true,
         "title=Unknown after-keys=1 prompts=1 bar=31 website=1 starved=0"},
        {"not paged", 16, 0, true,
         "title=Unknown after-keys=1 prompts=0 bar=31 website=1 starved=0"},
        {"only the low 16 bits of the paging flag count", 31, 0x10000, true,
         "title=Unknown after-keys=1 prompts=0 bar=31 website=1 starved=0"},
        {"no keyboard", 112, 1, false,
         "title=Unknown after-keys=1 prompts=0 bar=127 website=1 starved=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetFake();
        SetFakeWindow(80, 50); // the whole help fits: nothing scrolls the bar away
        fake.keyboard = c.keyboard;
        // One Esc: in the paged case it answers the first prompt, so exactly one prompt is
        // written.
        fake.keyPresses = {{27}};
        EXPECT_EXIT(
            {
                std::atexit(ReportAtExit);
                ShowHelp("tarnwick", c.first, 7, 0, c.paged);
            },
            testing::ExitedWithCode(0), c.report);
    }
}

// The help is the run's output: when it cannot be written the run fails with 8 and one line on
// standard error, and a reader that has gone leaves the 0 it earned.
TEST(ShowHelp, OutputThatCannotBeWrittenEndsWithEight) {
    testing::FLAGS_gtest_death_test_style = "fast";
    struct Case {
        int error;
        int code;
        const char* standardError;
    } cases[] = {
        {ENOSPC, 8,
         "^tarnwick: cannot write the help to standard output: No space left on device\n$"},
        {EPIPE, 0, "^$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        ResetFake();
        fake.keyboard = false;
        // The fake's StdoutReaderGone counts EPIPE as a reader that has gone, so that case expects
        // 0 and an empty standard error, while ENOSPC expects 8 and its strerror text.
        fake.streamError = c.error;
        EXPECT_EXIT(ShowHelp("tarnwick", 31, 7, 0, 1), testing::ExitedWithCode(c.code),
                    c.standardError);
    }
}

#include "console/key_prompt.h"

#include "console/console_state.h"
#include "fake_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

TEST(PromptKey, DiscardsTypedAheadKeysAndAPendingSecondCode) {
    ResetFake();
    fake.typedAhead = {13, 'x', 81}; // Enter, a letter, a second code left by an earlier read
    fake.keyPresses = {{224, 73}};   // PgUp pressed while waiting
    EXPECT_EQ(PromptKey("go", 0), 224);
    EXPECT_EQ(_getch(), 73); // the second code stays for the caller
    EXPECT_FALSE(fake.starved);
    EXPECT_EQ(fake.output, "go");
}

TEST(PromptKey, KeypadKeyReturnsZeroAndLeavesItsSecondCode) {
    ResetFake();
    fake.keyPresses = {{0, 81}};
    EXPECT_EQ(PromptKey(nullptr, 0), 0);
    EXPECT_EQ(fake.typedAhead, std::deque<int>{81});
}

TEST(PromptKey, PollsEvery50MillisecondsUntilAKeyArrives) {
    ResetFake();
    fake.keyPresses = {{}, {}, {27}}; // two empty waits, then Esc
    EXPECT_EQ(PromptKey("", 0), 27);
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "sleep 50"), 3);
    EXPECT_TRUE(fake.output.empty()); // an empty prompt prints nothing
}

// A key pressed while the prompt is shown ends the wait at once: the first key test comes before
// any pause.
TEST(PromptKey, TestsForAKeyBeforeTheFirstPause) {
    for (bool opened : {false, true}) {
        SCOPED_TRACE(opened);
        ResetFake();
        if (opened)
            ConsoleOpen();
        fake.atDraw = [](const std::string& text) {
            if (text.find("go") != std::string::npos)
                fake.typedAhead.push_back('y');
        };
        EXPECT_EQ(PromptKey("go", 0), 'y');
        EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "sleep 50"), 0);
        EXPECT_FALSE(fake.starved);
    }
}

TEST(PromptKey, LineBreakFollowsTheKeyPressOnThePathThatOpenedSelects) {
    struct Case {
        bool opened;
        std::int16_t lineBreak;
        std::string output;
        std::vector<DWORD> directWrites;
    } cases[] = {
        {false, 1, "100% sure?\r\n", {}}, // "\n" through the text-mode stream
        {false, 0, "100% sure?", {}},
        {true, 1, "100% sure?\r\n", {10, 2}}, // straight to the console
        {true, 0, "100% sure?", {10}},
    };
    for (const Case& c : cases) {
        ResetFake();
        if (c.opened)
            ConsoleOpen();
        fake.keyPresses = {{'q'}};
        EXPECT_EQ(PromptKey("100% sure?", c.lineBreak), 'q');
        EXPECT_EQ(fake.output, c.output);
        EXPECT_EQ(fake.writeSizes, c.directWrites);
    }
}

TEST(PromptKey, ReadsTheKeyAfterTheLineBreak) {
    ResetFake();
    fake.keyPresses = {{'k'}};
    PromptKeyLine(nullptr);
    auto lineBreak = std::find(fake.calls.begin(), fake.calls.end(), "stream \r\n");
    ASSERT_NE(lineBreak, fake.calls.end());
    auto key = std::find(fake.calls.begin(), fake.calls.end(), "key 107");
    ASSERT_NE(key, fake.calls.end());
    EXPECT_LT(lineBreak, key);
    EXPECT_EQ(fake.output, "\r\n");
}

TEST(PromptKey, WithoutAKeyboardReturnsAtOnce) {
    ResetFake();
    fake.keyboard = false;
    EXPECT_EQ(PromptKeyLine("-- More --"), -1);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_FALSE(fake.starved);
}

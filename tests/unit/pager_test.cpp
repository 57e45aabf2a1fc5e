#include "console/pager.h"

#include "console/console_state.h"
#include "console/highlighter.h"
#include "fake_platform.h"
#include "probe/banner_help.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

const std::string kPrompt = "-- More (PgUp, PgDn, Home, End, Esc quits) --";
const std::string kMarker = "-- End - ESC to Close --";

const std::vector<int> kEsc = {kKeyEsc};
const std::vector<int> kSpace = {' '};
const std::vector<int> kHome = {kKeyCursorPrefix, kKeyHome};
const std::vector<int> kUp = {kKeyCursorPrefix, kKeyUp};
const std::vector<int> kPageUp = {kKeyCursorPrefix, kKeyPageUp};
const std::vector<int> kEnd = {kKeyCursorPrefix, kKeyEnd};
const std::vector<int> kDown = {kKeyCursorPrefix, kKeyDown};
const std::vector<int> kPageDown = {kKeyCursorPrefix, kKeyPageDown};

// The screen as it stood while the pager waited for a key.
struct Screen {
    std::vector<std::string> rows; // trailing empty rows dropped
    std::vector<FakeCell> cells;
    int columns;

    WORD Attribute(int column, int row) const {
        return cells[static_cast<size_t>(row * columns + column)].attribute;
    }
};

Screen CaptureScreen() {
    Screen screen = {{}, fake.cells, fake.size.X};
    for (int row = 0; row < fake.size.Y; ++row)
        screen.rows.push_back(FakeRow(row));
    while (!screen.rows.empty() && screen.rows.back().empty())
        screen.rows.pop_back();
    return screen;
}

std::vector<std::string> Rows(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> rows;
    for (const auto& part : parts)
        rows.insert(rows.end(), part.begin(), part.end());
    return rows;
}

std::vector<std::string> Numbered(int first, int last) {
    std::vector<std::string> rows;
    for (int i = first; i <= last; ++i)
        rows.push_back("line " + std::to_string(i));
    return rows;
}

std::vector<std::string> Help(int first, int last) {
    return std::vector<std::string>(HelpText + first, HelpText + last + 1);
}

// What a listing showed, in order: its lines, prompts and end markers, from the output bytes.
std::vector<std::string> Events() {
    std::vector<std::string> events;
    const std::string& out = fake.output;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out.compare(i, kPrompt.size(), kPrompt) == 0) {
            events.push_back("prompt");
        } else if (out.compare(i, kMarker.size(), kMarker) == 0) {
            events.push_back("end");
        } else if (out.compare(i, 5, "line ") == 0) {
            size_t digits = out.find_first_not_of("0123456789", i + 5);
            events.push_back(out.substr(i, digits - i));
        }
    }
    return events;
}

// The rows of each screen a walk waited at, in order.
using Screens = std::vector<std::vector<std::string>>;
const int kHelp = 0; // Walk's lineCount for the help

class Pager : public testing::Test {
  protected:
    // A fresh console of the given height, with scripted key presses.
    void Start(int rows, std::deque<std::vector<int>> keys, int columns = 80) {
        ResetFake();
        SetFakeWindow(columns, rows);
        fake.keyPresses = std::move(keys);
        fake.atWait = [this] { waits.push_back(CaptureScreen()); };
        waits.clear();
    }

    void UseLines(int count) {
        texts = Numbered(0, count - 1);
        lines.clear();
        for (const std::string& text : texts)
            lines.push_back(text.c_str());
    }

    std::int32_t PageLines(std::int16_t paged = 1) {
        return PageText(lines.data(), static_cast<std::int32_t>(lines.size()), 31, 7, 0, 0, paged,
                        0, nullptr, 0);
    }

    std::int32_t PageHelp() {
        return PageText(HelpText, kHelpLineCount, 31, 7, 0, 0, 1, 1, nullptr, 0);
    }

    // Pages lineCount numbered lines (kHelp: the help) in a window of rows, answering its waits
    // with keys; setup runs between the fresh console and the pager. The pager must end by Esc
    // without waiting for a key that was not scripted. Returns the screens it waited at.
    Screens Walk(
        int rows, std::deque<std::vector<int>> keys, int lineCount = kHelp,
        const std::function<void()>& setup = [] {}) {
        Start(rows, std::move(keys));
        setup();
        if (lineCount == kHelp) {
            EXPECT_EQ(PageHelp(), 27);
        } else {
            UseLines(lineCount);
            EXPECT_EQ(PageLines(), 27);
        }
        EXPECT_FALSE(fake.starved);
        Screens screens;
        for (const Screen& screen : waits)
            screens.push_back(screen.rows);
        return screens;
    }

    std::vector<Screen> waits;
    std::vector<std::string> texts;
    std::vector<const char*> lines;
};

const std::vector<std::string> kHelpFirstPage = Rows({Help(0, 22), {kPrompt}});
const std::vector<std::string> kHelpSecondPage = Rows({Help(23, 42), {kMarker}});

} // namespace

TEST_F(Pager, HelpOn25RowsPagesByTwentyThreeWithHeaderPromptAndEndMarker) {
    ASSERT_EQ(Walk(25, {kPageDown, kEsc}), (Screens{kHelpFirstPage, kHelpSecondPage}));

    const Screen& first = waits[0];
    EXPECT_EQ(first.rows[23], kPrompt); // row 24 of 25
    EXPECT_EQ(first.Attribute(0, 0), 31);
    EXPECT_EQ(first.Attribute(78, 0), 31); // a bar of 79 columns
    EXPECT_EQ(first.Attribute(79, 0), 7);
    EXPECT_EQ(first.Attribute(1, 1), 7);
    EXPECT_EQ(first.Attribute(0, 23), 7);

    const Screen& second = waits[1];
    EXPECT_EQ(second.rows[20], kMarker);
    EXPECT_EQ(second.Attribute(0, 20), 112);
    EXPECT_EQ(second.Attribute(23, 20), 112);
    EXPECT_EQ(second.Attribute(24, 20), 7);

    // Esc blanks the marker row.
    EXPECT_EQ(FakeRow(20), "");
    EXPECT_EQ(FakeRow(18), HelpText[41]);
    EXPECT_EQ(fake.attribute, 7);
}

TEST_F(Pager, KeysAtTheFirstHelpPrompt) {
    const std::vector<std::string> continuedBelow = Rows({Help(19, 42), {kMarker}});
    struct Case {
        const char* name;
        std::vector<int> key;
        std::vector<std::string> next; // the screen at the next wait
    } cases[] = {
        {"PgDn", kPageDown, kHelpSecondPage},
        {"Down", kDown, kHelpSecondPage},
        {"End", kEnd, kHelpSecondPage},
        {"PgUp", kPageUp, kHelpFirstPage},
        {"Up", kUp, kHelpFirstPage},
        {"Home", kHome, kHelpFirstPage},
        {"Space: on below the erased prompt, the window scrolls", kSpace, continuedBelow},
        {"another extended key (Right)", {kKeyCursorPrefix, kKeyRight}, continuedBelow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Walk(25, {c.key, kEsc}), (Screens{kHelpFirstPage, c.next}));
    }
}

TEST_F(Pager, EscAtThePromptBlanksThePromptRow) {
    EXPECT_EQ(Walk(25, {kEsc}), Screens{kHelpFirstPage});
    EXPECT_EQ(CaptureScreen().rows, Help(0, 22));
    EXPECT_EQ(fake.cursor.Y, 23);
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "fill ' ' 2000 at 0,0"), 1);
}

// In a window of any width, nothing of the prompt or the end marker is left: a prompt wider than
// the window wraps and every row it took is blanked, edge included; a window wider than 255
// columns is blanked to its real width. 40 lines on 25 rows: the first prompt follows line 22.
TEST_F(Pager, PromptAndMarkerLeaveNothingInWindowsOfAnyWidth) {
    const int promptRows[][2] = {{1, 45},  {10, 5},  {44, 2},  {45, 1},  {46, 1},
                                 {255, 1}, {256, 1}, {257, 1}, {300, 1}, {1000, 1}};
    for (const auto& width : promptRows) {
        int columns = width[0];
        SCOPED_TRACE(columns);
        // Esc at the first prompt: the window scrolled by what the prompt and its line break
        // took below the last row, and the cursor stands on the last column of the row where the
        // prompt started.
        Start(25, {kEsc}, columns);
        UseLines(40);
        EXPECT_EQ(PageLines(), 27);
        int scrolled = 23 + width[1] - 24 > 0 ? 23 + width[1] - 24 : 0;
        if (columns > 7) // narrower windows wrap the lines themselves
            EXPECT_EQ(CaptureScreen().rows, Numbered(scrolled, 22));
        else
            EXPECT_EQ(CaptureScreen().rows, std::vector<std::string>{});
        EXPECT_EQ(fake.cursor.X, columns - 1);
        EXPECT_EQ(fake.cursor.Y, scrolled > 23 ? 0 : 23 - scrolled);

        // Space lists on over the erased prompt; Esc at the end screen blanks the marker.
        Start(25, {kSpace, kEsc}, columns);
        UseLines(40);
        EXPECT_EQ(PageLines(), 27);
        std::vector<std::string> rows = CaptureScreen().rows;
        if (columns > 7) {
            ASSERT_FALSE(rows.empty());
            int first = 40 - static_cast<int>(rows.size());
            EXPECT_EQ(rows, Numbered(first, 39));
            EXPECT_EQ(fake.cursor.Y, static_cast<int>(rows.size()));
        }
        EXPECT_EQ(fake.cursor.X, columns - 1);
        EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](const std::string& row) {
            return row.find_first_of("-(),") != std::string::npos;
        }));
    }
}

TEST_F(Pager, EveryKeyButEscAtTheHelpEndScreenShowsTheFirstPageAgain) {
    for (const std::vector<int>& key :
         {kPageUp, kUp, kHome, kSpace, std::vector<int>{'x'}, kDown, kEnd, kPageDown}) {
        SCOPED_TRACE(key.back());
        ASSERT_EQ(Walk(25, {kPageDown, key, kEsc}),
                  (Screens{kHelpFirstPage, kHelpSecondPage, kHelpFirstPage}));
        EXPECT_EQ(waits[2].Attribute(0, 0), 31); // the header is drawn again
    }
}

TEST_F(Pager, FortyThreeLinesOnTallWindows) {
    struct Case {
        const char* name;
        int rows;
        std::vector<int> key;
        std::vector<std::string> first;
        std::vector<std::string> next;
    } cases[] = {
        {"45 rows, PgDn: the marker alone",
         45,
         kPageDown,
         Rows({Numbered(0, 42), {kPrompt}}),
         {kMarker}},
        {"45 rows, Down", 45, kDown, Rows({Numbered(0, 42), {kPrompt}}), {kMarker}},
        {"45 rows, End", 45, kEnd, Rows({Numbered(0, 42), {kPrompt}}), {kMarker}},
        {"50 rows, Space: the marker on the erased prompt row", 50, kSpace,
         Rows({Numbered(0, 42), {kPrompt}}), Rows({Numbered(0, 42), {kMarker}})},
        {"44 rows: a second page of one line",
         44,
         kPageDown,
         Rows({Numbered(0, 41), {kPrompt}}),
         {"line 42", kMarker}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Walk(c.rows, {c.key, kEsc}, 43), (Screens{c.first, c.next}));
    }
}

// The end screen's key starts the next pass: PgUp and Up at the last full page, which is also
// where every later pass restarts; Home at line 0; any other key at the restart line.
TEST_F(Pager, TheEndScreenRestartsWhereItsKeySays) {
    const std::vector<std::string> lastOf100 = Rows({Numbered(92, 99), {kMarker}});
    const std::vector<std::string> from69 = Rows({Numbered(69, 91), {kPrompt}});
    const std::vector<std::string> lastOf30 = Rows({Numbered(24, 29), {kMarker}});
    struct Case {
        const char* name;
        int rows;
        int lineCount;
        std::deque<std::vector<int>> keys;
        Screens screens;
    } cases[] = {
        {"46 lines: End, then PgUp at the end screen",
         25,
         46,
         {kEnd, kPageUp, kEsc},
         {Rows({Numbered(0, 22), {kPrompt}}),
          {kMarker}, // 46 - 46 mod 23 = 46
          Rows({Numbered(23, 45), {kPrompt}})}},
        {"100 lines: the restart line is kept across end screens",
         25,
         100,
         {kEnd, kPageUp, kPageUp, kPageDown, kPageDown, kSpace, kPageDown, kDown, kEsc},
         {Rows({Numbered(0, 22), {kPrompt}}),
          lastOf100,                           // End at any prompt
          from69,                              // PgUp at the end screen restarts at 69
          Rows({Numbered(46, 68), {kPrompt}}), // PgUp at the prompt after 91
          from69, lastOf100,
          from69,              // Space at a later end screen: 69 again
          lastOf100, from69}}, // and Down at the next one
        {"100 lines: End, then Up at the end screen",
         25,
         100,
         {kEnd, kUp, kEsc},
         {Rows({Numbered(0, 22), {kPrompt}}), lastOf100, from69}},
        {"30 lines on 10 rows: Home at an end screen that would restart at 16",
         10,
         30,
         {kEnd, kPageUp, kSpace, kHome, kEsc},
         {Rows({Numbered(0, 7), {kPrompt}}), lastOf30, Rows({Numbered(16, 23), {kPrompt}}),
          Rows({Numbered(21, 29), {kMarker}}), // Space goes on below: the window scrolls
          Rows({Numbered(0, 7), {kPrompt}})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Walk(c.rows, c.keys, c.lineCount), c.screens);
    }
}

TEST_F(Pager, OneLineListHasNoPromptAndTheMarkerFollowsTheLine) {
    EXPECT_EQ(Walk(25, {kEsc}, 1), Screens{Rows({{"line 0", kMarker}})});
    EXPECT_EQ(Events(), Rows({{"line 0", "end"}}));
}

// P = 1 for every window below 4 rows: the first page holds two lines, then every line is a page.
TEST_F(Pager, SmallWindowsPageOneLineAtATime) {
    for (int rows : {3, 2, 1}) {
        SCOPED_TRACE(rows);
        Walk(rows, {kSpace, kSpace, kSpace, kEsc}, 4);
        EXPECT_EQ(Events(), Rows({{"line 0", "line 1", "prompt", "line 2", "prompt", "line 3",
                                   "prompt", "end"}}));
    }
    EXPECT_EQ(
        Walk(3, {kPageDown, kPageDown, kPageDown, kEsc}, 4),
        (Screens{
            {"line 0", "line 1", kPrompt}, {"line 2", kPrompt}, {"line 3", kPrompt}, {kMarker}}));
}

TEST_F(Pager, PagingOffListsEverythingOnAClearedScreen) {
    Start(25, {});
    std::printf("old text\n");
    UseLines(5);
    EXPECT_EQ(PageLines(0), 0);
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(CaptureScreen().rows, Numbered(0, 4));
    EXPECT_EQ(Events(), Numbered(0, 4));
    EXPECT_EQ(std::count_if(fake.calls.begin(), fake.calls.end(),
                            [](const std::string& call) { return call.rfind("key", 0) == 0; }),
              0);
}

// With no keyboard no key could end a page: the list runs straight through and the pager
// returns at once. The same holds when the keyboard goes away while the pager runs.
TEST_F(Pager, WithoutAKeyboardTheListRunsStraightThrough) {
    Start(25, {});
    fake.keyboard = false;
    UseLines(50);
    EXPECT_EQ(PageLines(), 0);
    EXPECT_FALSE(fake.starved);
    EXPECT_EQ(Events(), Numbered(0, 49));
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "sleep 50"), 0);

    struct Case {
        const char* name;
        int lineCount;
        std::vector<std::string> events;
        std::vector<std::string> screen;
    } lost[] = {
        {"before a prompt: the page stays as it is", 30, Numbered(0, 22), Numbered(0, 22)},
        {"before the end screen", 1, {"line 0", "end"}, {"line 0", kMarker}},
    };
    for (const Case& c : lost) {
        SCOPED_TRACE(c.name);
        Start(25, {});
        UseLines(c.lineCount);
        fake.beforeQuery = [] {
            if (fake.output.find("line 0") != std::string::npos)
                fake.keyboard = false;
        };
        EXPECT_EQ(PageLines(), 0);
        EXPECT_FALSE(fake.starved);
        EXPECT_EQ(Events(), c.events);
        EXPECT_EQ(CaptureScreen().rows, c.screen);
    }
}

TEST_F(Pager, AKeyWithFirstCodeZeroLeavesItsSecondCodeForTheEndScreen) {
    // Keypad PgDn with NumLock off acts like Space; its queued 81 is the end screen's key, which
    // restarts the listing at once.
    EXPECT_EQ(Walk(25, {{kKeyFunctionPrefix, kKeyPageDown}, kEsc}),
              (Screens{kHelpFirstPage, kHelpFirstPage}));
    std::vector<std::string> events = Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "end"), 1);
    EXPECT_EQ(events.back(), "prompt");
}

TEST_F(Pager, KeysTypedAheadAreDiscardedAtAPromptButTakenByTheEndScreen) {
    // The typed Esc does not close the prompt.
    EXPECT_EQ(Walk(25, {kEsc}, kHelp,
                   [] {
                       fake.typedAhead = {kKeyEsc, kKeyCursorPrefix};
                   }),
              Screens{kHelpFirstPage});
    EXPECT_EQ(Walk(25, {}, 1, [] { fake.typedAhead = {kKeyEsc}; }), Screens{});
}

// The window height is measured after every line: a resize while the pager runs changes the page
// size from the next line on.
TEST_F(Pager, AWindowResizedBetweenLinesChangesThePageSize) {
    struct Case {
        const char* name;
        int rowsBefore;
        int rowsAfter;
        std::vector<std::string> screen;
    } cases[] = {
        {"grown from 25 to 50 rows after line 3", 25, 50, Rows({Numbered(0, 42), {kPrompt}})},
        {"shrunk from 50 to 12 rows after line 3", 50, 12, Rows({Numbered(0, 9), {kPrompt}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto resizeAfterLine3 = [&c] {
            fake.window.Bottom = static_cast<SHORT>(c.rowsBefore - 1);
            int rowsAfter = c.rowsAfter;
            fake.beforeQuery = [rowsAfter] {
                if (fake.output.find("line 3\r") != std::string::npos)
                    fake.window.Bottom = static_cast<SHORT>(rowsAfter - 1);
            };
        };
        EXPECT_EQ(Walk(50, {kEsc}, 43, resizeAfterLine3), Screens{c.screen});
    }
}

TEST_F(Pager, NullListsAndEntries) {
    Start(25, {});
    EXPECT_EQ(PageText(nullptr, 3, 31, 7, 0, 0, 1, 1, nullptr, 0), 0);
    const char* const nullFirst[] = {nullptr, "b"};
    EXPECT_EQ(PageText(nullFirst, 2, 31, 7, 0, 0, 1, 1, nullptr, 0), 0);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(fake.output.empty());

    // A null entry further on is an empty line.
    const char* const nullInside[] = {"a", nullptr, "c"};
    EXPECT_EQ(PageText(nullInside, 3, 31, 7, 0, 0, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(CaptureScreen().rows, Rows({{"a", "", "c"}}));
    EXPECT_EQ(fake.output, "a\r\r\n\r\r\nc\r\r\n");

    // An empty list shows the end screen alone.
    Start(25, {kEsc});
    EXPECT_EQ(PageText(nullInside, 0, 31, 7, 0, 0, 1, 0, nullptr, 0), 27);
    EXPECT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].rows, std::vector<std::string>{kMarker});
}

TEST_F(Pager, TheHeaderBarHasAllForegroundBitsSet) {
    struct Case {
        WORD header;
        WORD bar;
    } cases[] = {{31, 31}, {16, 31}, {112, 127}, {0, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        Start(25, {});
        PageText(HelpText, 3, c.header, 7, 0, 0, 0, 1, nullptr, 0);
        EXPECT_EQ(FakeRow(0), HelpText[0]);
        EXPECT_EQ(FakeAttribute(0, 0), c.bar);
        EXPECT_EQ(FakeAttribute(78, 0), c.bar);
        EXPECT_EQ(FakeAttribute(79, 0), 7);
    }
}

// With a keyword list every line goes through the highlighter, whose state is reset when the
// pager starts and by Home, Up and PgUp at a prompt, and carried over by the other page changes.
TEST_F(Pager, HighlightedLinesCarryTheirStateExceptWhereThePagerResetsIt) {
    const char* const keywords[] = {"zzz"};
    struct Case {
        const char* name;
        std::deque<std::vector<int>> keys;
        size_t wait;      // the wait whose screen is looked at
        WORD firstColour; // of the first cell there
    } cases[] = {
        {"first page", {kEsc}, 0, 7},
        {"PgDn: the comment opened on line 22 goes on", {kPageDown, kEsc}, 1, 2},
        {"End", {kEnd, kEsc}, 1, 2},
        {"Home resets", {kHome, kEsc}, 1, 7},
        {"Up resets", {kUp, kEsc}, 1, 7},
        {"PgUp resets", {kPageUp, kEsc}, 1, 7},
        {"a restart from the end screen does not reset", {kPageDown, kHome, kEsc}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(25, c.keys);
        UseLines(30);
        lines[22] = "/* open";
        highlightState.inString = 1; // left over from an earlier text: the start resets it
        EXPECT_EQ(PageText(lines.data(), 30, 31, 7, 0, 1, 1, 0, keywords, 1), 27);
        EXPECT_FALSE(fake.starved);
        ASSERT_GT(waits.size(), c.wait);
        EXPECT_EQ(waits[c.wait].Attribute(0, 0), c.firstColour);
    }
}

TEST_F(Pager, HighlightedLinesTakeTheEndOfLineMarkerFlag) {
    const char* const keywords[] = {"line"};
    for (std::int16_t markLineEnd : {1, 0}) {
        Start(25, {});
        UseLines(2);
        EXPECT_EQ(PageText(lines.data(), 2, 31, 7, 0, markLineEnd, 0, 0, keywords, 1), 0);
        EXPECT_EQ(FakeRow(0), markLineEnd ? "line 0\x11\xD9" : "line 0");
        EXPECT_EQ(FakeAttribute(0, 0), 11); // the keyword
        EXPECT_EQ(FakeAttribute(5, 0), 6);  // the number
        EXPECT_EQ(FakeAttribute(6, 0), markLineEnd ? 15 : 7);
    }
}

// Output to a file while the keyboard is a terminal: the stream holds its text in blocks, but
// the prompt goes past it once the console state is open. Only the pager's flushes keep each
// prompt behind its page.
TEST_F(Pager, PromptsFollowTheirPageInAFileThatTheStreamFillsInBlocks) {
    Walk(25, {kPageDown, kPageDown, kEsc}, 43, [] {
        fake.outputIsConsole = false;
        UseBufferedStream();
    });
    std::fflush(stdout);
    // No window to measure: pages of 22 lines.
    EXPECT_EQ(
        Events(),
        Rows(
            {Numbered(0, 21), {"prompt"}, Numbered(22, 42), {"end"}, Numbered(0, 21), {"prompt"}}));
    // The second prompt and its line break went straight to the file.
    EXPECT_EQ(fake.writeSizes, (std::vector<DWORD>{static_cast<DWORD>(kPrompt.size()), 2}));
}

// A Windows console's buffer is mostly far taller than its window, which shows a lower part of
// it: the pages follow the window's height, and the cleared buffer is shown from its top.
TEST_F(Pager, PagesFollowTheWindowOfATallerBuffer) {
    EXPECT_EQ(Walk(25, {kPageDown, kHome, kEsc}, kHelp,
                   [] {
                       SetFakeBuffer(120, 300, {0, 250, 79, 274}, {0, 260});
                   }),
              (Screens{kHelpFirstPage, kHelpSecondPage, kHelpFirstPage}));
    EXPECT_EQ(fake.window.Top, 0);
    EXPECT_EQ(FakeRow(23), ""); // Esc blanked the prompt row
    EXPECT_EQ(FakeRow(22), HelpText[22]);
}

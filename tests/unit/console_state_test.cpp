/*
 * Tests the console state queries and actions against the fake platform. The size and cursor
 * queries give fallbacks until some call fetches the output handle; the tests fetch it with
 * SetTextAttribute or NormalText. Sizes come from the window, while cursor positions are 1-based
 * and counted in the screen buffer. The WindowInfo record keeps only the low byte of each value,
 * whereas the fill and the cursor move work from the full values.
 */
#include "console/console_state.h"

#include "fake_platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Values the queries give while no console handle is usable: an 80 by 24 screen with the cursor at
// 0,0.
void ExpectFallbacks() {
    EXPECT_EQ(ConsoleColumns(), 80);
    EXPECT_EQ(ConsoleRows(), 24);
    EXPECT_EQ(CursorColumn(), 0);
    EXPECT_EQ(CursorRow(), 0);
}

} // namespace

TEST(ConsoleState, QueriesFallBackUntilAHandleIsFetched) {
    ResetFake();
    SetFakeWindow(120, 40);
    fake.cursor = {5, 7};
    // The fake's 120 by 40 window is not seen yet, because no handle has been fetched.
    ExpectFallbacks();
    SetTextAttribute(7);
    EXPECT_EQ(ConsoleColumns(), 120);
    EXPECT_EQ(ConsoleRows(), 40);
    // The cursor at 0-based 5,7 reads as column 6, row 8.
    EXPECT_EQ(CursorColumn(), 6);
    EXPECT_EQ(CursorRow(), 8);
}

TEST(ConsoleState, OutputThatIsNotAConsoleGivesFallbacksAndNoActions) {
    ResetFake();
    fake.outputIsConsole = false;
    EXPECT_FALSE(SetTextAttribute(31));
    ExpectFallbacks();
    WindowInfo info = {};
    info.columns = 99;
    EXPECT_EQ(ReadWindowInfo(&info), 0);
    EXPECT_EQ(info.columns, 99);       // untouched
    // Output that is a file still sets opened to 1, yet console calls have no effect, so only
    // "alloc" is recorded.
    EXPECT_EQ(consoleState.opened, 1); // the file's handle is valid
    ClearConsole();
    MoveCursor(3, 3);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"alloc"}); // no console call took effect
    FillToLineEnd('-');
    // The fill falls back to 80 columns: from column 0 it writes 80 - 0 - 1 = 79 characters.
    EXPECT_EQ(fake.output, std::string(79, '-'));
}

TEST(ConsoleState, ConsoleOpenKeepsOpenedClearWhileOutputIsInvalid) {
    ResetFake();
    fake.outputValid = false;
    // While the output handle is invalid, ConsoleOpen returns null and leaves both flags at 0; a
    // later call tries again and sets both.
    EXPECT_EQ(ConsoleOpen(), nullptr);
    EXPECT_EQ(consoleState.opened, 0);
    EXPECT_EQ(consoleState.allocated, 0);
    fake.outputValid = true;
    fake.allocSucceeds = true;
    EXPECT_NE(ConsoleOpen(), nullptr);
    EXPECT_EQ(consoleState.opened, 1);
    EXPECT_EQ(consoleState.allocated, 1);
}

TEST(ConsoleState, WindowInfoKeepsTheLowEightBitsOfEachValue) {
    struct Case {
        int columns;
        int expectedColumns;
    } cases[] = {{80, 80}, {300, 44}, {256, 0}};
    for (const Case& c : cases) {
        ResetFake();
        SetFakeWindow(c.columns, 30);
        fake.cursor = {9, 4};
        fake.attribute = 31;
        WindowInfo info = {};
        ASSERT_EQ(ReadWindowInfo(&info), 1);
        EXPECT_EQ(info.columns, c.expectedColumns);
        EXPECT_EQ(info.windowRight, (c.columns - 1) & 0xFF);
        EXPECT_EQ(info.rows, 30);
        EXPECT_EQ(info.attribute, 31);
        EXPECT_EQ(info.fixed0, 0);
        EXPECT_EQ(info.fixed255, 255);
        // The 0-based cursor 9,4 is stored 1-based as 10,5.
        EXPECT_EQ(info.cursorColumn, 10);
        EXPECT_EQ(info.cursorRow, 5);
    }
    EXPECT_EQ(ReadWindowInfo(nullptr), 0);
}

// On Windows the screen buffer is mostly far taller than its window, and the window shows a lower
// part of it: sizes are the window's, cursor positions count from the buffer's first cell.
TEST(ConsoleState, SizesAreTheWindowsAndTheCursorCountsInTheBuffer) {
    struct Case {
        const char* name;
        COORD buffer;
        SMALL_RECT window;
        COORD cursor;
        int columns;
        int rows;
    } cases[] = {
        {"window as large as the buffer", {80, 25}, {0, 0, 79, 24}, {5, 7}, 80, 25},
        {"a lower part of a taller, wider buffer", {120, 300}, {0, 250, 79, 274}, {3, 260}, 80, 25},
        {"scrolled right and far down", {200, 9999}, {40, 9000, 139, 9049}, {45, 9010}, 100, 50},
    };
    // In the third case the window spans columns 40 to 139 and rows 9000 to 9049, giving 100
    // columns and 50 rows, while the cursor stays in buffer terms.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetFake();
        SetFakeBuffer(c.buffer.X, c.buffer.Y, c.window, c.cursor);
        NormalText();
        EXPECT_EQ(ConsoleColumns(), c.columns);
        EXPECT_EQ(ConsoleRows(), c.rows);
        EXPECT_EQ(CursorColumn(), c.cursor.X + 1);
        EXPECT_EQ(CursorRow(), c.cursor.Y + 1);

        WindowInfo info = {};
        ASSERT_EQ(ReadWindowInfo(&info), 1);
        EXPECT_EQ(info.windowLeft, c.window.Left & 0xFF);
        EXPECT_EQ(info.windowTop, c.window.Top & 0xFF);
        EXPECT_EQ(info.windowRight, c.window.Right & 0xFF);
        EXPECT_EQ(info.windowBottom, c.window.Bottom & 0xFF);
        EXPECT_EQ(info.columns, c.columns);
        EXPECT_EQ(info.rows, c.rows);
        EXPECT_EQ(info.cursorColumn, (c.cursor.X + 1) & 0xFF);
        EXPECT_EQ(info.cursorRow, (c.cursor.Y + 1) & 0xFF);

        // The fill counts the window's width from the cursor's column in the buffer.
        fake.output.clear();
        FillToLineEnd('-');
        // With 100 columns and the cursor at buffer column 45, the fill writes 100 - 45 - 1 = 54
        // dashes.
        EXPECT_EQ(fake.output, std::string(static_cast<size_t>(c.columns - c.cursor.X - 1), '-'));

        // A move speaks buffer rows and columns too.
        fake.calls.clear();
        // MoveCursor takes 1-based positions, so passing X + 1, Y + 1 gives a call at X,Y.
        MoveCursor(c.cursor.X + 1, c.cursor.Y + 1);
        EXPECT_EQ(fake.calls, std::vector<std::string>{"cursor " + std::to_string(c.cursor.X) +
                                                       "," + std::to_string(c.cursor.Y)});
    }
}

TEST(ConsoleState, ReadWindowInfoWithANullRecordDoesNotOpenTheConsole) {
    ResetFake();
    // A null record is refused before any handle is fetched.
    EXPECT_EQ(ReadWindowInfo(nullptr), 0);
    EXPECT_EQ(consoleState.opened, 0);
    EXPECT_EQ(consoleState.outputHandle, nullptr);
}

TEST(ConsoleState, FillToLineEndStopsBeforeTheLastColumn) {
    struct Case {
        int columns;
        short cursorX; // 0-based
        char fill;
        std::string expected;
    } cases[] = {
        {80, 0, 0, std::string(79, ' ')},
        {80, 0, 45, std::string(79, '-')},
        {80, 70, '*', std::string(9, '*')},
        {80, 79, '*', ""}, // on the last column
        // The record's byte-wide width reads 0 and 44 here; the fill takes the real width.
        {255, 0, '*', std::string(254, '*')},
        {256, 9, '*', std::string(246, '*')},
        {257, 0, '*', std::string(256, '*')},
        {300, 40, '*', std::string(259, '*')},
        {1000, 998, '*', "*"},
        {1, 0, '*', ""},
    };
    // The count is columns minus cursor column minus one: 80 columns with the cursor at 70 give 9,
    // and 300 columns with the cursor at 40 give 259. A fill character of 0 writes spaces.
    for (const Case& c : cases) {
        ResetFake();
        SetFakeWindow(c.columns, 25);
        fake.cursor = {c.cursorX, 2};
        FillToLineEnd(c.fill);
        EXPECT_EQ(fake.output, c.expected) << c.columns << " " << c.cursorX;
    }
}

TEST(ConsoleState, FillToLineEndLeavesTheCursorOnTheLastColumnOfTheSameLine) {
    ResetFake();
    fake.cursor = {0, 3};
    // The 79 characters written from column 0 leave the cursor on column 79 of the same row,
    // without wrapping.
    FillToLineEnd(0);
    EXPECT_EQ(fake.cursor.X, 79);
    EXPECT_EQ(fake.cursor.Y, 3);
}

TEST(ConsoleState, MoveCursorClampsBelowAndConvertsToZeroBased) {
    struct Case {
        int column;
        int row;
        std::string call;
    } cases[] = {
        {1, 1, "cursor 0,0"},
        {0, 0, "cursor 0,0"},
        {-7, 3, "cursor 0,2"},
        {12, 5, "cursor 11,4"},
    };
    for (const Case& c : cases) {
        ResetFake();
        NormalText();
        fake.calls.clear();
        // Positions below 1 clamp to 1 before the 1-based to 0-based conversion: -7 becomes 0, and
        // 12,5 becomes 11,4.
        MoveCursor(c.column, c.row);
        EXPECT_EQ(fake.calls, std::vector<std::string>{c.call});
    }
    ResetFake();
    NormalText();
    // Column 200 lies outside the fake's default buffer, so the move is refused and the cursor
    // stays put.
    MoveCursor(200, 3); // outside the buffer: refused, the cursor stays
    EXPECT_EQ(fake.cursor.X, 0);
}

TEST(ConsoleState, MoveCursorMakesNoCallOnAnInvalidHandle) {
    ResetFake();
    fake.outputValid = false;
    // SetTextAttribute fetches and stores the handle even though it is invalid.
    SetTextAttribute(7); // stores the invalid handle
    fake.calls.clear();
    MoveCursor(2, 2);
    EXPECT_TRUE(fake.calls.empty());
}

TEST(ConsoleState, ClearConsoleBlanksTheWholeBufferInTheCurrentAttribute) {
    ResetFake();
    fake.size = {80, 300};
    fake.cells.assign(80 * 300, {'x', 7});
    fake.window = {0, 250, 79, 274}; // showing a lower part
    fake.cursor = {5, 260};
    SetTextAttribute(31);
    fake.calls.clear();
    // The whole 80 by 300 buffer, 24000 cells from 0,0, is cleared rather than just the window
    // shown. Characters are filled first, then the attribute 31 set earlier, and the cursor then
    // goes to 0,0.
    ClearConsole();
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{"fill ' ' 24000 at 0,0", "fill attribute 31 24000 at 0,0",
                                        "cursor 0,0"}));
    // The last buffer row reads empty, and its last cell carries attribute 31.
    EXPECT_EQ(FakeRow(299), "");
    EXPECT_EQ(FakeAttribute(79, 299), 31);
}

TEST(ConsoleState, ResetConsoleTitleSetsUnknownAndSearchesTheWindow) {
    ResetFake();
    // The title is set, there is a 20 ms sleep, and the window is then searched for by class and
    // the new title.
    ResetConsoleTitle();
    EXPECT_EQ(fake.title, "Unknown");
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"title Unknown", "sleep 20",
                                                    "find ConsoleWindowClass Unknown"}));

    ResetFake();
    fake.outputValid = false;
    fake.consoleWindow = reinterpret_cast<HWND>(0x77);
    // With invalid output nothing is called, even though a console window exists.
    ResetConsoleTitle();
    EXPECT_TRUE(fake.calls.empty());
}

// The window is found by the title just set; its small icon is cleared, then its big one.
TEST(ConsoleState, ResetConsoleTitleClearsTheFoundWindowsIcons) {
    ResetFake();
    fake.consoleWindow = reinterpret_cast<HWND>(0x77);
    // For the found window 0x77, WM_SETICON is sent with a null icon, first for the small icon and
    // then for the big one.
    ResetConsoleTitle();
    const std::string window = std::to_string(0x77);
    const std::string setIcon = std::to_string(WM_SETICON);
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{
                  "title Unknown", "sleep 20", "find ConsoleWindowClass Unknown",
                  "message " + window + " " + setIcon + " " + std::to_string(ICON_SMALL) + " 0",
                  "message " + window + " " + setIcon + " " + std::to_string(ICON_BIG) + " 0"}));
}

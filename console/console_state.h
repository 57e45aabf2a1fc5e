// The console library's module state and the small operations that act on the console through
// it: attributes, window geometry, cursor, clearing, line fill, title. Queries never fail loudly:
// a refused query yields a fixed fallback, a refused action has no effect.
#pragma once

#include "platform/palette.h"
#include "platform/platform.h"

#include <cstdint>

struct ConsoleState {
    std::int16_t allocated; // ConsoleOpen obtained a new console
    std::int16_t opened;    // ConsoleOpen found a valid standard output; never cleared
    HANDLE inputHandle;
    HANDLE outputHandle; // null until first fetched
    HANDLE errorHandle;
    HWND activeWindow;
};

// One record per process, all zero at start.
extern ConsoleState consoleState;

// The visible window and cursor, each value cut to its low 8 bits.
struct WindowInfo {
    std::uint8_t windowLeft;
    std::uint8_t windowTop;
    std::uint8_t windowRight;
    std::uint8_t windowBottom;
    std::uint8_t attribute;
    std::uint8_t fixed0;
    std::uint8_t fixed255;
    std::uint8_t rows;
    std::uint8_t columns;
    std::uint8_t cursorColumn; // 1-based
    std::uint8_t cursorRow;    // 1-based
};

// The queries and ClearConsole act through consoleState.outputHandle, which stays null until
// ConsoleOpen or SetTextAttribute (NormalText, ReadWindowInfo and FillToLineEnd included) has
// fetched it: until then the queries answer 80x24 with the cursor at 0,0 and a clear does nothing.

// Takes a new console when the process has none, fetches the three standard handles and the
// active window; returns the output handle, or null, without setting opened, when it is invalid.
HANDLE ConsoleOpen();
// Sets the attribute of text written from now on, fetching the output handle on first use.
BOOL SetTextAttribute(WORD attribute);
// SetTextAttribute(kNormalAttribute).
BOOL NormalText();
// Width of the visible window in columns; 80 when the query is refused.
std::int16_t ConsoleColumns();
// Height of the visible window in rows; 24 when the query is refused.
std::int16_t ConsoleRows();
// The cursor's column, 1-based; 0 when the query is refused.
std::int32_t CursorColumn();
// The cursor's row, 1-based; 0 when the query is refused.
std::int32_t CursorRow();
// Puts the cursor at a 1-based column and row; values below 1 count as 1.
void MoveCursor(std::int32_t column, std::int32_t row);
// Blanks the whole buffer in its current attribute and puts the cursor at the top left.
void ClearConsole();
// Fills info from one query, opening the console first if it is not open; 0 when info is null or
// the query is refused.
std::int32_t ReadWindowInfo(WindowInfo* info);
// Prints fill (a blank for NUL) from the cursor up to, not including, the line's last column; 79
// characters when the window cannot be measured.
void FillToLineEnd(char fill);
// Sets the console title to "Unknown" and clears the console window's icons; does nothing when
// standard output is invalid.
void ResetConsoleTitle();

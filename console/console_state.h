// The console library's module state and the small operations that act on the console through
// it: attributes, window geometry, cursor, clearing, line fill, title. Queries never fail loudly:
// a refused query yields a fixed fallback, a refused action has no effect.
#pragma once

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

// Console attributes: bits 0 to 3 are the foreground (1 blue, 2 green, 4 red, 8 bright), bits 4
// to 7 the background in the same order. OR-ing kBrightWhite into an attribute keeps its
// background and makes its text bright white.
const WORD kNormalAttribute = 7; // grey on black
const WORD kBrightWhite = 15;
const WORD kBrightCyan = 11;
const WORD kYellow = 14;
const WORD kBlackBackground = 0;
const WORD kBlueBackground = 16;
const WORD kBrightWhiteOnBlue = kBlueBackground | kBrightWhite;
const WORD kBlackOnGrey = 112;

HANDLE ConsoleOpen();
BOOL SetTextAttribute(WORD attribute);
BOOL NormalText();
std::int16_t ConsoleColumns();
std::int16_t ConsoleRows();
std::int32_t CursorColumn();
std::int32_t CursorRow();
void MoveCursor(std::int32_t column, std::int32_t row);
void ClearConsole();
std::int32_t ReadWindowInfo(WindowInfo* info);
void FillToLineEnd(char fill);
void ResetConsoleTitle();

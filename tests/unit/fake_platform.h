// A recording stand-in for the console platform: the console library links against it in the
// unit tests. Tests set the window, cursor, failures and keys, then read back every platform call
// in order, the bytes written, and a small screen that the text was drawn on.
#pragma once

#include "platform/platform.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

struct FakeCell {
    char character;
    WORD attribute;
};

struct FakePlatform {
    // Set by the test.
    bool outputIsConsole = true; // false: standard output is a file or pipe
    bool outputValid = true;     // false: GetStdHandle(STD_OUTPUT_HANDLE) is invalid
    bool keyboard = true;        // the console input can be opened
    bool allocSucceeds = false;
    bool writeFails = false;
    int streamError = 0; // non-zero: every write of the stdout stream fails with this errno
    DWORD writeError = 0;
    std::string errorText = "The handle is invalid.\r\n";
    std::deque<int> typedAhead;              // key codes waiting before the next prompt
    std::deque<std::vector<int>> keyPresses; // each arrives during a wait for a key
    std::function<void()> beforeQuery;       // runs before each buffer-information query
    std::function<void()> atWait; // runs at each wait for a key press, before the press arrives
    std::function<void(const std::string&)> atDraw; // runs after text reached the screen
    HWND consoleWindow = nullptr; // what FindWindowA finds under the console's class and title

    // The console.
    COORD size = {80, 25};
    SMALL_RECT window = {0, 0, 79, 24};
    COORD cursor = {0, 0};
    WORD attribute = 7;
    std::vector<FakeCell> cells;
    DWORD lastError = 0;

    // Recorded.
    std::vector<std::string> calls; // "attribute 31", "cursor 0,0", "write 52224",
                                    // "stream <text>" for each stream write, ...
    std::string output;             // every byte that reached standard output, in order
    std::vector<DWORD> writeSizes;  // sizes of direct console writes
    std::vector<std::pair<WORD, std::string>> runs; // output text grouped by attribute
    std::string title;
    std::vector<DWORD> lookedUp;           // error numbers FormatMessageA was asked for
    std::vector<std::string> messageBoxes; // "caption|text"
    bool starved = false;                  // a wait found no key to deliver
    int writeErrorSaved = 0;               // errno of the latest stream write that failed
    bool waitingForKey = false;            // _kbhit found none: the next Sleep waits for a key
};

extern FakePlatform fake;

// Resets the fake, the console library's state and the highlighter's, and routes stdout to the
// fake (unbuffered, text mode: "\n" arrives as "\r\n").
void ResetFake();

// Resizes the buffer and the window to columns x rows, blank, cursor at the top left.
void SetFakeWindow(int columns, int rows);

// A buffer of columns x rows, blank, showing window; the cursor at cursor. As on Windows, the
// window follows the cursor: a cursor move or a line feed below or above it scrolls it.
void SetFakeBuffer(int columns, int rows, SMALL_RECT window, COORD cursor);

// Routes stdout to the fake through a stream that holds 4096 bytes before it passes them on, as
// the C runtime does for a file or pipe. ResetFake goes back to the unbuffered stream.
void UseBufferedStream();

// What FormatMessageA leaves as the last error: looking up a text is a call like any other.
const DWORD kErrorAfterLookup = 1815;

// The text of screen row (0-based), trailing blanks removed.
std::string FakeRow(int row);

// The attribute of one cell.
WORD FakeAttribute(int column, int row);

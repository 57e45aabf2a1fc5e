#include "console/console_state.h"

#include "console/text.h"

#include <cstdio>

ConsoleState consoleState;

namespace {

const std::int16_t kFallbackColumns = 80;
const std::int16_t kFallbackRows = 24;
const int kUnmeasuredFill = 79;
const char kTitle[] = "Unknown";
const std::int32_t kTitleSize = 256;

// Every query asks the platform afresh; only the handle is cached.
bool QueryConsole(CONSOLE_SCREEN_BUFFER_INFO* info) {
    return GetConsoleScreenBufferInfo(consoleState.outputHandle, info) != FALSE;
}

} // namespace

HANDLE ConsoleOpen() {
    if (AllocConsole())
        consoleState.allocated = 1;
    consoleState.activeWindow = GetActiveWindow();
    consoleState.inputHandle = GetStdHandle(STD_INPUT_HANDLE);
    consoleState.outputHandle = GetStdHandle(STD_OUTPUT_HANDLE);
    consoleState.errorHandle = GetStdHandle(STD_ERROR_HANDLE);
    if (consoleState.outputHandle == INVALID_HANDLE_VALUE)
        return nullptr;
    consoleState.opened = 1;
    return consoleState.outputHandle;
}

BOOL SetTextAttribute(WORD attribute) {
    if (consoleState.outputHandle == nullptr)
        consoleState.outputHandle = GetStdHandle(STD_OUTPUT_HANDLE);
    return SetConsoleTextAttribute(consoleState.outputHandle, attribute);
}

BOOL NormalText() {
    return SetTextAttribute(kNormalAttribute);
}

std::int16_t ConsoleColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!QueryConsole(&info))
        return kFallbackColumns;
    return static_cast<std::int16_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

std::int16_t ConsoleRows() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!QueryConsole(&info))
        return kFallbackRows;
    return static_cast<std::int16_t>(info.srWindow.Bottom - info.srWindow.Top + 1);
}

std::int32_t CursorColumn() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    return QueryConsole(&info) ? info.dwCursorPosition.X + 1 : 0;
}

std::int32_t CursorRow() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    return QueryConsole(&info) ? info.dwCursorPosition.Y + 1 : 0;
}

void MoveCursor(std::int32_t column, std::int32_t row) {
    std::int32_t x = column - 1 < 0 ? 0 : column - 1;
    std::int32_t y = row - 1 < 0 ? 0 : row - 1;
    if (consoleState.outputHandle == INVALID_HANDLE_VALUE)
        return;
    COORD position = {static_cast<SHORT>(x), static_cast<SHORT>(y)};
    SetConsoleCursorPosition(consoleState.outputHandle, position);
}

void ClearConsole() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!QueryConsole(&info))
        return;
    DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    COORD origin = {0, 0};
    DWORD written = 0;
    FillConsoleOutputCharacterA(consoleState.outputHandle, ' ', cells, origin, &written);
    FillConsoleOutputAttribute(consoleState.outputHandle, info.wAttributes, cells, origin,
                               &written);
    SetConsoleCursorPosition(consoleState.outputHandle, origin);
}

std::int32_t ReadWindowInfo(WindowInfo* info) {
    if (info == nullptr)
        return 0;
    if (!consoleState.opened)
        ConsoleOpen();
    CONSOLE_SCREEN_BUFFER_INFO console;
    if (!QueryConsole(&console))
        return 0;
    info->windowLeft = static_cast<std::uint8_t>(console.srWindow.Left);
    info->windowTop = static_cast<std::uint8_t>(console.srWindow.Top);
    info->windowRight = static_cast<std::uint8_t>(console.srWindow.Right);
    info->windowBottom = static_cast<std::uint8_t>(console.srWindow.Bottom);
    info->attribute = static_cast<std::uint8_t>(console.wAttributes);
    info->fixed0 = 0;
    info->fixed255 = 255;
    info->rows = static_cast<std::uint8_t>(ConsoleRows());
    info->columns = static_cast<std::uint8_t>(ConsoleColumns());
    info->cursorColumn = static_cast<std::uint8_t>(console.dwCursorPosition.X + 1);
    info->cursorRow = static_cast<std::uint8_t>(console.dwCursorPosition.Y + 1);
    return 1;
}

// Fills from the cursor up to, not including, the last column of the line, so the cursor stays
// on the line. The count rests on the console's cursor, so earlier stream output must have been
// flushed. The record's byte-wide width and column would lose the window's real width beyond 255
// columns (256 reads as 0, 300 as 44), so the count comes from the full-width query; a window
// that cannot be measured still gets the fixed count.
void FillToLineEnd(char fill) {
    if (!consoleState.opened)
        ConsoleOpen();
    CONSOLE_SCREEN_BUFFER_INFO console;
    int count = QueryConsole(&console) ? (console.srWindow.Right - console.srWindow.Left + 1) -
                                             (console.dwCursorPosition.X + 1)
                                       : kUnmeasuredFill;
    if (fill == '\0')
        fill = ' ';
    for (int i = 0; i < count; ++i)
        std::putchar(fill);
}

void ResetConsoleTitle() {
    if (GetStdHandle(STD_OUTPUT_HANDLE) == INVALID_HANDLE_VALUE)
        return;
    char title[kTitleSize + 1] = {};
    CopyText(title, kTitle, kTitleSize);
    SetConsoleTitleA(title);
    // The console host renames its window a moment after the call returns; searching for the
    // window by its new title at once could miss it.
    Sleep(20);
    HWND window = FindWindowA("ConsoleWindowClass", title);
    if (window == nullptr)
        return;
    SendMessageA(window, WM_SETICON, ICON_SMALL, 0);
    SendMessageA(window, WM_SETICON, ICON_BIG, 0);
}

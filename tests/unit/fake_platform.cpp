#include "fake_platform.h"

#include "console/console_state.h"
#include "console/highlighter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

FakePlatform fake;

namespace {

HANDLE const kInput = reinterpret_cast<HANDLE>(0x10);
HANDLE const kOutput = reinterpret_cast<HANDLE>(0x11);
HANDLE const kError = reinterpret_cast<HANDLE>(0x12);
const DWORD kInvalidHandle = 6;

bool IsConsole(HANDLE handle) {
    if (handle == kOutput && fake.outputIsConsole)
        return true;
    fake.lastError = kInvalidHandle;
    return false;
}

FakeCell& Cell(int x, int y) {
    return fake.cells[static_cast<size_t>(y * fake.size.X + x)];
}

// The window scrolls, keeping its size, until it shows the cursor's row.
void ShowCursorRow() {
    SHORT height = static_cast<SHORT>(fake.window.Bottom - fake.window.Top);
    if (fake.cursor.Y > fake.window.Bottom)
        fake.window.Top = static_cast<SHORT>(fake.cursor.Y - height);
    else if (fake.cursor.Y < fake.window.Top)
        fake.window.Top = fake.cursor.Y;
    fake.window.Bottom = static_cast<SHORT>(fake.window.Top + height);
}

// The buffer scrolls when text runs past its last row.
void NewLine() {
    if (fake.cursor.Y + 1 < fake.size.Y) {
        ++fake.cursor.Y;
        ShowCursorRow();
        return;
    }
    fake.cells.erase(fake.cells.begin(), fake.cells.begin() + fake.size.X);
    fake.cells.resize(fake.cells.size() + static_cast<size_t>(fake.size.X), {' ', fake.attribute});
}

void Draw(const char* data, size_t size) {
    fake.output.append(data, size);
    if (fake.runs.empty() || fake.runs.back().first != fake.attribute)
        fake.runs.push_back({fake.attribute, ""});
    fake.runs.back().second.append(data, size);
    for (size_t i = 0; i < size; ++i) {
        char c = data[i];
        if (c == '\r') {
            fake.cursor.X = 0;
        } else if (c == '\n') {
            NewLine();
        } else {
            if (fake.cursor.X >= fake.size.X) {
                fake.cursor.X = 0;
                NewLine();
            }
            Cell(fake.cursor.X, fake.cursor.Y) = {c, fake.attribute};
            ++fake.cursor.X;
        }
    }
    if (fake.atDraw)
        fake.atDraw(std::string(data, size));
}

// The stream's write function keeps the C library's contract for it (cookie_io_functions_t,
// fopencookie(3)): the number of bytes written, and on an error 0 with nothing written, never a
// negative value.
ssize_t WriteStream(void*, const char* data, size_t size) {
    if (fake.streamError != 0) {
        errno = fake.streamError;
        fake.writeErrorSaved = fake.streamError;
        return 0;
    }
    std::string translated;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n')
            translated += '\r';
        translated += data[i];
    }
    fake.calls.push_back("stream " + translated);
    Draw(translated.data(), translated.size());
    return static_cast<ssize_t>(size);
}

void Fill(DWORD length, COORD start, const std::function<void(FakeCell&)>& change) {
    size_t first = static_cast<size_t>(start.Y * fake.size.X + start.X);
    for (size_t i = first; i < fake.cells.size() && i < first + length; ++i)
        change(fake.cells[i]);
}

// A buffered recorder is given its 4096 bytes: with none, the C library picks its own size.
FILE* Recorder(int mode) {
    static char block[4096];
    cookie_io_functions_t io = {nullptr, WriteStream, nullptr, nullptr};
    FILE* recorder = fopencookie(nullptr, "w", io);
    setvbuf(recorder, mode == _IONBF ? nullptr : block, mode, sizeof block);
    return recorder;
}

} // namespace

void ResetFake() {
    static FILE* stream = Recorder(_IONBF);
    std::fflush(stdout);
    stdout = stream;
    fake = FakePlatform();
    consoleState = ConsoleState();
    highlightState = HighlightState();
    SetFakeWindow(80, 25);
}

void SetFakeWindow(int columns, int rows) {
    SetFakeBuffer(columns, rows,
                  {0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)}, {0, 0});
}

void SetFakeBuffer(int columns, int rows, SMALL_RECT window, COORD cursor) {
    fake.size = {static_cast<SHORT>(columns), static_cast<SHORT>(rows)};
    fake.window = window;
    fake.cursor = cursor;
    fake.cells.assign(static_cast<size_t>(columns * rows), {' ', fake.attribute});
}

void UseBufferedStream() {
    static FILE* stream = Recorder(_IOFBF);
    std::fflush(stdout);
    stdout = stream;
}

std::string FakeRow(int row) {
    std::string text;
    for (int x = 0; x < fake.size.X; ++x)
        text += Cell(x, row).character;
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

WORD FakeAttribute(int column, int row) {
    return Cell(column, row).attribute;
}

// ---- Console ----------------------------------------------------------------------------------

HANDLE GetStdHandle(DWORD which) {
    if (which == STD_INPUT_HANDLE)
        return kInput;
    if (which == STD_ERROR_HANDLE)
        return kError;
    return fake.outputValid ? kOutput : INVALID_HANDLE_VALUE;
}

BOOL AllocConsole() {
    fake.calls.push_back("alloc");
    return fake.allocSucceeds;
}

BOOL GetConsoleScreenBufferInfo(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info) {
    if (fake.beforeQuery)
        fake.beforeQuery();
    if (!IsConsole(console))
        return FALSE;
    info->dwSize = fake.size;
    info->dwCursorPosition = fake.cursor;
    info->wAttributes = fake.attribute;
    info->srWindow = fake.window;
    info->dwMaximumWindowSize = fake.size;
    return TRUE;
}

BOOL SetConsoleTextAttribute(HANDLE console, WORD attribute) {
    if (!IsConsole(console))
        return FALSE;
    fake.calls.push_back("attribute " + std::to_string(attribute));
    fake.attribute = attribute;
    return TRUE;
}

BOOL SetConsoleCursorPosition(HANDLE console, COORD position) {
    if (!IsConsole(console))
        return FALSE;
    fake.calls.push_back("cursor " + std::to_string(position.X) + "," + std::to_string(position.Y));
    if (position.X < 0 || position.Y < 0 || position.X >= fake.size.X || position.Y >= fake.size.Y)
        return FALSE;
    fake.cursor = position;
    ShowCursorRow();
    return TRUE;
}

BOOL FillConsoleOutputCharacterA(HANDLE console, char character, DWORD length, COORD start,
                                 DWORD* written) {
    if (!IsConsole(console))
        return FALSE;
    fake.calls.push_back("fill '" + std::string(1, character) + "' " + std::to_string(length) +
                         " at " + std::to_string(start.X) + "," + std::to_string(start.Y));
    Fill(length, start, [character](FakeCell& cell) { cell.character = character; });
    *written = length;
    return TRUE;
}

BOOL FillConsoleOutputAttribute(HANDLE console, WORD attribute, DWORD length, COORD start,
                                DWORD* written) {
    if (!IsConsole(console))
        return FALSE;
    fake.calls.push_back("fill attribute " + std::to_string(attribute) + " " +
                         std::to_string(length) + " at " + std::to_string(start.X) + "," +
                         std::to_string(start.Y));
    Fill(length, start, [attribute](FakeCell& cell) { cell.attribute = attribute; });
    *written = length;
    return TRUE;
}

BOOL SetConsoleTitleA(LPCSTR title) {
    fake.calls.push_back(std::string("title ") + title);
    fake.title = title;
    return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD length, DWORD* written, void*) {
    fake.calls.push_back("write " + std::to_string(length));
    if (file == nullptr || file == INVALID_HANDLE_VALUE) {
        fake.lastError = kInvalidHandle;
        return FALSE;
    }
    if (fake.writeFails) {
        fake.lastError = fake.writeError;
        return FALSE;
    }
    fake.writeSizes.push_back(length);
    Draw(static_cast<const char*>(buffer), length);
    *written = length;
    return TRUE;
}

namespace {

// The next scripted key press arrives, as a typed key reaches the console's input queue
// whenever it comes. A wait with none left would never end in a real console: the test is told,
// and an Esc ends whatever waited.
void PressNextKey() {
    fake.waitingForKey = false;
    if (fake.atWait)
        fake.atWait();
    if (fake.keyPresses.empty()) {
        fake.starved = true;
        fake.typedAhead.push_back(27);
        return;
    }
    for (int code : fake.keyPresses.front())
        fake.typedAhead.push_back(code);
    fake.keyPresses.pop_front();
}

} // namespace

// Sleep's contract: time passes, whatever the interval, and keys typed meanwhile queue up for
// _kbhit and _getch. The scripted presses are keys typed while the program waits for one, so a
// press arrives at any sleep that follows a look at the keyboard that found none, and a sleep
// for another reason (the title's settling, say) brings none.
void Sleep(DWORD milliseconds) {
    fake.calls.push_back("sleep " + std::to_string(milliseconds));
    if (fake.waitingForKey)
        PressNextKey();
}

// ---- Keyboard ---------------------------------------------------------------------------------

bool ConsoleInputAvailable() {
    return fake.keyboard;
}

int _kbhit() {
    bool typed = fake.keyboard && !fake.typedAhead.empty();
    fake.waitingForKey = fake.keyboard && !typed;
    return typed;
}

// _getch's contract: it blocks until a key is typed.
int _getch() {
    if (!fake.keyboard)
        return -1;
    if (fake.typedAhead.empty())
        PressNextKey();
    int code = fake.typedAhead.front();
    fake.typedAhead.pop_front();
    fake.calls.push_back("key " + std::to_string(code));
    return code;
}

// ---- Windows and error texts ------------------------------------------------------------------

HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
    fake.calls.push_back(std::string("find ") + className + " " + windowName);
    if (std::strcmp(className, "ConsoleWindowClass") != 0 || fake.title != windowName)
        return nullptr;
    return fake.consoleWindow;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM icon) {
    fake.calls.push_back("message " + std::to_string(reinterpret_cast<uintptr_t>(window)) + " " +
                         std::to_string(message) + " " + std::to_string(wParam) + " " +
                         std::to_string(icon));
    return 0;
}

HWND GetActiveWindow() {
    return nullptr;
}

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT) {
    fake.messageBoxes.push_back(std::string(caption) + "|" + text);
    return 1;
}

DWORD GetLastError() {
    return fake.lastError;
}

void SetLastError(DWORD error) {
    fake.lastError = error;
}

// The POSIX build's contract (platform/posix/stdout_stream.cpp), which these tests run under: a
// pipe's reader that has gone shows as EPIPE, a socket's as EPIPE or ECONNRESET.
bool StdoutReaderGone(int error) {
    return error == EPIPE || error == ECONNRESET;
}

// platform.h's contract: the errno of the latest failed write, saved when it failed, not errno
// now, which what ran since may have changed.
int StdoutWriteError() {
    return fake.writeErrorSaved;
}

DWORD FormatMessageA(DWORD, const void*, DWORD error, DWORD, LPSTR buffer, DWORD, void*) {
    fake.lookedUp.push_back(error);
    fake.lastError = kErrorAfterLookup;
    char* text = static_cast<char*>(std::malloc(fake.errorText.size() + 1));
    std::memcpy(text, fake.errorText.c_str(), fake.errorText.size() + 1);
    *reinterpret_cast<char**>(buffer) = text;
    return static_cast<DWORD>(fake.errorText.size());
}

HLOCAL LocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}
